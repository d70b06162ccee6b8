// The bench file loader on any text: a bench or a message naming the line, never a crash.
#include <string>
#include <string_view>

#include "sim/bench_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    sim::BenchConfig config;
    std::string error;
    sim::parseBenchText(std::string_view(reinterpret_cast<const char*>(data), size), "bench.toml", config, error);
    return 0;
}
