#pragma once
// A command trace (--trace=FILE): wraps the program's bus and writes one line per request when it
// ends, what a service technician attaches to a fault report:
//   01:08:30.000123 0:6:0 cdb 03 00 00 00 FF 00 in 255 moved 18 srb 01 host 00 bus 00 target 00
//       sense - 312 us data-in 70 00 00 00 00 00 00 0A ... data-out -
// (one line). The time is the program's clock when the request went out; "moved" what the target
// took or gave (0 when the request never reached it); "bus" is the host status the transport gave,
// "srb" and "host" what the manager made of it for the program (told through managerEnded(),
// called from inside the completion), "-" where there is none. A request the
// manager's time limit ended gets a "time-limit" line at once and a "late" line if the bus still
// completes it; one still out at the end a "no-completion" line. A REQUEST SENSE the manager
// answers from the sense it kept (the CAM call) gets a line ending "saved-sense", with "bus -".
// "moved" is "?" where the transport cannot trust the driver's count. Lines go out whole, each flushed.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/bus/scsi_bus.h"
#include "platform/clock/clock.h"

namespace platform {

class TraceBus : public ScsiBus {
  public:
    // Called with one record (no newline) at a time, possibly from a transport's worker thread.
    using Sink = std::function<void(const std::string& line)>;
    // How the manager ended a request for the program.
    struct ManagerEnd {
        uint8_t adapter = 0, target = 0, lun = 0;
        int srbStatus = -1; // -1: no request block (the register call)
        uint8_t hostStatus = 0;
        bool timeLimit = false; // the manager's own time limit, not a completion
    };

    TraceBus(ScsiBus& inner, Clock& clock, Sink sink);
    TraceBus(std::unique_ptr<ScsiBus> inner, Clock& clock, Sink sink);
    ~TraceBus() override;
    TraceBus(const TraceBus&) = delete;
    TraceBus& operator=(const TraceBus&) = delete;

    std::vector<AdapterInfo> adapters() override { return inner_->adapters(); }
    void execute(const BusRequest& request, Done done) override;
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override;
    int deviceType(uint8_t adapter, uint8_t target, uint8_t lun) override {
        return inner_->deviceType(adapter, target, lun);
    }

    // The manager's outcome of the request being completed on this thread (or, with timeLimit, of
    // the oldest one still out at that address).
    void managerEnded(const ManagerEnd& end);
    // A request the manager answered itself without the bus (REQUEST SENSE from the sense it kept):
    // one line marked "saved-sense", with no bus status.
    void answeredByManager(const BusRequest& request, const uint8_t* data, uint32_t moved);

    // Told once, the first time a line cannot be written (a full disk, a FIFO nobody reads).
    using Report = std::function<void(const std::string& message)>;
    // write(2) as the sink calls it; tests put a failing one in its place.
    using Writer = std::function<ssize_t(int fd, const void* data, size_t size)>;
    // A sink appending to a file opened now, with the caller's rights; nullptr with a message. A
    // line that cannot be written is lost (the program goes on as it would without a trace), and
    // report says once that the trace is incomplete.
    static Sink openFile(const std::string& path, std::string& error, Report report = nullptr,
                         Writer writer = nullptr);

  private:
    struct Record;
    struct State;
    std::shared_ptr<State> state_; // shared with completions that may come after the end
    ScsiBus* inner_;
    std::unique_ptr<ScsiBus> owned_;
};

} // namespace platform
