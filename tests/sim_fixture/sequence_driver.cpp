/*
 * Plays the fixture's step sequences over four byte-wide ports, 0x300 to 0x303: raise an output,
 * poll an input until the model answers, move on. Outputs go through out(), which merges one bit
 * into shared shadow bytes, and inputs through bitIs(). A sequence returns 0 when done and -1 on a
 * refused start or a timeout. init() comes first, since it can disable the others; a run then goes
 * through clamp(), power() and loadDisc().
 */
#include "tests/sim_fixture/sequence_driver.h"

namespace fixture_test {

void SequenceDriver::out(uint16_t port, int bit, bool on) {
    // outb writes a whole byte, so the shadow supplies the other seven bits; reading the port
    // would give inputs instead. Setting bit 3 over 0x01 writes 0x09. The index works only for
    // ports 0x300 to 0x303.
    uint8_t& s = shadow_[port - 0x300];
    if (on)
        s = static_cast<uint8_t>(s | (1u << bit));
    else
        s = static_cast<uint8_t>(s & ~(1u << bit));
    ports_.outb(port, s);
    ++writes_;
}

bool SequenceDriver::bitIs(uint16_t port, int bit, int level) {
    const int in = (ports_.inb(port) >> bit) & 1;
    return in == level;
}

int SequenceDriver::waitBit(uint16_t port, int bit, int level) {
    const int64_t deadline = clock_.calendarTime() + 10;
    for (;;) {
        if (bitIs(port, bit, level)) return 0;
        // The strict comparison gives at least ten full seconds: a wait begun at second 100 has
        // deadline 110 and gives up at 111.
        if (clock_.calendarTime() > deadline) return -1;
        clock_.Idle();
    }
}

int SequenceDriver::delayMs(int ms) {
    const int64_t end = clock_.nowUs() + int64_t{ms} * 1000;
    while (clock_.nowUs() < end)
        clock_.Idle();
    return 0;
}

int SequenceDriver::set(uint16_t port, int bit, int level) {
    out(port, bit, level != 0);
    return 0;
}

int SequenceDriver::step(uint16_t outPort, int outBit, uint16_t inPort, int inBit) {
    out(outPort, outBit, true);
    if (waitBit(inPort, inBit, 1) != 0) {
        // The output is dropped on a timeout as well, so a failed step doesn't leave it on.
        out(outPort, outBit, false);
        return -1;
    }
    out(outPort, outBit, false);
    return 0;
}

int SequenceDriver::init() {
    if (!enabled_) return 0;
    // Exactly one of these inputs must read 1. Equal levels, both 0 or both 1, count as no
    // fixture: init still succeeds, and the guarded sequences then return without a port write.
    if (bitIs(0x302, 0, 1) == bitIs(0x302, 1, 1)) {
        enabled_ = false;
        return 0;
    }
    for (int b = 0; b < 4; ++b)
        out(0x300, b, false);
    if (clearTray() != 0) return -1;
    if (step(0x300, 1, 0x300, 6) != 0) return -1;
    if (bitIs(0x303, 2, 1) && bitIs(0x303, 5, 0) && step(0x300, 0, 0x300, 3) != 0) return -1;
    const int lines[][2] = {{0x302, 3}, {0x302, 4}, {0x302, 7}, {0x303, 0}, {0x302, 0},
                            {0x302, 1}, {0x302, 2}, {0x302, 5}, {0x302, 6}, {0x303, 1}};
    for (const auto& l : lines)
        out(static_cast<uint16_t>(l[0]), l[1], false);
    return 0;
}

int SequenceDriver::buttons() {
    if (!enabled_) return 0;
    if (bitIs(0x300, 1, 1)) return 0x69;
    if (bitIs(0x300, 0, 1)) return 0x20;
    return 0;
}

int SequenceDriver::clamp() {
    if (!enabled_) return 0;
    if (!bitIs(0x303, 2, 1) || !bitIs(0x300, 3, 1)) return -1;
    out(0x302, 0, false);
    out(0x302, 1, false);
    if (step(0x300, 3, 0x300, 4) != 0) return -1;
    if (step(0x300, 2, 0x300, 5) != 0) return -1;
    if (waitBit(0x302, 0, 1) != 0 || waitBit(0x302, 2, 1) != 0) return -1;
    return delayMs(2000);
}

void SequenceDriver::power(bool on) {
    if (!enabled_) return;
    out(0x303, 2, on);
    out(0x303, 3, on);
    if (on) delayMs(4000);
}

int SequenceDriver::unclamp() {
    if (!enabled_) return 0;
    if (!bitIs(0x303, 2, 1) || !bitIs(0x303, 5, 0)) return -1;
    if (step(0x300, 1, 0x300, 6) != 0) return -1;
    return step(0x300, 0, 0x300, 3);
}

int SequenceDriver::loadDisc(int kind) {
    if (!enabled_ || bitIs(0x303, 3, 1)) return 0;
    if (!bitIs(0x303, 5, 0) || !bitIs(0x302, 6, 1)) return -1;
    // Kind 2 raises output 0 and expects input 1, kind 3 raises output 1 and expects input 3. Kind
    // 1 raises neither and expects inputs 0 and 2, as clamp() does; other kinds keep the current
    // selection.
    if (kind >= 1 && kind <= 3) {
        set(0x302, 0, kind == 2);
        set(0x302, 1, kind == 3);
        if (waitBit(0x302, kind == 2 ? 1 : 0, 1) != 0) return -1;
        if (waitBit(0x302, kind == 3 ? 3 : 2, 1) != 0) return -1;
    }
    out(0x302, 2, true);
    if (waitBit(0x302, 4, 0) != 0) return -1;
    if (step(0x302, 4, 0x302, 5) != 0) return -1;
    out(0x302, 2, false);
    if (waitBit(0x302, 4, 1) != 0) return -1;
    out(0x302, 5, true);
    if (waitBit(0x302, 7, 1) != 0) return -1;
    out(0x302, 7, true);
    if (waitBit(0x303, 3, 1) != 0) return -1;
    out(0x303, 1, true);
    if (waitBit(0x303, 6, 1) != 0 || waitBit(0x303, 5, 0) != 0) return -1;
    out(0x302, 7, false);
    out(0x303, 1, false);
    return 0;
}

int SequenceDriver::pickDisc() {
    if (!bitIs(0x302, 5, 1)) return 0;
    out(0x302, 5, true);
    if (waitBit(0x302, 7, 1) != 0) return -1;
    out(0x302, 6, false);
    if (waitBit(0x303, 1, 0) != 0) return -1;
    if (step(0x302, 7, 0x303, 3) != 0) return -1;
    out(0x302, 5, true);
    if (waitBit(0x302, 7, 1) != 0) return -1;
    out(0x302, 6, true);
    if (waitBit(0x303, 1, 1) != 0) return -1;
    delayMs(100);
    if (step(0x303, 0, 0x303, 2) != 0) return -1;
    out(0x302, 5, false);
    out(0x302, 6, false);
    if (waitBit(0x303, 0, 1) != 0 || waitBit(0x303, 1, 0) != 0) return -1;
    return 0;
}

int SequenceDriver::clearTray() {
    if (!enabled_ || bitIs(0x303, 5, 0)) return 0;
    for (int i = 0; i < 3; ++i) {
        if (pickDisc() != 0) return -1;
        // pickDisc() also returns 0 when it had nothing to do, so the sensor decides whether
        // another try follows.
        if (bitIs(0x303, 5, 0)) break;
    }
    out(0x302, 2, true);
    if (waitBit(0x302, 4, 0) != 0) return -1;
    if (step(0x302, 3, 0x302, 6) != 0) return -1;
    out(0x302, 2, false);
    return waitBit(0x302, 4, 1);
}

} // namespace fixture_test
