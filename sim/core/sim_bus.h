#pragma once
// The simulated SCSI bus: one host adapter (ID 7) with up to seven targets. A command is answered by
// its target at once and completed when the clock reaches its modelled duration; an empty ID or a
// target that does not answer selection completes with a selection time-out after 250 ms.
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/bus/scsi_bus.h"
#include "platform/clock/clock.h"
#include "sim/core/sim_target.h"

namespace sim {

// Bus-level faults of one target (from the bench file). A command matches by its opcode (-1: every
// opcode), its mode page (-1: any; MODE SENSE by the CDB's page code, MODE SELECT by the first page
// of its data) and its time (delivered at least afterMs after the bench started). Of the matching
// commands the fault hits the nth and those after it (nth 0: from the first), or only every n-th
// (every 0: each); count is how many hits it makes in all (-1: no end). Busy comes in place of the
// command and NeverCompletes hangs it before its data phase: the target does nothing. PhaseFailure
// ends it after the data phase without a status: the command has been carried out.
struct BusFault {
    enum class Kind : uint8_t { Busy, PhaseFailure, NeverCompletes };
    Kind kind = Kind::Busy;
    int opcode = -1;
    int count = -1;
    int page = -1;
    int64_t afterMs = 0;
    int nth = 0;
    int every = 0;
    int seen = 0; // matching commands so far
};

class SimBus : public platform::ScsiBus {
  public:
    static constexpr int64_t SelectionTimeoutUs = 250000;
    static constexpr uint8_t HostId = 7;

    explicit SimBus(platform::Clock& clock);
    ~SimBus() override;

    void attach(uint8_t id, SimTarget* target) { targets_.at(id) = target; }
    SimTarget* target(uint8_t id) const { return id < targets_.size() ? targets_[id] : nullptr; }
    void addFault(uint8_t id, const BusFault& fault) { faults_.at(id).push_back(fault); }

    std::vector<platform::AdapterInfo> adapters() override;
    void execute(const platform::BusRequest& request, Done done) override;
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override;

    // Commands delivered and not yet completed (a request that never completes stays here).
    size_t inFlight() const;

  private:
    struct Pending {
        Done done;
        platform::BusCompletion completion;
        std::vector<uint8_t> data;
        SimTarget* target = nullptr;
        uint64_t epoch = 0;
        bool busy = false;
        bool hung = false;
        platform::Clock::EventId event = 0;
    };
    Pending& acquire();
    void finish(Pending& p);
    bool applyFault(uint8_t id, const platform::BusRequest& request, platform::BusCompletion& c, bool& hang);

    platform::Clock& clock_;
    int64_t startUs_ = 0;
    std::array<SimTarget*, 8> targets_{};
    std::array<std::vector<BusFault>, 8> faults_;
    std::vector<std::unique_ptr<Pending>> slots_;
};

} // namespace sim
