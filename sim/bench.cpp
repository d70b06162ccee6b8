// The Bench entry points: the built-in bench, a bench file, the start time of the virtual clock.
#include "sim/bench.h"

#include "sim/sim_bench.h"

namespace sim {

std::unique_ptr<Bench> Bench::makeDefault(platform::Clock& clock) {
    return std::make_unique<SimBench>(clock, BenchSpec::serviceBench());
}

std::unique_ptr<Bench> Bench::load(const std::string& file, platform::Clock& clock, std::string& error) {
    BenchSpec spec;
    if (!parseBenchFile(file, spec, error)) return nullptr;
    auto bench = std::make_unique<SimBench>(clock, spec);
    if (!bench->loadState(error)) return nullptr;
    if (!bench->buildFixture(error)) {
        error = file + ": [fixture]: " + error;
        return nullptr;
    }
    return bench;
}

bool Bench::peekStartTime(const std::string& file, platform::LocalDateTime& start) {
    BenchSpec spec;
    std::string error;
    if (!parseBenchFile(file, spec, error) || !spec.start) return false;
    start = *spec.start;
    return true;
}

} // namespace sim
