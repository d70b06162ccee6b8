// The result log: whole lines, each with one write, cut back off the file when the write fails;
// the reason is kept for the screen instead of being lost.
#include "atp/core/csv_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "atp/screen/screen.h"

namespace atp {

CsvLog::~CsvLog() {
    Close();
}

void CsvLog::fail(int err) {
    if (!failed_) error_ = std::strerror(err);
    failed_ = true;
}

bool CsvLog::Open() {
    if (fd_ >= 0) return true;
    failed_ = false;
    lastStart_ = -1;
    error_.clear();
    line_.clear();
    // Read access only to look at the last byte; a log the user may only write is still written.
    fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno == EACCES) fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
        fail(errno);
        return false;
    }
    return true;
}

bool CsvLog::Close() {
    if (fd_ < 0) return !failed_;
    if (::close(fd_) != 0) fail(errno);
    fd_ = -1;
    return !failed_;
}

bool CsvLog::WriteLines(std::string_view text) {
    if (fd_ < 0) return false;
    if (text.empty()) return true;
    struct stat st {};
    const bool regular = ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    const off_t before = regular ? st.st_size : 0;
    // A file cut short in a line (a power cut) gets its line end first, so the cut line stays
    // apart from the new one.
    std::string joined;
    char last = '\n';
    if (before > 0 && ::pread(fd_, &last, 1, before - 1) == 1 && last != '\n') {
        joined.reserve(text.size() + 1);
        joined.append("\n").append(text);
        text = joined;
    }
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = writer_ ? writer_(fd_, text.data() + done, text.size() - done)
                            : ::write(fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            fail(n < 0 ? errno : ENOSPC);
            // What went out of these lines comes off again: the file holds only whole lines.
            if (regular) (void)!::ftruncate(fd_, before);
            return false;
        }
        done += size_t(n);
    }
    lastStart_ = regular ? before : -1;
    return true;
}

bool CsvLog::TakeBackLast() {
    if (fd_ < 0 || lastStart_ < 0) return false;
    const bool ok = ::ftruncate(fd_, lastStart_) == 0;
    lastStart_ = -1;
    return ok;
}

void CsvLog::DropLine(const std::string& why) {
    line_.clear();
    if (!failed_) error_ = why;
    failed_ = true;
}

void CsvLog::Add(std::string_view text) {
    if (fd_ >= 0) line_.append(text);
}

void CsvLog::AddF(const char* format, ...) {
    if (fd_ < 0) return;
    va_list args;
    va_start(args, format);
    line_ += FormatTextV(format, args);
    va_end(args);
}

void CsvLog::CutLine(size_t length) {
    if (length < line_.size()) line_.resize(length);
}

bool CsvLog::EndLine(std::string_view end) {
    if (fd_ < 0) return false;
    line_.append(end);
    const bool ok = WriteLines(line_);
    line_.clear();
    return ok;
}

} // namespace atp
