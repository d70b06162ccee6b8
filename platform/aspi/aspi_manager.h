#pragma once
// The ASPI-style manager. Its entry takes the far address of a request block and reads it by the
// byte layout of the DOS interface:
//   0 command (00h inquiry, 02h execute, 04h reset)  1 status (written last)  2 adapter  3 flags
//   8 target (inquiry: number of adapters)  9 LUN  10 data length (4)  14 sense allocation length
//   15 data buffer (offset, segment)  23 CDB length  24 host status  25 target status
//   26 adapter identifier (inquiry, 16)  30 execute: the bytes moved (4, in the manager's
//   workspace: what the target gave or took in the request's direction)
//   64 CDB, then the sense bytes on CHECK CONDITION
// It returns at once; the request completes later (SG worker or the clock's scheduler), when the
// manager writes host status, target status, sense and, last, the status byte (atomic store).
// Status: 01h done, 04h done with error, 80h invalid request, 81h invalid adapter, 82h no device.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/bus/scsi_bus.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"

namespace platform {

namespace srb_status {
inline constexpr uint8_t Pending = 0x00, Done = 0x01, Aborted = 0x02, DoneWithError = 0x04,
                         InvalidRequest = 0x80, InvalidAdapter = 0x81, NoDevice = 0x82;
}

// Byte offsets of the request blocks.
namespace srb {
inline constexpr size_t Command = 0, Status = 1, Adapter = 2, Flags = 3, Target = 8, Lun = 9, DataLength = 10,
                        SenseLength = 14, DataBuffer = 15, CdbLength = 23, HostStatus = 24, TargetStatus = 25,
                        Moved = 30, Cdb = 64;
// Host adapter inquiry (00h).
inline constexpr size_t AdapterCount = 8, AdapterHostId = 9, ManagerId = 10, AdapterId = 26, InquirySize = 42;
// Reset (04h): everything up to the target status.
inline constexpr size_t ResetSize = 26;
inline constexpr uint8_t CmdInquiry = 0x00, CmdExecute = 0x02, CmdReset = 0x04;
inline constexpr uint8_t FlagPost = 0x01, FlagLink = 0x02, FlagIn = 0x08, FlagOut = 0x10, FlagNoData = 0x18;
} // namespace srb

// The CAM register call on interrupt 11h.
namespace cam {
inline constexpr uint8_t Interrupt = 0x11;
inline constexpr uint8_t Execute = 0xFF, Reset = 0xFD;
inline constexpr uint16_t Marker = 0x6A6A;
// AX with carry set, for failures that are not a target status.
inline constexpr uint16_t NoAdapter = 0xFA00;   // no bus behind the call
inline constexpr uint16_t TimedOut = 0xFB00;    // the manager's time limit ran out
inline constexpr uint16_t BusPhase = 0xFC00;    // unexpected bus free, phase sequence failure
inline constexpr uint16_t BadRequest = 0xFD00;  // marker, function, CDB length or a buffer wrong
inline constexpr uint16_t HostFailure = 0xFE00; // any other host adapter failure
inline constexpr uint16_t NoSelection = 0xFF00; // selection time-out
} // namespace cam

// Data direction of an opcode when the request leaves it to the command (flags 00h), by the
// target's peripheral device type (INQUIRY byte 0; kUnknownDeviceType: taken as a CD device).
// Opcodes nobody told us about move their data in, never out.
DataDirection directionOfOpcode(uint8_t opcode, int deviceType = kUnknownDeviceType);
// The same for a whole CDB: SEND DIAGNOSTIC with the self-test bit moves no data; a disk's ATA
// pass-through and variable-length commands say it in their fields.
DataDirection directionOfCdb(const uint8_t* cdb, uint8_t length, int deviceType = kUnknownDeviceType);
// The same where the table knows the command; nothing for an opcode it has no entry for (a vendor
// command of another device), whose direction only the one who sends it can know.
std::optional<DataDirection> knownDirectionOfCdb(const uint8_t* cdb, uint8_t length,
                                                 int deviceType = kUnknownDeviceType);

// The status byte of a request block as a polling loop must read it: afresh, with acquire order,
// so the bytes the manager wrote before it are seen too.
inline uint8_t readSrbStatus(const uint8_t* block) {
    return __atomic_load_n(block + srb::Status, __ATOMIC_ACQUIRE);
}

// How a request ended for the program, for a command trace.
struct RequestEnd {
    uint8_t adapter = 0, target = 0, lun = 0;
    int srbStatus = -1;     // the status byte written; -1 for the CAM register call
    uint8_t hostStatus = 0; // as the program got it
    bool timeLimit = false; // ended by the manager's time limit
};

class AspiManager {
  public:
    AspiManager(Dos& dos, ScsiBus& bus, Clock& clock);
    ~AspiManager();
    AspiManager(const AspiManager&) = delete;
    AspiManager& operator=(const AspiManager&) = delete;

    // Installs SCSIMGR$ (its IOCTL read gives the entry address) and the CAM register call on
    // interrupt 11h.
    void install();
    FarPtr entry() const { return entry_; }
    // The entry itself: interprets the request block at srb.
    void post(FarPtr srb);
    // The CAM-style register call (function FFh execute, FDh reset). Returns when the request has
    // ended (idling the clock meanwhile). The reset call names no target: it resets the target of
    // the last execute call.
    void camCall(Registers& regs);

    // Time limit of one request; default long enough for a firmware commit.
    void setTimeLimitMs(uint32_t ms) { timeLimitMs_ = ms; }
    uint32_t timeLimitMs() const { return timeLimitMs_; }
    // Told of every request's end, on the thread that ends it, before its status is written
    // (inside the bus's completion unless the time limit ended it).
    void setEndObserver(std::function<void(const RequestEnd&)> observer) { endObserver_ = std::move(observer); }
    // Called for a request the manager answers itself, without the bus (the CAM call's REQUEST
    // SENSE from the sense kept of the CHECK CONDITION before it): the request, the data given.
    using LocalAnswer = std::function<void(const BusRequest& request, const uint8_t* data, uint32_t moved)>;
    void setLocalAnswerObserver(LocalAnswer observer) { localObserver_ = std::move(observer); }
    // Number of requests posted (start-up activity of the key script watchdog, benchmarks).
    uint64_t requestsPosted() const { return posted_; }

  private:
    struct Pending;
    struct Shared;
    void execute(uint8_t* block);
    void reset(uint8_t* block);
    void inquiry(uint8_t* block);
    void sendExecute(Pending& pending, const BusRequest& request);
    void sendReset(Pending& pending, uint8_t adapter, uint8_t target);
    void limit(Pending& pending);
    static void complete(Pending& pending, const BusCompletion& completion, bool byTimeLimit = false);
    void camExecute(Registers& regs);
    void camReset(Registers& regs);
    uint16_t camWait(Pending& pending);
    Dos& dos_;
    ScsiBus& bus_;
    Clock& clock_;
    Shared* shared_; // its own reference; the bus's completions hold theirs
    // The last memory a far address resolved to, while the program's mappings stay as they were:
    // the same block and buffer are posted command after command.
    struct Resolved {
        FarPtr address = 0;
        size_t length = 0;
        uint8_t* at = nullptr;
        size_t available = 0;
        uint64_t generation = 0;
    };
    uint8_t* resolve(Resolved& last, FarPtr address, size_t length, size_t& available);
    Resolved lastBlock_, lastData_;
    FarPtr entry_ = 0;
    uint32_t timeLimitMs_ = 60000;
    uint64_t posted_ = 0;
    std::function<void(const RequestEnd&)> endObserver_;
    LocalAnswer localObserver_;
    uint8_t adapterCount_ = 0; // read at start, refreshed by every host adapter inquiry
    // CAM: the sense of the last CHECK CONDITION per target, for the REQUEST SENSE that follows.
    struct SavedSense {
        bool valid = false;
        uint8_t length = 0;
        std::array<uint8_t, 64> bytes{};
    };
    std::array<SavedSense, 8> camSense_{};
    uint8_t camLastTarget_ = 0;
};

} // namespace platform
