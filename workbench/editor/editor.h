#pragma once
// The data buffer as hex dump lines, the full-screen " Data " editor, and the buffer's files.
#include <cstdint>
#include <string>

#include "workbench/xcdb.h"

namespace xcdb {

inline constexpr int kDumpLineLength = 76;

// One 76-character dump line: 10-digit offset, 16 bytes in hex ("-" after byte 7), 16 characters.
std::string DumpLine(const uint8_t* bytes, uint32_t offset);

// One dump line at (column, row) of the current text window: the offset in white, the rest in grey.
void PrintDumpLine(Xcdb& x, int column, int row, const uint8_t* bytes, uint32_t offset);

// Buffer lines 0 .. lines - 1 at window rows 1 .. lines from column 1, cursor hidden.
void DumpLines(Xcdb& x, const uint8_t* buffer, int lines);

// The " Data " editor over `size` bytes (a multiple of 256); returns on Esc.
void DataEditor(Xcdb& x, uint8_t* buffer, uint32_t size);

// What the file prompt gave: the name up to the first comma or blank, and the byte count after a
// comma (decimal, 0x hexadecimal or 0 octal, up to 10 characters), when there is one.
struct FileRequest {
    std::string name;
    bool hasCount = false;
    uint32_t count = 0;
};
FileRequest ParseFileRequest(const std::string& text);

// A name as typed at the prompt, DOS style, as a path here: '\' separates folders; a drive letter
// ("C:...") or an empty name names no file (false).
bool LocalPath(const std::string& name, std::string& path);

enum class FileResult { Done, OpenFailed, Failed };
// Reads at most `count` bytes of the file into the buffer; the rest of its `size` bytes become FFh.
// Only a regular file can be read (a FIFO or a terminal would hold the program, a folder has no
// bytes); a read that fails leaves the buffer untouched.
FileResult ReadFileInto(const std::string& name, uint8_t* buffer, uint32_t size, uint32_t count);
// Appends `count` bytes of the buffer to the file in place (a new file is made): links, owner and
// mode stay. A write that comes up short (a full disk) cuts a regular file back to its old length,
// and a file it made is removed, so the old file is whole. A character device (\dev\null) or a
// FIFO with a reader is written as it is; a folder, a block device or a FIFO nobody reads is not.
FileResult AppendFileFrom(const std::string& name, const uint8_t* buffer, uint32_t count);

// F2: prompts for "name[,count]" and reads the file into the buffer, FFh after its end. True when
// the buffer was filled.
bool ReadDataFile(Xcdb& x, uint8_t* buffer, uint32_t size);
// F3: prompts for "name[,count]" and appends the buffer (or its first count bytes) to the file.
bool WriteDataFile(Xcdb& x, const uint8_t* buffer, uint32_t size);

void FillBuffer(uint8_t* buffer, uint8_t value, uint32_t size);

} // namespace xcdb
