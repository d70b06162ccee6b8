#pragma once
// ADAPTEC: the updaters' only path to the host adapter. A CDB, a buffer and a length go in, one
// 16-bit result code comes out. Requests are ASPI request blocks laid out byte by byte and posted to
// the SCSIMGR$ manager, which is located afresh on every request.
//
// Result codes: 0000h-00FFh the target's status byte, FF00h unit not detected, FC00h bus phase
// failure, FE00h any other failure, FFFFh manager not reachable.
#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/dos/dos.h"

namespace scsi_lib {

inline constexpr uint16_t kUnitNotDetected = 0xFF00;
inline constexpr uint16_t kBusPhaseFailure = 0xFC00;
inline constexpr uint16_t kRequestFailure = 0xFE00;
inline constexpr uint16_t kManagerUnreachable = 0xFFFF;

// Sense bytes the manager returns behind the CDB on CHECK CONDITION.
inline constexpr uint8_t kSenseLength = 23;
inline constexpr uint8_t kMaxCdbLength = 12;

// Execute SCSI I/O request block (command 02h), 99 bytes. Multi-byte fields least significant
// byte first, as the manager reads them.
struct ASPIIO {
    uint8_t com_code;       // 0
    uint8_t status;         // 1: written by the manager only
    uint8_t ha_num;         // 2
    uint8_t flags;          // 3
    uint8_t rsv1[4];        // 4
    uint8_t tgt_id;         // 8
    uint8_t tgt_lun;        // 9
    uint8_t data_len_lo[2]; // 10
    uint8_t data_len_up[2]; // 12
    uint8_t sens_len;       // 14
    uint8_t buf_off_lo;     // 15
    uint8_t buf_off_hi;
    uint8_t buf_seg_lo;
    uint8_t buf_seg_hi;
    uint8_t link_off_lo; // 19
    uint8_t link_off_hi;
    uint8_t link_seg_lo;
    uint8_t link_seg_hi;
    uint8_t cdb_len;     // 23
    uint8_t ha_status;   // 24
    uint8_t tgt_status;  // 25
    uint8_t post_off_lo; // 26
    uint8_t post_off_hi;
    uint8_t post_seg_lo;
    uint8_t post_seg_hi;
    uint8_t rev2[34]; // 30: the manager's workspace
    uint8_t cdb[35];  // 64: the CDB, then the sense bytes
};
static_assert(sizeof(ASPIIO) == 99);

// Reset SCSI Device request block (command 04h), 64 bytes.
struct ASPI_RESET {
    uint8_t command_code;       // 0
    uint8_t status;             // 1
    uint8_t ha_number;          // 2
    uint8_t req_flag;           // 3
    uint8_t exp_reserved[4];    // 4
    uint8_t tid;                // 8
    uint8_t lun;                // 9
    uint8_t reserved[14];       // 10
    uint8_t ha_stat;            // 24
    uint8_t target_stat;        // 25
    uint8_t post_rtn_adr[4];    // 26
    uint8_t rsvd_aspi_work[34]; // 30
};
static_assert(sizeof(ASPI_RESET) == 64);

class Adaptec {
  public:
    Adaptec(platform::Dos& dos, platform::Clock& clock);
    ~Adaptec();
    Adaptec(const Adaptec&) = delete;
    Adaptec& operator=(const Adaptec&) = delete;

    // One request on host adapter 0, LUN 0. `direct` is accepted for the callers' sake only: with
    // data the command decides the direction.
    uint16_t scsi(uint8_t id, const uint8_t* cmd, uint16_t cmdlen, uint8_t* data, uint32_t datalen,
                  int16_t direct);
    // 23 sense bytes into buf: those of the last CHECK CONDITION on this target when the block still
    // holds them, else REQUEST SENSE, up to 11 attempts.
    uint16_t req_sense(uint8_t id, uint8_t* buf);
    // 1 when the manager's entry was fetched into aspi_entry, else 0.
    int InitSCSI();
    // Resets the target through aspi_entry; always 0.
    int ResetSCSI(uint8_t id);

    // The module's request blocks and the entry InitSCSI found; they keep the last request.
    ASPIIO aspi_srb{};
    ASPI_RESET srb{};
    platform::FarPtr aspi_entry = 0;

  private:
    bool locateManager(platform::FarPtr& entry);
    void waitUntilDone(uint8_t& status);
    platform::Dos& dos_;
    platform::Clock& clock_;
    platform::FarPtr srbFar_ = 0;
    platform::FarPtr resetFar_ = 0;
};

} // namespace scsi_lib
