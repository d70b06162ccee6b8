#pragma once
// A SCSI bus: execute one CDB on a target, reset a target, list the adapters. Two outcomes are
// kept apart: whether the command was delivered (host status) and what the target said (status,
// sense). Completions may arrive on another thread (SG worker) or from the clock's scheduler
// (simulated bench); they must be handled before the callback returns (buffers are the bus's).
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class DataDirection : uint8_t { None, In, Out };

// A peripheral device type nobody knows (no device, or a bus that cannot tell).
inline constexpr int kUnknownDeviceType = -1;
// Disks, optical memory and reduced block devices speak the block command set; everything else
// (CD devices first of all) is taken as speaking the multimedia one where opcodes differ.
inline constexpr bool isBlockDeviceType(int deviceType) {
    return deviceType >= 0 && ((deviceType & 0x1F) == 0x00 || (deviceType & 0x1F) == 0x07 || (deviceType & 0x1F) == 0x0E);
}

// Host adapter statuses as the ASPI manager reports them.
namespace host_status {
inline constexpr uint8_t Ok = 0x00;
inline constexpr uint8_t TimedOut = 0x09; // the manager's own time limit ran out
inline constexpr uint8_t SelectionTimeout = 0x11;
inline constexpr uint8_t DataOverUnderrun = 0x12;
inline constexpr uint8_t UnexpectedBusFree = 0x13;
inline constexpr uint8_t PhaseSequenceFailure = 0x14;
inline constexpr uint8_t Failure = 0x20; // anything else; programs map it to FE00h
} // namespace host_status

namespace target_status {
inline constexpr uint8_t Good = 0x00;
inline constexpr uint8_t CheckCondition = 0x02;
inline constexpr uint8_t Busy = 0x08;
} // namespace target_status

struct BusRequest {
    uint8_t adapter = 0;
    uint8_t target = 0;
    uint8_t lun = 0;
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 0;
    DataDirection direction = DataDirection::None;
    uint32_t length = 0;
    const uint8_t* dataOut = nullptr; // Out: valid only during execute(); the bus copies it
    uint8_t senseLength = 0;          // sense bytes wanted on CHECK CONDITION
    // In: the buffer's bytes before the command (valid only during execute()). A bus that cannot
    // tell how much the target sent starts from them, so bytes not sent stay as they were.
    const uint8_t* dataInPrefill = nullptr;
    uint32_t timeoutMs = 0; // the transport's own limit; 0: its default
};

struct BusCompletion {
    uint8_t hostStatus = host_status::Ok;
    uint8_t targetStatus = target_status::Good;
    std::array<uint8_t, 64> sense{};
    uint8_t senseLength = 0;         // valid sense bytes (on CHECK CONDITION)
    uint32_t residual = 0;           // bytes not moved
    bool residualKnown = true;       // false: the driver's count cannot be trusted (a trace says "?")
    int64_t durationUs = 0;          // what the command took
    const uint8_t* dataIn = nullptr; // In: valid only during the callback
    uint32_t dataInLength = 0;
};

struct AdapterInfo {
    std::string identifier; // at most 16 characters, shown by host adapter inquiries
    uint8_t hostId = 7;     // the adapter's own SCSI ID
};

class ScsiBus {
  public:
    using Done = std::function<void(const BusCompletion&)>;
    using ResetDone = std::function<void(uint8_t hostStatus)>;

    virtual ~ScsiBus() = default;
    virtual std::vector<AdapterInfo> adapters() = 0;
    // Returns at once; done is called exactly once, later or before returning.
    virtual void execute(const BusRequest& request, Done done) = 0;
    virtual void reset(uint8_t adapter, uint8_t target, ResetDone done) = 0;
    // The peripheral device type of a target (0 disk, 5 CD device, ...) where the bus knows it
    // without sending a command; it decides what some opcodes mean.
    virtual int deviceType(uint8_t /*adapter*/, uint8_t /*target*/, uint8_t /*lun*/) { return kUnknownDeviceType; }
};

} // namespace platform
