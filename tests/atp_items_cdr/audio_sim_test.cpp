// The subcode and audio play items against the simulated drive with the pressed disc VMKT-33: the
// drive's audio output shows the passage played and the port settings the keys led to.
#include <gtest/gtest.h>

#include "atp/items/audio_test.h"
#include "atp/items/subcode_test.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items/item_bench.h"

namespace {

constexpr const char* kBench = "[targets.6]\nmodel = \"KRZ47R\"\ndisc = \"VMKT-33\"\n";

int64_t LbaOf(int m, int s, int f) { return int64_t(m) * 4500 + s * 75 + f - 150; }

TEST(AudioOnTheDrive, SubcodeOfVmkt33Passes) {
    items_test::ItemBench s(kBench);
    s.Settle();
    s.ClearAttentions();
    EXPECT_EQ(atp::SubcodeTest(s.p(), 10, {}), 0);
    EXPECT_EQ(s.Cells(26, 11, 14), "Pass          ");
}

TEST(AudioOnTheDrive, PassagesAndPortsReachTheDrive) {
    items_test::ItemBench s(kBench);
    s.Settle();
    s.ClearAttentions();
    s.p().settings.AudioL = s.p().settings.AudioR = s.p().settings.AudioM = 1;
    s.Keys({platform::key::Down});
    s.Keys({platform::key::Left});
    EXPECT_EQ(atp::PlayTrackTest(s.p(), 12, {}), 0);
    const sim::AudioOutput out = s.drive().audioOutput();
    EXPECT_EQ(out.passagesPlayed, 3);
    EXPECT_EQ(out.startLba, LbaOf(36, 42, 0)) << "the music passage was the last";
    EXPECT_EQ(out.endLba, LbaOf(40, 46, 0));
    // Down: both volumes 254; Left: channel index 3, both ports on the left channel.
    const std::array<uint8_t, 8> ports{1, 254, 1, 254, 0, 0, 0, 0};
    EXPECT_EQ(out.ports, ports);
}

} // namespace
