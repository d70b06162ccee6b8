// The [fixture] table of the bench file: what it accepts and how it names a bad line.
#include <gtest/gtest.h>

#include "platform/clock/clock.h"
#include "sim/fixture/fixture_model.h"

namespace {

std::string errorOf(const std::string& body) {
    auto clock = platform::makeVirtualClock();
    toml::table file = toml::parse("# bench\n[fixture]\n" + body);
    std::string error;
    auto fixture = sim::makeFixture(*file["fixture"].as_table(), nullptr, *clock, error);
    return fixture ? "" : error;
}

// The travel_ms table has to come last, since in TOML any key after its header would belong to it.
TEST(FixtureConfig, AcceptsEveryKey) {
    EXPECT_EQ(errorOf("card = true\ndrive = true\npressed_disc = \"VMKT-33\"\npressed = 3\nblank = 0\n"
                      "recorded = 9\ndisc_sticks = 2\nbutton_hold_ms = 500\nnever_arrives = [\"0x302.4\", "
                      "\"0x303.1\"]\n[fixture.travel_ms]\nclamp_first = 1\nfeed_slide = 2000\n"),
              "");
}

TEST(FixtureConfig, NamesTheBadLine) {
    const struct {
        const char* body;
        const char* error;
    } cases[] = {
        {"pressed = 1\ncolour = 3\n", "line 4: unknown key \"colour\""},
        {"pressed_disc = \"KPTD-78\"\n", "line 3: pressed_disc must be \"KPTD-77\" or \"VMKT-33\""},
        {"blank = -1\n", "line 3: blank must be a whole number from 0 to 100000"},
        {"card = 1\n", "line 3: card must be true or false"},
        {"never_arrives = [\"0x303.2\"]\n", "line 3: never_arrives: not an actuator's output line"},
        {"never_arrives = [\"0x301.0\"]\n", "line 3: never_arrives: not an actuator's output line"},
        {"[fixture.travel_ms]\nloader = 5\n", "line 4: travel_ms has no part \"loader\""},
        {"[fixture.travel_ms]\nlock = 0\n", "line 4: travel_ms.lock must be a whole number from 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Only the start of the message is compared, so more text may follow. A body that is
        // wrongly accepted gives an empty string and fails.
        EXPECT_EQ(errorOf(c.body).rfind(c.error, 0), 0u) << errorOf(c.body);
    }
}

} // namespace
