/*
 * Loads the whole file into memory under a size cap, then walks it line by line through string
 * views into that buffer, stopping at the first bad line. Results go straight into the caller's
 * settings, so after a false return they may already hold a value from an earlier line. Use them
 * only when the result is true.
 */
#include "platform/dos/station_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace platform {

namespace {

// Far more than a station file holds; a longer one is not one.
constexpr size_t kMaxBytes = 64 * 1024;

// The result points into the caller's text, which must outlive it. Dropping '\r' lets files with
// CRLF line ends parse alike.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

bool readStationFile(const std::string& path, StationSettings& settings, std::string& error) {
    settings = StationSettings{};
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) {
        if (errno == ENOENT) return true;
        error = "cannot read the station file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t n;
    // Stops soon after the cap is passed, so a huge file is never held whole; exactly 65536 bytes
    // still pass.
    while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0 && text.size() <= kMaxBytes)
        text.append(chunk, n);
    if (std::ferror(file.get())) {
        error = "cannot read the station file " + path + ": " + std::strerror(errno);
        return false;
    }
    if (text.size() > kMaxBytes) {
        error = "the station file " + path + " is larger than " + std::to_string(kMaxBytes / 1024) +
                " KiB: not a station file";
        return false;
    }
    std::string_view rest = text;
    for (int line = 1; !rest.empty(); ++line) {
        size_t end = rest.find('\n');
        std::string_view content = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        // The comment is cut before trimming, so "adapters = 0 # left" becomes "adapters = 0"; a
        // value can therefore never contain '#'.
        content = trim(content.substr(0, content.find('#')));
        if (content.empty()) continue;
        const std::string where = path + ":" + std::to_string(line) + ": ";
        size_t equals = content.find('=');
        if (equals == std::string_view::npos) {
            error = where + "expected 'setting = value', found '" + std::string(content) + "'";
            return false;
        }
        std::string_view key = trim(content.substr(0, equals));
        std::string_view value = trim(content.substr(equals + 1));
        if (key != "adapters") {
            error = where + "unknown setting '" + std::string(key) + "' (the station file has: adapters)";
            return false;
        }
        // "adapters =" stores an empty string, which still counts as set, so a second line is
        // refused even then.
        if (settings.adapters) {
            error = where + "adapters is set twice (also on line " + std::to_string(settings.adaptersLine) + ")";
            return false;
        }
        settings.adapters = std::string(value);
        settings.adaptersLine = line;
    }
    return true;
}

} // namespace platform
