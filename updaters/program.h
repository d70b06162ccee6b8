#pragma once
// Start-up of an updater program: the platform from the command line (its options taken out),
// the updater's state on it, the flow, and the exit with the flow's status.
#include "updaters/updater.h"

namespace updaters {

using Flow = int (*)(Updater&, int, char**);
// version: the program's own version text, for --version.
[[noreturn]] void runProgram(int argc, char** argv, const char* name, const char* version, Flow flow);

} // namespace updaters
