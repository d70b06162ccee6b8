#pragma once
// The one request block of atpZ47 and its ASPI transport: stage a CDB, post it through the
// manager's entry (SCSIMGR$), poll the status byte, map the outcome to the 16-bit result code,
// report failures in the message window; plus the two millisecond stopwatches.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "atp/screen/screen.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"

namespace atp {

inline constexpr uint16_t SelectionTimeOut = 0xFF00;
inline constexpr uint16_t BusPhaseFailure = 0xFC00;
inline constexpr uint16_t RequestFailure = 0xFE00;
inline constexpr uint16_t CheckConditionResult = 0x0082; // result after CHECK CONDITION
inline constexpr int kSenseLength = 26;
inline constexpr int kMaxCdbLength = 12;

struct ScsiRequest {
    uint8_t initiatorId = 7; // shown only, never sent
    uint8_t targetId = 6;
    std::array<uint8_t, kMaxCdbLength> cdb{};
    uint8_t cdbLength = 0;
    uint8_t* buffer = nullptr;
    uint32_t transferLength = 0; // 0: no data phase
    uint16_t result = 0;         // 0x80 added after CHECK CONDITION
    uint8_t hostStatus = 0;
    uint8_t targetStatus = 0;
    uint8_t senseKey = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    uint32_t information = 0;
    std::array<uint8_t, 8> senseBytes{};
};

// Byte offsets of the manager's request records.
namespace srb {
inline constexpr int Command = 0, Status = 1, Adapter = 2, Flags = 3, Target = 8, Lun = 9, DataLength = 10,
                     SenseAllocation = 14, DataBuffer = 15, CdbLength = 23, HostStatus = 24,
                     TargetStatus = 25, Cdb = 64;
inline constexpr int ExecuteSize = 64 + kMaxCdbLength + kSenseLength + 2; // room for the longest CDB
inline constexpr int ResetSize = 64;
inline constexpr uint8_t NoDataFlags = 0x18;
} // namespace srb

// The result code of one finished request record (status, host status, target status).
uint16_t MapSrbResult(uint8_t status, uint8_t hostStatus, uint8_t targetStatus);

class Drive {
  public:
    Drive(platform::Dos& dos, platform::Clock& clock, Screen& screen);
    ~Drive();
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    ScsiRequest Request;
    int16_t CommandTimeMs = 0;

    // 0, or -1 (open), -2 (IOCTL read), -3 (close) with the message on standard output.
    int OpenAspi(uint8_t initiatorId, uint8_t targetId);
    void StageRequest(const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint16_t transferLength);
    int ExecuteRequest(ScsiRequest& request); // always 0; judge by request.result
    int ExecuteRequest() { return ExecuteRequest(Request); }
    uint16_t RunRequest(ScsiRequest& request);
    uint16_t PostSrb(uint8_t target, const uint8_t* cdb, int cdbLength, uint8_t* buffer,
                     uint32_t transferLength);
    uint16_t RequestSense(uint8_t target, uint8_t* buffer); // buffer of at least 26 bytes
    int ResetDevice(uint8_t target);
    void ShowSenseKey();

    // Selector 0 starts and gives 0, 1 gives the milliseconds since the start, else -1.
    int32_t CommandStopwatch(int selector);
    int16_t DelayStopwatch(int selector);
    int16_t DelayMs(int16_t ms);

    // Where the messages of OpenAspi go (standard output unless set).
    void setOutput(std::function<void(const std::string&)> output) { output_ = std::move(output); }

    // The request record as the manager last left it (tests look at its bytes).
    const uint8_t* executeRecord() const { return execRecord_.data(); }
    const uint8_t* resetRecord() const { return resetRecord_.data(); }
    platform::FarPtr entry() const { return entry_; }
    platform::Clock& clock() { return clock_; }

  private:
    uint8_t waitForStatus(const uint8_t* statusByte);
    void print(const std::string& text);
    std::function<void(const std::string&)> output_;
    platform::Dos& dos_;
    platform::Clock& clock_;
    Screen& screen_;
    alignas(16) std::array<uint8_t, srb::ExecuteSize> execRecord_{};
    alignas(16) std::array<uint8_t, srb::ResetSize> resetRecord_{};
    alignas(4) std::array<uint8_t, 4> entryBytes_{};
    platform::FarPtr entry_ = 0;
    platform::TimeOfDay commandStart_{};
    platform::TimeOfDay delayStart_{};
};

} // namespace atp
