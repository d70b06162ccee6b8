// Posting request records to the manager and waiting for their status byte.
#include <atomic>
#include <cstring>

#include "atp/drive/request.h"

namespace atp {

namespace {
constexpr uint8_t kExecuteCommand = 2, kResetCommand = 4, kSenseAllocation = kSenseLength;
constexpr uint8_t kStatusDone = 0x01, kStatusDoneWithError = 0x04, kStatusNoDevice = 0x82;
constexpr uint8_t kHostOk = 0x00, kHostOverUnderrun = 0x12, kHostSelectionTimeout = 0x11, kHostBusFree = 0x13,
                  kHostPhaseFailure = 0x14;

void putLe32(uint8_t* at, uint32_t value) {
    // Lowest byte first, one at a time, so neither the host's byte order nor the alignment
    // matters: 0x00012345 is stored as 45 23 01 00.
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// The manager writes the status byte from outside the program's flow (last, after the other
// fields); every pass reads it afresh.
uint8_t loadStatus(const uint8_t* statusByte) {
    // The acquire load keeps the later reads of host and target status from moving ahead of it, so
    // they see what was written before the status byte.
    return std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(statusByte)).load(std::memory_order_acquire);
}
} // namespace

// Folds three status bytes into one code. The target's own status counts only if the host side
// went through; an overrun or underrun passes as well, so status 0x04 with host 0x12 and target
// 0x00 gives 0.
uint16_t MapSrbResult(uint8_t status, uint8_t hostStatus, uint8_t targetStatus) {
    if (status == kStatusDone || status == kStatusDoneWithError) {
        if (hostStatus == kHostOk || hostStatus == kHostOverUnderrun) return targetStatus;
        if (hostStatus == kHostSelectionTimeout) return SelectionTimeOut;
        if (hostStatus == kHostBusFree || hostStatus == kHostPhaseFailure) return BusPhaseFailure;
        return RequestFailure;
    }
    if (status == kStatusNoDevice) return SelectionTimeOut;
    return RequestFailure;
}

// Only the manager's completion (or its time limit) ends the wait, and the wait reads no clock: the
// virtual clock may go straight to the next thing that happens.
uint8_t Drive::waitForStatus(const uint8_t* statusByte) {
    uint8_t status;
    while ((status = loadStatus(statusByte)) == 0)
        clock_.IdleUntilEvent();
    return status;
}

uint16_t Drive::PostSrb(uint8_t target, const uint8_t* cdb, int cdbLength, uint8_t* buffer,
                        uint32_t transferLength) {
    if (cdbLength < 0) cdbLength = 0;
    // Keeps the copy into the record within kMaxCdbLength.
    if (cdbLength > kMaxCdbLength) cdbLength = kMaxCdbLength;
    platform::FarMemory& far = dos_.farMemory();
    // A buffer of the program's own is mapped once; an item's local buffer only for this request.
    platform::FarPtr bufferFar = 0;
    bool mappedHere = false;
    if (buffer != nullptr) {
        bufferFar = far.farAddress(buffer);
        // Address 0 means not mapped yet. Without data nothing is mapped and the record carries
        // address 0.
        if (bufferFar == 0 && transferLength > 0) {
            bufferFar = far.map(buffer, transferLength);
            mappedHere = true;
        }
    }
    // The same record serves every command, so its status fields are valid only until the next
    // PostSrb.
    uint8_t* r = execRecord_.data();
    r[srb::Command] = kExecuteCommand;
    r[srb::Adapter] = 0;
    r[srb::Flags] = transferLength == 0 ? srb::NoDataFlags : 0;
    r[srb::Target] = target;
    r[srb::Lun] = 0;
    putLe32(r + srb::DataLength, transferLength);
    r[srb::SenseAllocation] = kSenseAllocation;
    putLe32(r + srb::DataBuffer, bufferFar);
    r[srb::CdbLength] = uint8_t(cdbLength);
    std::memcpy(r + srb::Cdb, cdb, size_t(cdbLength));

    uint16_t code;
    if (!dos_.callFar(entry_, far.farAddress(r))) {
        // Nothing answers at the entry: the status byte would never change.
        CommandStopwatch(0);
        // The stopwatch runs on this path too, so CommandTimeMs does not keep the time of an
        // earlier command.
        CommandTimeMs = int16_t(CommandStopwatch(1));
        code = RequestFailure;
    } else {
        CommandStopwatch(0);
        uint8_t status = waitForStatus(r + srb::Status);
        CommandTimeMs = int16_t(CommandStopwatch(1));
        code = MapSrbResult(status, r[srb::HostStatus], r[srb::TargetStatus]);
    }
    // Only after the wait, since the request may use the buffer until its status is set. A mapping
    // that already existed is left alone.
    if (mappedHere) far.unmap(buffer);
    return code;
}

uint16_t Drive::RequestSense(uint8_t target, uint8_t* buffer) {
    static constexpr uint8_t kRequestSense[6] = {0x03, 0x00, 0x00, 0x00, 0xFF, 0x00};
    // Goes through PostSrb and so replaces CommandTimeMs; read the failed command's time before
    // asking for sense data.
    return PostSrb(target, kRequestSense, 6, buffer, kSenseLength);
}

// Uses a record of its own, leaving the last command's record untouched. The result is 0 on every
// path, so it does not tell whether the reset was answered.
int Drive::ResetDevice(uint8_t target) {
    uint8_t* r = resetRecord_.data();
    r[srb::Command] = kResetCommand;
    r[srb::Target] = target;
    r[srb::Lun] = 0;
    if (!dos_.callFar(entry_, dos_.farMemory().farAddress(r))) return 0;
    int colour = 0;
    uint8_t status;
    while ((status = loadStatus(r + srb::Status)) == 0) {
        screen_.ShowStatusLine(FormatText("Wait Status :%d", status), colour);
        // Steps through colours 0 to 15 and starts again, so the line keeps changing while the
        // wait lasts.
        colour = colour >= 15 ? 0 : colour + 1;
        screen_.KeyWaiting();
        clock_.Idle();
    }
    return 0;
}

} // namespace atp
