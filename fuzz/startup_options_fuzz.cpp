// The platform's start-up options on any command line: arguments are the input's NUL-separated
// pieces.
#include <string>
#include <vector>

#include "platform/dos/startup_options.h"

// Runs the option parser on arguments built from the input and traps unless the count it leaves is
// in range and argv holds a null pointer there.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args{"program"};
    std::string piece;
    for (size_t i = 0; i < size && args.size() < 64; ++i) {
        if (data[i] == 0) args.push_back(std::move(piece)), piece.clear();
        else piece += char(data[i]);
    }
    // The last piece has no NUL behind it; empty input still gives one empty argument.
    args.push_back(piece);
    std::vector<char*> argv;
    // The pointers reach into args, which must not change from here on.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = int(args.size());
    platform::StartupOptions options;
    std::string error;
    platform::takeStartupOptions(argc, argv.data(), options, error);
    if (argc < 0 || argc > int(args.size()) || argv[size_t(argc)] != nullptr) __builtin_trap();
    return 0;
}
