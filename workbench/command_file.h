#pragma once
// scsi.cmd: one command a line in fixed columns, at most 180 lines.
#include <cstdio>
#include <string_view>

#include "workbench/xcdb.h"

namespace xcdb {

inline constexpr const char* kCommandFileName = "scsi.cmd";
inline constexpr int kLineLimit = 119; // longer lines go on as the next line

// Reads one line of the file into `entry` (name, CDB length and bytes, data size, direction, error
// stop 1). Fields the line lacks keep their values.
void ParseCommandLine(std::string_view line, CommandEntry& entry);

enum class CommandFileStatus { Loaded, CannotOpen, TooManyLines };

// Reads `fileName` into `table` from index 0 and gives the number of lines in `count`.
CommandFileStatus ReadCommandFile(const char* fileName, CommandTable& table, int16_t& count);

// Reads `fileName` into the command table and sets commandCount. Returns 0, or 1 after printing the
// error on row 24 ("Cannot open" or "Illegal format" for more than 180 lines).
int LoadCommandFile(Xcdb& x, const char* fileName = kCommandFileName);

} // namespace xcdb
