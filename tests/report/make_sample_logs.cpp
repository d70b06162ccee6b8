// Writes made-up station logs for the report's rendering test and for trying the report by hand.
// Usage: make_sample_logs FOLDER [STATIONS [DRIVES [SEED]]]
#include <cstdio>
#include <cstdlib>

#include "sample_logs.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_sample_logs FOLDER [STATIONS [DRIVES [SEED]]]\n");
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
