#pragma once
// A scriptable bus for tests: targets with scripted replies, every request kept for inspection.
// A reply completes at once (inside execute), after a delay on a clock, or is held until the test
// releases it (late completions, time limits).
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "platform/bus/scsi_bus.h"
#include "platform/clock/clock.h"

namespace platform {

class TestBus : public ScsiBus {
  public:
    struct Reply {
        uint8_t hostStatus = host_status::Ok;
        uint8_t targetStatus = target_status::Good;
        std::vector<uint8_t> sense; // given on CHECK CONDITION
        std::vector<uint8_t> data;  // Data In: what the target sends
        int64_t delayUs = 0;        // > 0: completes on the clock after that long
        bool hold = false;          // completes only through release()
    };
    struct Seen {
        BusRequest request; // dataOut and dataInPrefill cleared
        std::vector<uint8_t> dataOut;
        std::vector<uint8_t> prefill;
        bool isReset = false;
    };

    // Without a clock every reply completes at once.
    explicit TestBus(Clock* clock = nullptr);

    void setAdapters(std::vector<AdapterInfo> adapters);
    // A device at (adapter, target, LUN 0) that answers `standing` unless replies are queued.
    void addTarget(uint8_t adapter, uint8_t target, Reply standing);
    void addTarget(uint8_t adapter, uint8_t target) { addTarget(adapter, target, Reply()); }
    void removeTarget(uint8_t adapter, uint8_t target);
    void queueReply(uint8_t adapter, uint8_t target, Reply reply);
    // Host status a reset gives (default Ok; a missing target gives a selection time-out).
    void setResetStatus(uint8_t hostStatus) { resetStatus_ = hostStatus; }
    // The peripheral device type the bus reports for a target (default unknown).
    void setDeviceType(uint8_t adapter, uint8_t target, int type) {
        std::lock_guard lock(mutex_);
        deviceTypes_[{adapter, target}] = type;
    }

    std::vector<Seen> seen() const;
    void clearSeen();
    size_t heldCount() const;
    // Completes the oldest held request on the calling thread; false when none is held.
    bool release();

    std::vector<AdapterInfo> adapters() override;
    void execute(const BusRequest& request, Done done) override;
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override;
    int deviceType(uint8_t adapter, uint8_t target, uint8_t) override {
        std::lock_guard lock(mutex_);
        auto it = deviceTypes_.find({adapter, target});
        return it == deviceTypes_.end() ? kUnknownDeviceType : it->second;
    }

  private:
    struct Target {
        Reply standing;
        std::deque<Reply> queued;
    };
    struct Held {
        BusRequest request;
        Reply reply;
        Done done;
    };
    static void finish(const BusRequest& request, const Reply& reply, const Done& done);
    Clock* clock_;
    mutable std::mutex mutex_;
    std::vector<AdapterInfo> adapters_;
    std::map<std::pair<uint8_t, uint8_t>, Target> targets_;
    std::vector<Seen> seen_;
    std::deque<Held> held_;
    uint8_t resetStatus_ = host_status::Ok;
    std::map<std::pair<uint8_t, uint8_t>, int> deviceTypes_;
};

} // namespace platform
