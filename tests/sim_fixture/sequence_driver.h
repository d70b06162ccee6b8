#pragma once
// A test driver of the fixture's step sequences, written from the station's sequence sheet: output
// shadows, input tests, 10-second waits on the calendar clock, and the sequences themselves. It
// drives the model the way the test program does, so the model's answers can be checked.
#include <array>
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/ports/io_ports.h"

namespace fixture_test {

class SequenceDriver {
  public:
    SequenceDriver(platform::IoPorts& ports, platform::Clock& clock) : ports_(ports), clock_(clock) {}

    void out(uint16_t port, int bit, bool on);
    bool bitIs(uint16_t port, int bit, int level);
    int waitBit(uint16_t port, int bit, int level);
    int delayMs(int ms);

    int init();
    int buttons();
    int clamp();
    void power(bool on);
    int unclamp();
    int loadDisc(int kind);
    int pickDisc();
    int clearTray();

    bool enabled() const { return enabled_; }
    // Port writes the driver made (a sequence without a fixture makes none).
    int writes() const { return writes_; }

  private:
    int set(uint16_t port, int bit, int level);
    int step(uint16_t outPort, int outBit, uint16_t inPort, int inBit); // set, wait (clear), clear

    platform::IoPorts& ports_;
    platform::Clock& clock_;
    std::array<uint8_t, 4> shadow_{};
    bool enabled_ = true;
    int writes_ = 0;
};

} // namespace fixture_test
