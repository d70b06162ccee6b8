#pragma once
// The platform's own start-up options, taken out of the command line before a program parses it,
// so its DOS-style options and argument count stay as they were.
#include <optional>
#include <string>

namespace platform {

struct StartupOptions {
    enum class Bus { Sg, Sim } bus = Bus::Sg;
    std::string benchFile;     // --bus=sim:FILE; empty: the built-in bench
    bool virtualClock = false; // --clock=virtual
    enum class Io { Card, None } io = Io::Card;
    std::string keysFile;   // --keys=FILE
    std::string screenFile; // --screen=FILE
    std::string traceFile;  // --trace=FILE: one line per SCSI request appended to FILE
    // --adapter=LIST / --adapter LIST: which hosts the adapter numbers stand for (--bus=sg);
    // it overrides the station file's setting.
    std::optional<std::string> adapters;
    // The station's settings (adapters), read with --bus=sg; empty: none. Tests point it elsewhere.
    std::string stationFile = "/etc/krz47r/station.conf";
    bool help = false;      // -h, --help
    bool version = false;   // -V, --version
};

// Which platform options a program's --help lists (those that do something for it), and the
// closing line that says where its own options are told.
struct HelpScope {
    bool screenFile = true; // --screen: full-screen programs only
    bool fixture = true;    // --io: programs that work the fixture card
    const char* ownOptions = nullptr;
};

// Removes the platform options from argv (argc adjusted, argv[argc] stays nullptr), through
// getopt_long: "--name=value" or "--name value", -h and -V; "--" ends them and is removed, every
// argument after it is the program's own. The program's own arguments keep their order, words
// with one dash other than -h and -V ("-1") among them. Returns false with a message for a bad or
// unknown "--" option (the other options are still taken out).
bool takeStartupOptions(int& argc, char** argv, StartupOptions& options, std::string& error);
// The text of --help.
std::string startupOptionsHelp(const char* program, const HelpScope& scope = {});
// The text of --version: "PROGRAM (PACKAGE) VERSION", then the program's own version text when it
// has one (its banner's title line or its window title, blanks and frame bars trimmed).
std::string versionText(const char* program, const char* ownVersion);

} // namespace platform
