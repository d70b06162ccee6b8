// The drive's answers compared whole with commented hex fixtures.
#include <gtest/gtest.h>

#include "tests/sim/harness.h"
#include "tests/sim/hex_fixture.h"

using namespace simtest;

namespace {
// The directory comes from a macro set by the build, so the tests run from anywhere.
std::string fixture(const char* name) {
    return std::string(KRZ_SIM_TEST_DIR) + "/hex/" + name;
}
} // namespace

TEST(HexFixtures, InquiryModePagesAndSense) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    // Sent before settle(), as INQUIRY is answered even with attentions pending.
    EXPECT_EQ(h.run(6, {0x12, 0, 0, 0, 0xFF, 0}, 255).data, readHex(fixture("krz47r_inquiry.hex")));
    h.settle();
    EXPECT_EQ(h.run(6, {0x1A, 0, 0x3F, 0, 0xFF, 0}, 255).data,
              readHex(fixture("krz47r_mode_all_kptd77.hex")));
    Harness empty;
    // These two calls take 0x29 and 0x28, leaving the no-medium answer for the comparison.
    empty.sense();
    empty.sense();
    EXPECT_EQ(empty.run(6, {0x03, 0, 0, 0, 0xFF, 0}, 26).data,
              readHex(fixture("krz47r_sense_no_medium.hex")));
}
