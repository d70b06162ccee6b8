#pragma once
// An atpZ47 program on a simulated bench, built the way the program builds itself (the platform
// from --bus=sim:FILE --clock=virtual options), so the items run through the real request path into
// the drive model and, on a station bench, the fixture. Reading a key when none is left throws.
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>

#include "atp/core/atp_program.h"
#include "sim/sim_bench.h"
#include "wiring/platform.h"

namespace items_test {

struct NoMoreKeys : std::runtime_error {
    NoMoreKeys() : std::runtime_error("the item waits for a key the test did not give") {}
};

// A service bench: the KRZ47R at ID 6, powered, no fixture; extra bench file lines may follow.
std::string ServiceBench(const std::string& extra = "");
// The production station: the drive in the fixture with its three stocks.
std::string StationBench(const std::string& extra = "");

class ItemBench {
  public:
    explicit ItemBench(const std::string& benchText);
    ~ItemBench();

    atp::AtpProgram& p() { return *program_; }
    sim::SimBench& bench() { return *static_cast<sim::SimBench*>(platform_->bench()); }
    sim::Krz47r& drive() { return *bench().drive(6); }
    platform::Clock& clock() { return platform_->clock(); }

    // What the main loop does before the items of a run: fixture found, clamped, powered.
    void StartRun();
    // Lets the drive settle (spin-up, TOC) after a disc went in.
    void Settle(int ms = 8000) { program_->drive.DelayMs(int16_t(ms)); }
    void Keys(std::initializer_list<uint16_t> codes);
    // Takes the drive's pending unit attentions (power-on, medium change) with REQUEST SENSE.
    void ClearAttentions();

    // Cells of a row as text; the result field of item n (14 cells); a line of the message
    // window counted from its last one, without trailing blanks.
    std::string Cells(int col, int row, int count) const;
    std::string Result(int n) const;
    std::string Message(int back = 0) const;
    // The log file and the drive line the items added to.
    std::string Log();
    // Opcodes the drive received since the last ClearCommands, as "03 12 ".
    std::string Opcodes() const;
    const sim::CommandRecord& Command(int i) const;
    size_t CommandCount() const;
    void ClearCommands();

  private:
    std::string benchFile_, screenFile_, logFile_;
    std::unique_ptr<platform::Platform> platform_;
    std::unique_ptr<atp::AtpProgram> program_;
    size_t firstCommand_ = 0;
};

} // namespace items_test
