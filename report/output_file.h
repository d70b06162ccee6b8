#pragma once
// Files the report writes (--html, --json, --csv). A regular file (or none yet) is written beside
// its place under a new exclusive name and renamed over it only when all of it is on the disk, so a
// failed write leaves the old file; a link to a regular file replaces the file it points at and
// stays a link. What is no regular file is never replaced: a pipe, a terminal or another character
// device (standard output, /dev/null) is written in place, as a user who names one means; anything
// else (a folder, a block device, a socket, a link to nothing) is refused.
#include <string>

namespace report {

// false with the reason in error (naming the path) when the file was not written whole.
bool WriteOutputFile(const std::string& path, const std::string& text, std::string& error);

} // namespace report
