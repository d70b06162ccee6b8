#pragma once
// The ASPI-style manager. Its entry takes the far address of a request block and reads it by the
// byte layout of the DOS interface:
//   0 command (00h inquiry, 02h execute, 04h reset)  1 status (written last)  2 adapter  3 flags
//   8 target (inquiry: number of adapters)  9 LUN  10 data length (4)  14 sense allocation length
//   15 data buffer (offset, segment)  23 CDB length  24 host status  25 target status
//   26 adapter identifier (inquiry, 16)  64 CDB, then the sense bytes on CHECK CONDITION
// It returns at once; the request completes later (SG worker or the clock's scheduler), when the
// manager writes host status, target status, sense and, last, the status byte (atomic store).
// Status: 01h done, 04h done with error, 80h invalid request, 81h invalid adapter, 82h no device.
#include <cstdint>
#include <memory>

#include "platform/bus/scsi_bus.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"

namespace platform {

namespace srb_status {
inline constexpr uint8_t Pending = 0x00, Done = 0x01, Aborted = 0x02, DoneWithError = 0x04,
                         InvalidRequest = 0x80, InvalidAdapter = 0x81, NoDevice = 0x82;
}

// Data direction of an opcode when the request leaves it to the command (flags 00h). Opcodes
// nobody told us about move their data in, never out.
DataDirection directionOfOpcode(uint8_t opcode);

class AspiManager {
public:
    AspiManager(Dos& dos, ScsiBus& bus, Clock& clock);
    ~AspiManager();

    // Installs SCSIMGR$ (its IOCTL read gives the entry address) and the CAM register call on
    // interrupt 11h.
    void install();
    FarPtr entry() const { return entry_; }
    // The entry itself: interprets the request block at srb.
    void post(FarPtr srb);
    // The CAM-style register call (function FFh execute, FDh reset).
    void camCall(Registers& regs);

    // Time limit of one request; default long enough for a firmware commit.
    void setTimeLimitMs(uint32_t ms) { timeLimitMs_ = ms; }
    uint32_t timeLimitMs() const { return timeLimitMs_; }
    // Number of requests posted (start-up activity of the key script watchdog, benchmarks).
    uint64_t requestsPosted() const { return posted_; }

private:
    struct Pending;
    Dos& dos_;
    ScsiBus& bus_;
    Clock& clock_;
    FarPtr entry_ = 0;
    uint32_t timeLimitMs_ = 60000;
    uint64_t posted_ = 0;
};

} // namespace platform
