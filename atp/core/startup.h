#pragma once
// Start-up of atpZ47: the command line, the usage, requirements and version texts, the setup
// file, the buffers, the screen, the fixture, the names and the log, the ASPI manager; then the
// main key loop.
#include <string>
#include <vector>

#include "atp/core/atp_program.h"

namespace atp {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;

// The command line after the platform's options: argv[0] and the program's own arguments.
// Gives -1 when it went through, else the exit status (the usage text is then on stdout).
int ParseCommandLine(AtpProgram& p, const std::vector<std::string>& args);
void ShowUsage();
// Whether the command line (platform options still in it) asks for the usage text alone: /?, and
// neither --help nor --version.
bool UsageWanted(const std::vector<std::string>& args);
void ShowRequirements();
void ShowVersionHistory();
// 0 when both buffers could be allocated.
int AllocateBuffers(AtpProgram& p);
int InputField(AtpProgram& p, int col, int row, std::string& text, int maxLength);

// Steps of start-up up to the main screen; -1 when it went through, else the exit status.
int StartUp(AtpProgram& p, const std::vector<std::string>& args);
// The main key loop; gives the exit status when the operator confirms the exit.
int MainLoop(AtpProgram& p);
// One test run as SPACE or the start button makes it.
void TestRun(AtpProgram& p);

// The whole program: StartUp, then MainLoop.
int AtpMain(AtpProgram& p, const std::vector<std::string>& args);

} // namespace atp
