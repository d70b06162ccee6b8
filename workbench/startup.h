#pragma once
// The program's entry: options, the start-up sequence and the orderly end.
#include <cstdio>

#include "workbench/xcdb.h"

namespace xcdb {

// The usage text of /?.
inline constexpr const char* kUsageText = "\nusage: XCDB [/c:I/F CAM /a:I/F ASPI]\n";
// The main window's title, which carries the program's version (also shown by --version).
inline constexpr const char* kMainTitle = " SCSI Workbench version 2.04 ";

struct XcdbOptions {
    InterfaceKind interfaceKind = InterfaceKind::Aspi;
    bool columnStop = true;
};

// Examines the program's arguments (argv[1] on) in order: /c and /a choose the interface, /s turns
// the command list's column stop off, anything else is ignored; only the character after the slash
// counts. Returns false when a /? was reached (its usage text is then written to `out` and nothing
// after it is looked at).
bool ParseOptions(int argc, char** argv, XcdbOptions& options, std::FILE* out = stdout);

// The start-up sequence up to the filled data buffer. Returns 0 when everything is ready, otherwise
// the exit status (1) after its message.
int StartUp(Xcdb& x);

// Closes the main window, frees the data buffer, clears the screen and shows the cursor.
void ShutDown(Xcdb& x);

} // namespace xcdb
