#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "workbench/editor/editor.h"
#include "workbench/popup.h"

namespace xcdb {

namespace {

constexpr int kPromptLength = 30; // field of 29 visible characters
constexpr size_t kCountDigits = 10;

// Asks for "name[,count]" in a small window titled `title`.
FileRequest prompt(Xcdb& x, const char* title) {
    OpenPopup(x, 1, 1, 33, 3, title);
    std::string text(kPromptLength, ' ');
    EditLine(x.console, text, kPromptLength, 2, 1);
    CloseWin(x.console);
    return ParseFileRequest(text);
}

void errorWindow(Xcdb& x, const char* text) {
    OpenPopup(x, 15, 5, 35, 7, "Error");
    SetCursorVisible(x.console, false);
    PutColoured(x.console, 12, text);
    FlushKeys(x.console);
    WaitKey(x.console);
    SetCursorVisible(x.console, true);
    CloseWin(x.console);
}

uint32_t countOf(const FileRequest& request, uint32_t size) {
    return request.hasCount && request.count < size ? request.count : size;
}

} // namespace

FileRequest ParseFileRequest(const std::string& text) {
    FileRequest request;
    const size_t end = text.find_first_of(", ");
    request.name = text.substr(0, end);
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return request;
    size_t from = text.find_first_not_of(' ', comma + 1);
    if (from == std::string::npos) return request;
    const std::string number = text.substr(from, kCountDigits);
    char* stop = nullptr;
    const unsigned long value = std::strtoul(number.c_str(), &stop, 0); // 0x hexadecimal, 0 octal
    if (stop != number.c_str() && number[0] != '-') {
        request.hasCount = true;
        request.count = value > 0xFFFFFFFFul ? 0xFFFFFFFFu : uint32_t(value);
    }
    return request;
}

bool LocalPath(const std::string& name, std::string& path) {
    if (name.empty()) return false;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
    path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    return true;
}

FileResult ReadFileInto(const std::string& name, uint8_t* buffer, uint32_t size, uint32_t count) {
    std::string path;
    if (!LocalPath(name, path)) return FileResult::OpenFailed;
    // Without O_NONBLOCK the open of a FIFO would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileResult::OpenFailed;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return FileResult::OpenFailed;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
        return FileResult::OpenFailed;
    }
    // Read aside first: a read that fails leaves the buffer as it was.
    std::vector<uint8_t> data(std::min(count, size));
    const size_t got = std::fread(data.data(), 1, data.size(), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return FileResult::Failed;
    std::copy_n(data.begin(), got, buffer);
    // Past the end of the file (or of what was asked for) the buffer reads FFh.
    FillBuffer(buffer + got, 0xFF, size - uint32_t(got));
    return FileResult::Done;
}

namespace {

bool writeAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= size_t(n);
    }
    return true;
}

} // namespace

FileResult AppendFileFrom(const std::string& name, const uint8_t* buffer, uint32_t count) {
    std::string path;
    if (!LocalPath(name, path)) return FileResult::OpenFailed;
    // O_NONBLOCK: a FIFO nobody reads is refused at once instead of holding the program.
    constexpr int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC;
    bool made = true;
    int fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
        made = false;
        fd = ::open(path.c_str(), flags);
    }
    if (fd < 0) return FileResult::OpenFailed;
    struct stat info {};
    const bool usable = ::fstat(fd, &info) == 0 &&
                        (S_ISREG(info.st_mode) || S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) &&
                        ::fcntl(fd, F_SETFL, O_APPEND) == 0;
    if (!usable) {
        ::close(fd);
        return FileResult::OpenFailed;
    }
    const bool regular = S_ISREG(info.st_mode);
    const off_t oldLength = info.st_size;
    const bool written = writeAll(fd, buffer, count) && (!regular || ::fsync(fd) == 0);
    if (!written && regular) {
        // The old file is whole again; a file this write made goes.
        [[maybe_unused]] const bool restored =
            made ? ::unlink(path.c_str()) == 0 : ::ftruncate(fd, oldLength) == 0;
    }
    const bool closed = ::close(fd) == 0;
    return written && closed ? FileResult::Done : FileResult::Failed;
}

bool ReadDataFile(Xcdb& x, uint8_t* buffer, uint32_t size) {
    const FileRequest request = prompt(x, " Read file ");
    switch (ReadFileInto(request.name, buffer, size, countOf(request, size))) {
    case FileResult::OpenFailed:
        errorWindow(x, "  File Open Error");
        return false;
    case FileResult::Failed:
        errorWindow(x, "  File Read Error");
        return false; // the buffer is as it was
    case FileResult::Done:
        break;
    }
    return true;
}

bool WriteDataFile(Xcdb& x, const uint8_t* buffer, uint32_t size) {
    const FileRequest request = prompt(x, " Write file ");
    switch (AppendFileFrom(request.name, buffer, countOf(request, size))) {
    case FileResult::OpenFailed:
        // Said, so that nobody takes the buffer for saved.
        errorWindow(x, "  File Open Error");
        return false;
    case FileResult::Failed:
        errorWindow(x, "  File Write Error");
        return false;
    case FileResult::Done:
        break;
    }
    return true;
}

} // namespace xcdb
