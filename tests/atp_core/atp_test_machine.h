#pragma once
// A whole atpZ47 machine for tests: virtual clock, text memory, keyboard, DOS with the manager
// over a scriptable bus, and a scripted fixture card. Keys are pushed before the code under test
// runs; reading a key when none is left throws KeysExhausted so a test never hangs.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "atp/core/atp_program.h"
#include "atp/core/startup.h"
#include "platform/aspi/aspi_manager.h"
#include "platform/bus/test_bus.h"

namespace atp_test {

struct KeysExhausted : std::runtime_error {
    KeysExhausted() : std::runtime_error("the program waits for a key the test did not give") {}
};

// Input lines of the card set by the test; every write is recorded; a hook may react to writes.
class ScriptedPorts : public platform::IoPorts {
  public:
    uint8_t in[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<std::pair<uint16_t, uint8_t>> writes;
    std::function<void(ScriptedPorts&, uint16_t port, uint8_t value)> onWrite;
    int reads = 0;

    uint8_t inb(uint16_t port) override {
        ++reads;
        return in[(port - 0x300) & 3];
    }
    void outb(uint16_t port, uint8_t value) override {
        writes.emplace_back(port, value);
        if (onWrite) onWrite(*this, port, value);
    }
    void setBit(uint16_t port, int bit, int level) {
        uint8_t& b = in[(port - 0x300) & 3];
        b = level ? uint8_t(b | (1u << bit)) : uint8_t(b & ~(1u << bit));
    }
};

class TestMachine {
  public:
    TestMachine();
    ~TestMachine();

    std::unique_ptr<platform::Clock> clock;
    platform::TextScreen video;
    platform::TextLib text;
    platform::Keyboard keyboard;
    platform::Dos dos;
    ScriptedPorts ports;
    platform::TestBus bus;
    platform::AspiManager aspi;
    int bells = 0;

    atp::AtpMachine machine();
    // Keys as the BIOS gives them.
    void keys(std::initializer_list<uint16_t> codes);
    void typeText(const std::string& text);

    // Row of the text memory as text (code page 437 bytes as they are).
    std::string row(int r) const;
    std::string cells(int col, int r, int count) const;
    uint8_t attr(int col, int r) const { return video.peek(col, r).attr; }
};

// A program on a test machine, with the manager opened and buffers allocated, logging into a
// file of its own.
struct TestProgram {
    TestMachine m;
    atp::AtpProgram p;
    std::string logPath;
    TestProgram();
    ~TestProgram();
    std::string logText() const;
};

} // namespace atp_test
