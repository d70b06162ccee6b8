// The timing model's ranges as the seek items see them: a healthy drive at each speed.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/sim/harness.h"

using namespace simtest;

namespace {
// Measures the simulated drive's seek, spin-up, spin-down and read times against fixed limits.
// Tests build a fresh Harness with a pressed disc and let it settle; the speed tests then set the
// speed by MODE SELECT before timing anything. read10 sets the force unit access bit (0x08), so
// its reads go to the disc; without it, repeated reads of the same two blocks could come from the
// cache and show no seek.
Reply read10(Harness& h, uint32_t lba) {
    return h.run(
        6, {0x28, 0x08, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0},
        2048);
}
// Min starts far above any expected time and max at 0, so the first value replaces both. At least
// one add must come before mean, which divides by n and drops the fraction.
struct Range {
    int64_t min = 1 << 30, max = 0, sum = 0, n = 0;
    void add(int64_t v) {
        min = std::min(min, v);
        max = std::max(max, v);
        sum += v;
        ++n;
    }
    int64_t mean() const { return sum / n; }
};
} // namespace

TEST(Timing, SeekReadsFallWithSpeedAndStayInsideTheirRanges) {
    struct Case {
        uint8_t code;
        uint32_t a, b;
        int64_t lo, hi, meanLo, meanHi;
    };
    // The one-third stroke runs from 67500 to 157500, which is 90000 of the 270000 blocks.
    const Case cases[] = {
        {0x00, 0, 269999, 280, 600, 360, 460},     // full stroke x1
        {0x01, 0, 269999, 215, 390, 250, 330},     // full stroke x2
        {0xFF, 0, 269999, 175, 270, 190, 240},     // full stroke x4
        {0x00, 67500, 157500, 190, 440, 260, 350}, // one-third stroke x1
        {0x01, 67500, 157500, 145, 290, 180, 240}, {0xFF, 67500, 157500, 115, 190, 135, 170},
    };
    for (const Case& c : cases) {
        Harness h(benchWith(sim::DiscKind::PressedReference));
        h.settle();
        // The eight bytes are a four-byte header, page 0x31, its length 2, and then the speed
        // code.
        ASSERT_TRUE(h.out(6, {0x15, 0, 0, 0, 8, 0}, {0, 0, 0, 0, 0x31, 0x02, c.code, 0}).good());
        ASSERT_TRUE(h.run(6, {0x01, 0, 0, 0, 0, 0}, 255).good());
        // Not timed: it puts the head at b so that the first timed read already covers the whole
        // distance.
        read10(h, c.b);
        Range r;
        for (int i = 0; i < 200; ++i) {
            r.add(read10(h, c.a).ms());
            r.add(read10(h, c.b).ms());
        }
        EXPECT_GE(r.min, c.lo) << int(c.code) << " " << c.a;
        EXPECT_LE(r.max, c.hi) << int(c.code) << " " << c.a;
        EXPECT_GE(r.mean(), c.meanLo) << int(c.code) << " " << c.a;
        EXPECT_LE(r.mean(), c.meanHi) << int(c.code) << " " << c.a;
    }
}

TEST(Timing, SpinUpAndSpinDownGrowWithSpeed) {
    const int64_t up[] = {1100, 1500, 2100}, down[] = {700, 1000, 1500};
    const uint8_t codes[] = {0x00, 0x01, 0xFF};
    for (int i = 0; i < 3; ++i) {
        Harness h(benchWith(sim::DiscKind::PressedReference));
        h.settle();
        // The disc must be stopped first, or the later START would have no spin-up to time.
        ASSERT_TRUE(h.run(6, {0x1B, 0, 0, 0, 0, 0}, 255).good());
        ASSERT_TRUE(h.out(6, {0x15, 0, 0, 0, 8, 0}, {0, 0, 0, 0, 0x31, 0x02, codes[i], 0}).good());
        const int64_t u = h.run(6, {0x1B, 0, 0, 0, 1, 0}, 255).ms();
        read10(h, 269999);
        const int64_t d = h.run(6, {0x1B, 0, 0, 0, 0, 0}, 255).ms();
        // The margin is 3.1 percent plus 1 ms, so 1100 ms may be off by 35.1 ms.
        EXPECT_NEAR(u, up[i], up[i] * 0.031 + 1);
        EXPECT_NEAR(d, down[i], down[i] * 0.031 + 1);
    }
}

TEST(Timing, ForceUnitAccessReadsTheDiscWhereTheCacheWouldAnswer) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    h.settle();
    read10(h, 1000);
    // 0x03E8 is 1000, the block just read, this time without the force bit.
    const int64_t cached = h.run(6, {0x28, 0, 0, 0, 0x03, 0xE8, 0, 0, 1, 0}, 2048).completion.durationUs;
    const int64_t forced = read10(h, 1000).completion.durationUs;
    EXPECT_LT(cached, 2000);
    EXPECT_GT(forced, 40000);
}

TEST(Timing, SameSeedSameTimes) {
    std::vector<int64_t> runs[2];
    for (auto& times : runs) {
        // A new harness for each pass starts the drive from the same state, so the times must
        // match to the microsecond.
        Harness h(benchWith(sim::DiscKind::PressedReference));
        h.settle();
        for (uint32_t lba : {0u, 269999u, 4500u, 200000u})
            times.push_back(read10(h, lba).completion.durationUs);
    }
    EXPECT_EQ(runs[0], runs[1]);
}
