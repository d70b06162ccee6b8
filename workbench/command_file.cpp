#include "workbench/command_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <sys/stat.h>

namespace xcdb {

namespace {

constexpr size_t kNameColumn = 0;       // columns 1-24
constexpr size_t kLengthColumn = 25;    // column 26
constexpr size_t kFirstByteColumn = 28; // column 29; byte k at 29 + 3k

int DigitValue(char ch, int base) {
    int v = -1;
    if (ch >= '0' && ch <= '9')
        v = ch - '0';
    else if (ch >= 'A' && ch <= 'F')
        v = ch - 'A' + 10;
    else if (ch >= 'a' && ch <= 'f')
        v = ch - 'a' + 10;
    return v < base ? v : -1;
}

// A numeric field from `at`: blanks skipped, then at most `maxDigits` digits of `base`. Gives false
// (value untouched) when no digit stands there; `at` ends behind the field either way.
bool ReadField(std::string_view line, size_t& at, int base, int maxDigits, uint32_t& value) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    uint32_t v = 0;
    int digits = 0;
    while (at < line.size() && digits < maxDigits) {
        int d = DigitValue(line[at], base);
        if (d < 0) break;
        v = v * uint32_t(base) + uint32_t(d);
        ++at;
        ++digits;
    }
    if (digits == 0) return false;
    value = v;
    return true;
}

bool ReadFieldAt(std::string_view line, size_t at, int base, int maxDigits, uint32_t& value) {
    return ReadField(line, at, base, maxDigits, value);
}

// One line of the file from `at`: up to the line break (CR LF or LF), at most kLineLimit characters;
// the rest of a longer line is the next line. False at the end of the file.
bool NextLine(std::string_view file, size_t& at, std::string_view& line) {
    if (at >= file.size()) return false;
    const size_t start = at;
    size_t end = at;
    for (;;) {
        if (at == file.size()) {
            end = at;
            break;
        }
        if (file[at] == '\n') {
            end = at++;
            break;
        }
        if (file[at] == '\r' && at + 1 < file.size() && file[at + 1] == '\n') {
            end = at;
            at += 2;
            break;
        }
        if (at - start == size_t(kLineLimit)) {
            end = at;
            break;
        }
        ++at;
    }
    line = file.substr(start, end - start);
    return true;
}

// At most `limit` bytes of the file; false on a read error.
bool ReadUpTo(std::FILE* file, size_t limit, std::string& text) {
    char buffer[4096];
    while (text.size() < limit) {
        const size_t n = std::fread(buffer, 1, std::min(sizeof buffer, limit - text.size()), file);
        if (n == 0) break;
        text.append(buffer, n);
    }
    return std::ferror(file) == 0;
}

// A line takes at most 119 characters and a CR LF: 180 lines end within this many bytes, and one
// byte more starts line 181. Nothing further is read, however large (or endless) the file.
constexpr size_t kReadLimit = size_t(kMaxCommands) * (kLineLimit + 2) + 1;

} // namespace

void ParseCommandLine(std::string_view line, CommandEntry& entry) {
    std::string_view name = line.substr(kNameColumn, std::min<size_t>(line.size(), kNameLength));
    std::memset(entry.name, ' ', kNameLength);
    std::memcpy(entry.name, name.data(), name.size());
    entry.name[kNameLength] = '\0';

    uint32_t value = 0;
    uint32_t fileLength = 0; // the length as the file has it: where its data size stands
    if (ReadFieldAt(line, kLengthColumn, 10, 2, value)) {
        fileLength = value;
        // The entry holds 17 CDB bytes; a longer CDB is cut there.
        entry.cdbLen = int16_t(std::min<uint32_t>(value, kMaxCdbBytes));
    }
    for (int k = 0; k < entry.cdbLen; ++k) {
        if (ReadFieldAt(line, kFirstByteColumn + 3 * size_t(k), 16, 2, value))
            entry.cdbBytes[k] = uint8_t(value);
    }
    size_t at = kFirstByteColumn + 3 * size_t(std::max<uint32_t>(fileLength, uint32_t(entry.cdbLen)));
    if (ReadField(line, at, 16, 4, value)) {
        entry.dataSize = value;
        if (ReadField(line, at, 10, 5, value)) entry.direction = uint16_t(value);
    }
    entry.errorStop = 1;
}

CommandFileStatus ReadCommandFile(const char* fileName, CommandTable& table, int16_t& count) {
    std::FILE* file = std::fopen(fileName, "r");
    if (file == nullptr) return CommandFileStatus::CannotOpen;
    // A folder opens on Linux but is no file to read: it cannot be opened as one.
    struct stat info {};
    std::string text;
    const bool read = fstat(fileno(file), &info) == 0 && !S_ISDIR(info.st_mode) && ReadUpTo(file, kReadLimit, text);
    std::fclose(file);
    if (!read) return CommandFileStatus::CannotOpen;

    std::string_view line;
    size_t at = 0;
    int lines = 0;
    while (NextLine(text, at, line)) {
        if (lines == kMaxCommands) return CommandFileStatus::TooManyLines; // even an empty 181st line
        table[lines] = CommandEntry{};
        ParseCommandLine(line, table[lines]);
        ++lines;
    }
    count = int16_t(lines);
    return CommandFileStatus::Loaded;
}

int LoadCommandFile(Xcdb& x, const char* fileName) {
    const CommandFileStatus status = ReadCommandFile(fileName, x.commands, x.commandCount);
    if (status == CommandFileStatus::Loaded) return 0;
    const std::string message = std::string(status == CommandFileStatus::CannotOpen ? "Error : Cannot open '"
                                                                                    : "Error : Illegal format '") +
                                fileName + "'.";
    PrintAt(x.console, 2, 24, 4, 1, 0, "%s", message.c_str());
    // The terminal was never taken over: the message goes to the normal screen as well.
    x.plainScreenText += message + "\n";
    return 1;
}

} // namespace xcdb
