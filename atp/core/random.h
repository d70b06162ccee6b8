#pragma once
// The program's pseudo-random generator: the classic linear congruential one
// (state = state * 214013 + 2531011 mod 2^32, result = bits 16-30 of the new state, 0-32767).
#include <cstdint>

namespace atp {

inline constexpr int kRandomMax = 32767;

class RandomGenerator {
  public:
    void seed(uint32_t value) { state_ = value; }
    int next() {
        state_ = state_ * 214013u + 2531011u;
        return int((state_ >> 16) & 0x7FFF);
    }
    uint32_t state() const { return state_; }

  private:
    uint32_t state_ = 1;
};

} // namespace atp
