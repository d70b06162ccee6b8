#pragma once
// The CSV result log "Z47R.csv": only ever appended to, through one stream that is opened for
// one phase (start-up, a run, an ALT-E header line) and closed after it, so the file is complete
// on disk whenever the program waits for a key. Writing while it is closed does nothing.
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

namespace atp {

inline constexpr const char* kLogFileName = "Z47R.csv";

class CsvLog {
  public:
    explicit CsvLog(std::string path = kLogFileName) : path_(std::move(path)) {}
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    bool Open();  // for appending; false when it cannot be opened
    bool Close(); // flushes; false (and error()) when a write or the close failed
    bool IsOpen() const { return file_ != nullptr; }
    void Write(std::string_view text);
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The reason of the last failed write or close, empty when none.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }

  private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool writeFailed_ = false;
    std::string error_;
};

} // namespace atp
