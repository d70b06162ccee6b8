#include "platform/dos/startup_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/dos/package_version.h"

namespace platform {

namespace {

enum Code { kBus = 256, kClock, kIo, kKeys, kScreen, kTrace, kAdapter };

constexpr option kLongOptions[] = {{"bus", required_argument, nullptr, kBus},
                                   {"clock", required_argument, nullptr, kClock},
                                   {"io", required_argument, nullptr, kIo},
                                   {"keys", required_argument, nullptr, kKeys},
                                   {"screen", required_argument, nullptr, kScreen},
                                   {"trace", required_argument, nullptr, kTrace},
                                   {"adapter", required_argument, nullptr, kAdapter},
                                   {"help", no_argument, nullptr, 'h'},
                                   {"version", no_argument, nullptr, 'V'},
                                   {nullptr, 0, nullptr, 0}};

// Applies one option with a value; false with a message when the value is bad. arg is the option
// as "--name=value", whichever form it was given in.
bool applyOption(int code, std::string_view value, const std::string& arg, StartupOptions& options,
                 std::string& error) {
    switch (code) {
    case kBus:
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
            error = "bad value in " + arg + " (use --bus=sg, --bus=sim or --bus=sim:FILE)";
            return false;
        }
        return true;
    case kClock:
        if (value == "real")
            options.virtualClock = false;
        else if (value == "virtual")
            options.virtualClock = true;
        else {
            error = "bad value in " + arg + " (use --clock=real or --clock=virtual)";
            return false;
        }
        return true;
    case kIo:
        if (value == "card")
            options.io = StartupOptions::Io::Card;
        else if (value == "none")
            options.io = StartupOptions::Io::None;
        else {
            error = "bad value in " + arg + " (use --io=card or --io=none)";
            return false;
        }
        return true;
    case kAdapter:
        if (value.empty()) {
            error = "missing list in " + arg + " (e.g. --adapter=sym53c8xx)";
            return false;
        }
        options.adapters = std::string(value);
        return true;
    default: {
        std::string& target = code == kKeys     ? options.keysFile
                              : code == kScreen ? options.screenFile
                                                : options.traceFile;
        if (value.empty()) {
            error = "missing file name in " + arg;
            return false;
        }
        target = std::string(value);
        return true;
    }
    }
}

const char* longName(int code) {
    for (const option& o : kLongOptions)
        if (o.name && o.val == code) return o.name;
    return "?";
}

// A word with one dash that is not -h or -V ("-1", "-x", "-hV") is the program's own: getopt
// would take it apart as a cluster of short options.
bool programsDashWord(const char* word) {
    return word[0] == '-' && word[1] != '-' && word[1] != '\0' && std::strcmp(word, "-h") != 0 &&
           std::strcmp(word, "-V") != 0;
}

} // namespace

bool takeStartupOptions(int& argc, char** argv, StartupOptions& options, std::string& error) {
    // getopt reads a copy in which the program's dash words stand as empty words (non-options);
    // nothing is moved in either, so an index names the same word in both.
    static char placeholder[] = "";
    std::vector<char*> view(argv, argv + std::max(argc, 0));
    for (size_t i = 1; i < view.size(); ++i)
        if (programsDashWord(view[i])) view[i] = placeholder;
    view.push_back(nullptr);

    std::vector<char*> kept;
    if (argc > 0) kept.push_back(argv[0]);
    bool ok = true;
    auto fail = [&](std::string message) {
        if (ok) error = std::move(message);
        ok = false;
    };
    const int savedOpterr = opterr;
    opterr = 0;
    optind = 0; // getopt starts afresh (glibc), whatever parsed a command line before
    // "-": the program's words come back in place, as option 1, so their order stays; ":": a
    // missing value is told apart from an unknown option.
    for (int code;
         argc > 1 && (code = getopt_long(argc, view.data(), "-:hV", kLongOptions, nullptr)) != -1;) {
        const char* word = argv[optind - 1];
        switch (code) {
        case 1:
            kept.push_back(argv[optind - 1]);
            break;
        case 'h':
            options.help = true;
            break;
        case 'V':
            options.version = true;
            break;
        case ':':
            fail(std::string("missing value after ") + word);
            break;
        case '?':
            if (optopt == 'h' || optopt == 'V')
                fail(std::string("no value is taken in ") + word);
            else
                fail(std::string("unknown option ") + word + " (--help lists the platform options)");
            break;
        default: {
            // A value given as the next word is read from the command line itself.
            const bool nextWord = optarg == view[optind - 1];
            const char* value = nextWord ? argv[optind - 1] : optarg;
            // "--keys --bus=sim": a value left out, not a file named "--bus=sim".
            if (nextWord && std::strncmp(value, "--", 2) == 0) {
                fail("missing value after --" + std::string(longName(code)));
                break;
            }
            const std::string arg = "--" + std::string(longName(code)) + "=" + value;
            std::string message;
            if (!applyOption(code, value, arg, options, message)) fail(message);
            break;
        }
        }
    }
    // After "--" every word is the program's own, even one that begins with dashes.
    for (int i = std::max(optind, 1); i < argc; ++i)
        kept.push_back(argv[i]);
    optind = 0; // and starts afresh for whoever parses next
    opterr = savedOpterr;
    argc = int(kept.size());
    std::copy(kept.begin(), kept.end(), argv);
    argv[argc] = nullptr;
    return ok;
}

std::string startupOptionsHelp(const char* program, const HelpScope& scope) {
    std::string text = "Platform options of ";
    text += program ? program : "this program";
    text += ", taken out before it reads its command line (its own\n"
            "arguments keep their order). A value may also follow as the next argument\n"
            "(\"--bus sim\"); after \"--\" every argument is the program's own.\n"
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
            "  -h, --help        this list\n"
            "  -V, --version     the program's version and the package's\n";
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
    // For a text of nothing but blanks and bars the search gives npos, which min cuts down to the
    // whole length, leaving an empty view.
    own.remove_prefix(std::min(own.find_first_not_of(" |"), own.size()));
    // On an empty view npos + 1 wraps to 0, so nothing more is removed. "|  Test 1  |" ends up as
    // "Test 1".
    own.remove_suffix(own.size() - (own.find_last_not_of(" |") + 1));
    if (!own.empty()) {
        text += own;
        text += '\n';
    }
    return text;
}

} // namespace platform
