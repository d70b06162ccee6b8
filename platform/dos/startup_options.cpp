#include "platform/dos/startup_options.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/dos/package_version.h"

namespace platform {

namespace {

// Applies one "--" argument; false with a message when it is not a platform option or is bad.
bool applyOption(std::string_view arg, StartupOptions& options, std::string& error) {
    auto valueOf = [&](std::string_view name, std::string_view& value) {
        if (arg.substr(0, name.size()) != name) return false;
        value = arg.substr(name.size());
        return true;
    };
    std::string_view value;
    if (arg == "--help") {
        options.help = true;
        return true;
    }
    if (arg == "--version") {
        options.version = true;
        return true;
    }
    if (valueOf("--bus=", value)) {
        if (value == "sg") {
            options.bus = StartupOptions::Bus::Sg;
            options.benchFile.clear();
        } else if (value == "sim") {
            options.bus = StartupOptions::Bus::Sim;
            options.benchFile.clear();
        } else if (value.substr(0, 4) == "sim:" && value.size() > 4) {
            options.bus = StartupOptions::Bus::Sim;
            options.benchFile = std::string(value.substr(4));
        } else {
            error = "bad value in " + std::string(arg) + " (use --bus=sg, --bus=sim or --bus=sim:FILE)";
            return false;
        }
        return true;
    }
    if (valueOf("--clock=", value)) {
        if (value == "real")
            options.virtualClock = false;
        else if (value == "virtual")
            options.virtualClock = true;
        else {
            error = "bad value in " + std::string(arg) + " (use --clock=real or --clock=virtual)";
            return false;
        }
        return true;
    }
    if (valueOf("--io=", value)) {
        if (value == "card")
            options.io = StartupOptions::Io::Card;
        else if (value == "none")
            options.io = StartupOptions::Io::None;
        else {
            error = "bad value in " + std::string(arg) + " (use --io=card or --io=none)";
            return false;
        }
        return true;
    }
    if (valueOf("--adapter=", value)) {
        if (value.empty()) {
            error = "missing list in " + std::string(arg) + " (e.g. --adapter=sym53c8xx)";
            return false;
        }
        options.adapters = std::string(value);
        return true;
    }
    for (auto [name, target] : {std::pair{std::string_view("--keys="), &options.keysFile},
                                std::pair{std::string_view("--screen="), &options.screenFile},
                                std::pair{std::string_view("--trace="), &options.traceFile}}) {
        if (valueOf(name, value)) {
            if (value.empty()) {
                error = "missing file name in " + std::string(arg);
                return false;
            }
            *target = std::string(value);
            return true;
        }
    }
    error = "unknown option " + std::string(arg) + " (--help lists the platform options)";
    return false;
}

// The options that take a value, also as the next argument ("--bus sim").
constexpr std::string_view kValueOptions[] = {"--bus",    "--clock",  "--io",     "--keys",
                                              "--screen", "--trace", "--adapter"};

bool takesValue(std::string_view arg) {
    return std::find(std::begin(kValueOptions), std::end(kValueOptions), arg) != std::end(kValueOptions);
}

} // namespace

bool takeStartupOptions(int& argc, char** argv, StartupOptions& options, std::string& error) {
    int kept = argc > 0 ? 1 : 0;
    bool ok = true;
    for (int i = kept; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg.rfind("--", 0) != 0) {
            argv[kept++] = argv[i];
            continue;
        }
        if (takesValue(arg)) {
            // The next argument is the value unless there is none or it is another option.
            if (i + 1 >= argc || std::strncmp(argv[i + 1], "--", 2) == 0) {
                if (ok) error = "missing value after " + arg;
                ok = false;
                continue;
            }
            arg += "=";
            arg += argv[++i];
        }
        if (ok && !applyOption(arg, options, error)) ok = false;
    }
    argc = kept;
    argv[argc] = nullptr;
    return ok;
}

std::string startupOptionsHelp(const char* program, const HelpScope& scope) {
    std::string text = "Platform options of ";
    text += program ? program : "this program";
    text += " (taken out before its own options; a value may also\nfollow as the next argument, \"--bus sim\"):\n"
            "  --bus=sg          Linux SCSI generic devices (default)\n"
            "  --bus=sim         the built-in simulated bench\n"
            "  --bus=sim:FILE    a simulated bench from a bench file\n"
            "  --adapter=LIST    the hosts adapters 0, 1, .. stand for: driver names, host\n"
            "                    numbers, host:channel (default: /etc/krz47r/station.conf,\n"
            "                    else the SCSI host adapters, then USB bridges)\n"
            "  --clock=real      the wall clock (default)\n"
            "  --clock=virtual   simulated time\n";
    if (scope.fixture)
        text += "  --io=card         the fixture card through I/O ports (default)\n"
                "  --io=none         no fixture card\n";
    text += "  --keys=FILE       headless terminal: keys from a key script\n";
    if (scope.screenFile) text += "  --screen=FILE     headless terminal: the screen written to FILE at the end\n";
    text += "  --trace=FILE      append one line per SCSI request to FILE (command trace)\n"
            "  --help            this list\n"
            "  --version         the program's version and the package's\n";
    if (scope.ownOptions) {
        text += "\n";
        text += scope.ownOptions;
    }
    return text;
}

std::string versionText(const char* program, const char* ownVersion) {
    std::string text = program ? program : "?";
    text += " (" KRZ_PACKAGE_NAME ") " KRZ_PACKAGE_VERSION "\n";
    // A title line such as " SCSI Workbench version 2.04 " or a banner's "|   ...   |" is shown
    // without the blanks and bars of its frame.
    std::string_view own = ownVersion ? ownVersion : "";
    own.remove_prefix(std::min(own.find_first_not_of(" |"), own.size()));
    own.remove_suffix(own.size() - (own.find_last_not_of(" |") + 1));
    if (!own.empty()) {
        text += own;
        text += '\n';
    }
    return text;
}

} // namespace platform
