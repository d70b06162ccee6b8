#include <cstdio>
#include <cstdlib>
#include <string>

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

FileResult ReadFileInto(const std::string& name, uint8_t* buffer, uint32_t size, uint32_t count) {
    std::FILE* file = name.empty() ? nullptr : std::fopen(name.c_str(), "rb");
    if (file == nullptr) return FileResult::OpenFailed;
    const size_t got = std::fread(buffer, 1, count, file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    // Past the end of the file (or of what was asked for) the buffer reads FFh.
    FillBuffer(buffer + got, 0xFF, size - uint32_t(got));
    return failed ? FileResult::Failed : FileResult::Done;
}

FileResult AppendFileFrom(const std::string& name, const uint8_t* buffer, uint32_t count) {
    std::FILE* file = name.empty() ? nullptr : std::fopen(name.c_str(), "ab");
    if (file == nullptr) return FileResult::OpenFailed;
    const bool written = std::fwrite(buffer, 1, count, file) == count;
    const bool closed = std::fclose(file) == 0;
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
        return true; // the buffer has changed all the same
    case FileResult::Done:
        break;
    }
    return true;
}

bool WriteDataFile(Xcdb& x, const uint8_t* buffer, uint32_t size) {
    const FileRequest request = prompt(x, " Write file ");
    switch (AppendFileFrom(request.name, buffer, countOf(request, size))) {
    case FileResult::OpenFailed:
        return false; // a file that cannot be opened for writing goes without a message
    case FileResult::Failed:
        errorWindow(x, "  File Write Error");
        return false;
    case FileResult::Done:
        break;
    }
    return true;
}

} // namespace xcdb
