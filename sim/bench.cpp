// The Bench entry points: the built-in bench, a bench file, the start time of the virtual clock.
#include "sim/bench.h"

#include "sim/sim_bench.h"

namespace sim {

std::unique_ptr<Bench> Bench::makeDefault(platform::Clock& clock) {
    return std::make_unique<SimBench>(clock, BenchConfig::serviceBench());
}

std::unique_ptr<Bench> Bench::load(const std::string& file, platform::Clock& clock, std::string& error) {
    BenchConfig config;
    if (!parseBenchFile(file, config, error)) return nullptr;
    auto bench = std::make_unique<SimBench>(clock, config);
    if (!bench->loadState(error) || !bench->openTruth(error)) return nullptr;
    if (!bench->buildFixture(error)) {
        error = file + ": [fixture]: " + error;
        return nullptr;
    }
    return bench;
}

bool Bench::peekStartTime(const std::string& file, platform::LocalDateTime& start) {
    BenchConfig config;
    std::string error;
    if (!parseBenchFile(file, config, error) || !config.start) return false;
    start = *config.start;
    return true;
}

} // namespace sim
