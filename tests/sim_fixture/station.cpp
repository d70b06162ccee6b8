/*
 * Parses a fixture table, hands the model the drive or null, and points a sequence driver at the
 * model's ports and clock.
 */
#include "tests/sim_fixture/station.h"

namespace fixture_test {

void Station::build(const std::string& fixtureToml, bool withDrive) {
    toml::table file = toml::parse("[fixture]\n" + fixtureToml);
    std::string error;
    fixture = sim::makeFixture(*file["fixture"].as_table(), withDrive ? &drive : nullptr, *clock, error);
    ASSERT_TRUE(fixture) << error;
    seq = std::make_unique<SequenceDriver>(*fixture, *clock);
}

double Station::elapsedMs(const std::function<void()>& f) {
    const int64_t start = clock->nowUs();
    f();
    return static_cast<double>(clock->nowUs() - start) / 1000.0;
}

// A failed assertion leaves only this helper: power(true) is skipped, but the calling test
// continues.
void Station::startRun() {
    ASSERT_EQ(seq->init(), 0);
    ASSERT_GE(seq->clamp(), 0);
    seq->power(true);
}

} // namespace fixture_test
