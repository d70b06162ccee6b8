#pragma once
// Wraps any bus and writes one line per command and per completion (CDB, direction, length; host
// status, target status, sense key/ASC/ASCQ, residual, duration), for tracing a session.
#include <functional>
#include <string>

#include "platform/bus/scsi_bus.h"

namespace platform {

class LoggingBus : public ScsiBus {
  public:
    using Sink = std::function<void(const std::string& line)>; // may be called from a worker thread
    LoggingBus(ScsiBus& inner, Sink sink) : inner_(inner), sink_(std::move(sink)) {}

    std::vector<AdapterInfo> adapters() override { return inner_.adapters(); }
    void execute(const BusRequest& request, Done done) override;
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override;
    int deviceType(uint8_t adapter, uint8_t target, uint8_t lun) override {
        return inner_.deviceType(adapter, target, lun);
    }

    static std::string describe(const BusRequest& request);
    static std::string describe(const BusCompletion& completion);

  private:
    ScsiBus& inner_;
    Sink sink_;
};

} // namespace platform
