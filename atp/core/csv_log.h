#pragma once
// The CSV result log "Z47R.csv": only ever appended to, and only with whole lines. It is opened for
// one phase (start-up, a run, an ALT-E header line) and closed after it. Each line is built whole in
// memory and goes to the file with one write; a write that fails (a full disk) is cut back off the
// file, so a later line never lands on a part line. The drive line of a run grows item by item and
// is written when the run ends it. Nothing is written while the log is closed. A file whose last
// line was cut (a power cut) gets its line end before the next line.
#include <sys/types.h>

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

namespace atp {

inline constexpr const char* kLogFileName = "Z47R.csv";

class CsvLog {
  public:
    // write(2) as the log calls it; tests put a failing one in its place.
    using Writer = std::function<ssize_t(int fd, const void* data, size_t size)>;

    explicit CsvLog(std::string path = kLogFileName) : path_(std::move(path)) {}
    ~CsvLog();
    CsvLog(const CsvLog&) = delete;
    CsvLog& operator=(const CsvLog&) = delete;

    bool Open();  // for appending; false (and error()) when it cannot be opened
    bool Close(); // false (and error()) when a write or the close of this phase failed
    bool IsOpen() const { return fd_ >= 0; }
    // Whole lines at once; false when they could not be written (the file is as it was).
    bool WriteLines(std::string_view text);

    // The drive line being built: values are added to it while the log is open; EndLine adds the
    // end ("\n" or the stop mark) and writes it.
    void Add(std::string_view text);
    void AddF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    const std::string& Line() const { return line_; }
    void CutLine(size_t length); // back to an earlier length (a retried item's values)
    bool EndLine(std::string_view end);
    // The drive line is not written (its record could not be): the phase fails with this reason.
    void DropLine(const std::string& why);
    // The lines of the last WriteLines come off the file again (their drive's record could not go
    // out); false when they cannot.
    bool TakeBackLast();

    // The reason of the last failure of this phase, empty when none.
    const std::string& error() const { return error_; }
    const std::string& path() const { return path_; }
    void setPath(std::string path) { path_ = std::move(path); }
    void setWriter(Writer writer) { writer_ = std::move(writer); }

  private:
    void fail(int err);
    std::string path_;
    int fd_ = -1;
    bool failed_ = false;
    off_t lastStart_ = -1; // where the last written lines begin (-1: none, or not a regular file)
    std::string error_;
    std::string line_;
    Writer writer_;
};

} // namespace atp
