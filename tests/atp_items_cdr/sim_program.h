#pragma once
// atpZ47's program state on a simulated bench (virtual clock, no fixture card): the items run
// through the real request path into the drive model. Reading a key when none is left throws.
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "atp/core/atp_program.h"
#include "platform/aspi/aspi_manager.h"
#include "sim/sim_bench.h"

namespace atp_test {

struct NoMoreKeys : std::runtime_error {
    NoMoreKeys() : std::runtime_error("the item waits for a key the test did not give") {}
};

class SimProgram {
public:
    // bench: the text of a bench file.
    explicit SimProgram(std::string_view bench);
    ~SimProgram();

    std::unique_ptr<platform::Clock> clock;
    platform::TextScreen video;
    platform::TextLib text;
    platform::Keyboard keyboard;
    platform::Dos dos;
    std::unique_ptr<platform::IoPorts> ports;
    std::unique_ptr<sim::SimBench> bench;
    std::unique_ptr<platform::AspiManager> aspi;
    std::unique_ptr<atp::AtpProgram> program;
    std::string logPath;

    atp::AtpProgram& p() { return *program; }
    sim::Krz47r& drive() { return *bench->drive(6); }
    // Runs the bench until the drive's disc has settled (spun up, TOC read).
    void settle(int ms = 8000);
    // Text of cells of a row; the message window's last line without trailing blanks.
    std::string cells(int col, int row, int count) const;
    std::string lastMessage(int back = 0) const;
    std::string logText() const;
    // Opcodes the drive received, in order.
    std::string opcodes() const;
};

} // namespace atp_test
