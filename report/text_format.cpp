// Formatting both outputs share.
#include "report/text_format.h"

#include <cstdarg>
#include <cstdio>

namespace report {

// Formats text for both outputs, trying a stack buffer first and growing the string only when the
// text does not fit.
void Append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n >= 0 && size_t(n) < sizeof line) {
        out.append(line, size_t(n));
    } else if (n > 0) {
        size_t at = out.size();
        // One extra byte holds the terminating null, cut off again below.
        out.resize(at + size_t(n) + 1);
        std::vsnprintf(&out[at], size_t(n) + 1, format, again);
        out.resize(at + size_t(n));
    }
    va_end(again);
}

std::string YieldText(const Counts& c) {
    auto y = c.yield();
    if (!y) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", *y * 100.0);
    return text;
}

} // namespace report
