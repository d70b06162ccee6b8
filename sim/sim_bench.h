#pragma once
// The simulated bench as built from a BenchConfig: the bus and its targets, the scripted operator,
// the hot keys, the fixture when there is one, and the state file. Tests reach the drive models and
// the command logs through it.
#include <memory>
#include <vector>

#include "sim/bench.h"
#include "sim/bench_config.h"
#include "sim/core/rng.h"
#include "sim/core/sim_bus.h"
#include "sim/fixture/fixture_model.h"

namespace sim {

class SimBench : public Bench {
  public:
    SimBench(platform::Clock& clock, const BenchConfig& config);
    ~SimBench() override;
    // Builds the fixture of the config; false with a message when it is bad.
    bool buildFixture(std::string& error);

    platform::ScsiBus& bus() override { return bus_; }
    platform::IoPorts* fixturePorts() override { return fixture_.get(); }
    bool handleHotKey(uint16_t biosKey) override;
    void save() override;
    // Writes the state file and the flash files, each whole or not at all (the old one stays).
    bool saveState(std::string& error);

    // For tests.
    SimBus& simBus() { return bus_; }
    SimTarget* target(uint8_t id) { return bus_.target(id); }
    Krz47r* drive(uint8_t id = 6);
    FixtureModel* fixture() { return fixture_.get(); }
    const std::vector<CommandRecord>& received(uint8_t id);
    // Loads the state file into the drives, if the config names one and it exists.
    bool loadState(std::string& error);
    // Opens the lot's truth file; false with a message when it cannot be written.
    bool openTruth(std::string& error);

    // The lot, when the bench has one: the unit now in its place (1 for the first).
    Lot* lot() { return lot_.get(); }
    int lotUnit() const { return lotUnit_; }
    // The operator takes the drive out and puts the next of the lot in (service bench).
    void changeDrive();

  private:
    void schedule(const OperatorStep& step);
    void setUpLot();
    void nextUnit(bool powered);
    void scheduleStart();
    platform::Clock& clock_;
    BenchConfig config_;
    Rng rng_;
    SimBus bus_;
    std::vector<std::unique_ptr<SimTarget>> owned_;
    std::unique_ptr<FixtureModel> fixture_;
    std::vector<platform::Clock::EventId> operatorEvents_;
    std::unique_ptr<Lot> lot_;
    Krz47r* lotDrive_ = nullptr;
    int lotUnit_ = 0;
    bool lotUnitPowered_ = false; // the unit in place has been powered in its turn
    platform::Clock::EventId startEvent_ = 0;
};

} // namespace sim
