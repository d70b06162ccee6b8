#pragma once
// A station for the fixture tests: the virtual clock, a drive, the fixture from a [fixture] table
// and the sequence driver on its ports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "sim/fixture/fixture_model.h"
#include "tests/sim_fixture/fake_drive.h"
#include "tests/sim_fixture/sequence_driver.h"

namespace fixture_test {

class Station : public ::testing::Test {
  protected:
    // Builds the fixture from the body of a [fixture] table.
    void build(const std::string& fixtureToml = "", bool withDrive = true);
    // Milliseconds of the clock that f takes.
    double elapsedMs(const std::function<void()>& f);
    // Clamped and powered, the way a run starts.
    void startRun();
    uint8_t in(uint16_t port) { return fixture->inb(port); }
    bool line(uint16_t port, int bit) { return (in(port) >> bit) & 1; }

    std::unique_ptr<platform::Clock> clock = platform::makeVirtualClock();
    FakeDrive drive{*clock};
    std::unique_ptr<sim::FixtureModel> fixture;
    std::unique_ptr<SequenceDriver> seq;
};

} // namespace fixture_test
