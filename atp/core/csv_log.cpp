// The result log: appended through one stream per phase; a failed write or close is kept for the
// status line instead of being lost.
#include "atp/core/csv_log.h"

#include <cerrno>
#include <cstring>

#include "atp/screen/screen.h"

namespace atp {

CsvLog::~CsvLog() {
    Close();
}

bool CsvLog::Open() {
    if (file_ != nullptr) return true;
    file_ = std::fopen(path_.c_str(), "a");
    writeFailed_ = false;
    error_.clear();
    return file_ != nullptr;
}

bool CsvLog::Close() {
    if (file_ == nullptr) return error_.empty();
    bool ok = !writeFailed_;
    if (std::fflush(file_) != 0 && ok) {
        error_ = std::strerror(errno);
        ok = false;
    }
    if (std::fclose(file_) != 0 && ok) {
        error_ = std::strerror(errno);
        ok = false;
    }
    file_ = nullptr;
    return ok;
}

void CsvLog::Write(std::string_view text) {
    if (file_ == nullptr || text.empty()) return;
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && !writeFailed_) {
        writeFailed_ = true;
        error_ = std::strerror(errno);
    }
}

void CsvLog::Printf(const char* format, ...) {
    if (file_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::string text = FormatTextV(format, args);
    va_end(args);
    Write(text);
}

} // namespace atp
