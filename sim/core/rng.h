#pragma once
// The bench's seeded random source (jitter of the timing model). SplitMix64: the same seed gives the
// same figures on every machine and library.
#include <cstdint>

namespace sim {

class Rng {
  public:
    explicit Rng(uint64_t seed = 1997) : state_(seed) {}
    void reseed(uint64_t seed) { state_ = seed; }
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    // Uniform in [-spread, +spread] as a factor around 1.
    double around(double spread) { return 1.0 + spread * (2.0 * unit() - 1.0); }

  private:
    uint64_t state_;
};

} // namespace sim
