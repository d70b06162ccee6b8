#pragma once
// Z47R.csv logs as a line of stations writes them, made up from healthy KRZ47R figures with a
// spread, a few NG drives, a station that drifts, and now and then a line cut short by a power
// failure. For tests of the report and for its benchmark.
#include <cstdint>
#include <string>
#include <vector>

namespace report_samples {

struct SampleOptions {
    int stations = 3;
    int64_t drives = 300;     // over all stations
    int drivesPerStart = 150; // a start of atpZ47 (a shift) logs about this many drives
    double ngRate = 0.03;
    double cutRate = 0.002;
    uint64_t seed = 1;
    bool list22OnLastStation = true; // the last station runs the 22-item list
    // Also a drive record (STn.jsonl, one line per whole drive line) with the unit serial (every
    // fiftieth drive a unit tested before), the times and the outcome.
    bool records = false;
};

// One file per station: name "STn.csv" in `folder` (created if missing); returns the paths.
std::vector<std::string> WriteSampleLogs(const std::string& folder, const SampleOptions& options);

} // namespace report_samples
