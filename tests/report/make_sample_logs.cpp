// Writes made-up station logs for the report's rendering test and for trying the report by hand.
// Usage: make_sample_logs FOLDER [STATIONS [DRIVES [SEED]]]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sample_logs.h"

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: make_sample_logs FOLDER [STATIONS [DRIVES [SEED]]]\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // An option is never taken for the folder to make.
    if (argc < 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    report_samples::SampleOptions options;
    if (argc > 2) options.stations = std::atoi(argv[2]);
    if (argc > 3) options.drives = std::atoll(argv[3]);
    if (argc > 4) options.seed = std::strtoull(argv[4], nullptr, 10);
    auto paths = report_samples::WriteSampleLogs(argv[1], options);
    if (paths.empty()) {
        std::fprintf(stderr, "make_sample_logs: cannot write into %s\n", argv[1]);
        return 1;
    }
    for (const auto& p : paths) std::printf("%s\n", p.c_str());
    return 0;
}
