#pragma once
// The workbench's transport: one CDB to the current target over the ASPI manager (the ExecSrb
// request block, polled) or over the CAM driver (register call on interrupt 11h), folded into one
// 16-bit result code; and the small services around it (manager opening, device reset, adapter
// inquiry).
#include <cstdint>

#include "workbench/xcdb.h"

namespace xcdb {

// Result codes beside the target's status byte (0001h-00FFh).
namespace result {
inline constexpr uint16_t Good = 0x0000;
inline constexpr uint16_t SelectionTimeOut = 0xFF00;
inline constexpr uint16_t RequestFailure = 0xFE00;
inline constexpr uint16_t BusPhaseFailure = 0xFC00;
// Only from the CAM driver; treated like the two above.
inline constexpr uint16_t CamFailureFA = 0xFA00, CamFailureFB = 0xFB00, CamFailureFD = 0xFD00;
} // namespace result

inline constexpr uint16_t kDataIn = 0;  // direction: target to host
inline constexpr uint16_t kDataOut = 1; // any value but 0
inline constexpr uint8_t kSenseLength = 26;
inline constexpr uint8_t kCamInterrupt = 0x11;
inline constexpr uint16_t kCamMarker = 0x6A6A;

// ExecSrb byte offsets (published ASPI layout, little-endian fields).
namespace srb {
inline constexpr int Command = 0x00, Status = 0x01, Adapter = 0x02, Flags = 0x03, Target = 0x08, Lun = 0x09,
                     DataLength = 0x0A, SenseLength = 0x0E, DataPointer = 0x0F, CdbLength = 0x17,
                     HostStatus = 0x18, TargetStatus = 0x19, AdapterCount = 0x08, AdapterId = 0x1A,
                     Moved = 0x1E, Cdb = 0x40;
inline constexpr int ResetBlock = 0x00, InquiryBlock = 0x40; // inside TransportState::ControlSrbs
} // namespace srb

// How many CDB bytes a length names in an entry, which holds at most kMaxCdbBytes.
constexpr int CdbBytesOf(int16_t cdbLength) {
    return cdbLength < 0 ? 0 : (cdbLength > kMaxCdbBytes ? kMaxCdbBytes : cdbLength);
}

// Opens SCSIMGR$ and reads the manager's entry. 1 ready, 0 failed (message on standard error).
// With CAM nothing is opened and 1 is returned.
int OpenAspiManager(Xcdb& x);

// The way the opcode table says a CDB's data go on `target`: kDataIn, kDataOut, kNoData, or
// kDirectionUnknown for an opcode it has no entry for.
inline constexpr int kNoData = -1, kDirectionUnknown = -2;
int TableDirection(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength);

// Sends `cdb` to `target` with `data` of `length` bytes; direction 0 Data In, any other Data Out.
// Over ASPI the direction chosen goes in the request flags (08h in, 10h out) only for an opcode
// the table does not know (a vendor command, whose direction nobody else could know): a Linux host
// must know it before the command. A command the table knows goes with flags 00h, its own way.
// Blocks until the request has ended.
uint16_t ExecuteCdb(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength, uint8_t* data,
                    uint32_t length, uint16_t direction);

// The ASPI and CAM halves, for callers that know which one they want.
uint16_t ExecuteCdbAspi(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength, uint8_t* data,
                        uint32_t length, uint16_t direction);
uint16_t ExecuteCdbCam(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength, uint8_t* data,
                       uint32_t length, uint16_t direction);

// True when the last ASPI request ended with host status 12h (data over-run or under-run) and moved
// nothing in the direction it was sent with: the direction given may be the wrong one. The manager
// notes the bytes moved in its workspace of the request block.
bool NothingMovedOverAspi(const Xcdb& x);

// The outcome of a finished ExecSrb as a result code.
uint16_t MapAspiResult(uint8_t status, uint8_t hostStatus, uint8_t targetStatus);
// The outcome of a CAM call as a result code.
uint16_t MapCamResult(const platform::Registers& regs);

// Device reset of `target` (CAM: the driver's reset, the target is not passed). The outcome is not
// examined; returns 0.
uint16_t ResetTarget(Xcdb& x, uint8_t target);

// Host adapter inquiry of adapter `adapter`: the number of host adapters, and the adapter's
// 16-character identifier copied to `name` (16 bytes, not terminated). CAM posts nothing: 0 and
// zeros.
uint8_t InquireAdapter(Xcdb& x, uint8_t adapter, char* name);

} // namespace xcdb
