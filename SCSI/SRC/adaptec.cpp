#include "SCSI/SRC/adaptec.h"

#include <atomic>
#include <cstring>

namespace scsi_lib {

namespace {

constexpr const char* kManagerDevice = "SCSIMGR$";
constexpr uint8_t kExecuteIo = 0x02;
constexpr uint8_t kResetDevice = 0x04;
constexpr uint8_t kNoDataFlags = 0x18;
constexpr int kSenseAttempts = 11;

// SRB status and host adapter status to the result code.
uint16_t resultCode(uint8_t status, uint8_t haStatus, uint8_t tgtStatus) {
    if (status == 0x82) return kUnitNotDetected;
    // 04h passes as well as 01h, because a CHECK CONDITION can end that way: 04h with adapter
    // status 00h and target status 02h gives 0002h.
    if (status != 0x01 && status != 0x04) return kRequestFailure;
    switch (haStatus) {
    case 0x00:
    case 0x12: // over-run or under-run: what the target said still counts
        return tgtStatus;
    case 0x11:
        return kUnitNotDetected;
    case 0x13:
    case 0x14:
        return kBusPhaseFailure;
    default:
        return kRequestFailure;
    }
}

// The acquire load keeps later reads of the block's other result fields from moving ahead of the
// status read.
uint8_t statusByte(uint8_t& status) {
    return std::atomic_ref<uint8_t>(status).load(std::memory_order_acquire);
}

} // namespace

Adaptec::Adaptec(platform::Dos& dos, platform::Clock& clock) : dos_(dos), clock_(clock) {
    aspi_srb.com_code = kExecuteIo;
    // FFh is neither pending nor completed, so req_sense on a block that has carried no request
    // goes straight to REQUEST SENSE.
    aspi_srb.status = 0xFF;
    srbFar_ = dos_.farMemory().map(&aspi_srb, sizeof aspi_srb);
    resetFar_ = dos_.farMemory().map(&srb, sizeof srb);
}

Adaptec::~Adaptec() {
    dos_.farMemory().unmap(&aspi_srb);
    dos_.farMemory().unmap(&srb);
}

// Open SCSIMGR$, read the 4-byte entry (offset, then segment) with an IOCTL read, close it.
bool Adaptec::locateManager(platform::FarPtr& entry) {
    int handle = -1;
    if (dos_.open(kManagerDevice, platform::OpenMode::Read, handle) != 0) return false;
    uint8_t raw[4] = {};
    uint32_t done = 0;
    bool ok = dos_.ioctlRead(handle, raw, sizeof raw, done) == 0 && done == sizeof raw;
    if (dos_.close(handle) != 0) ok = false;
    if (!ok) return false;
    // Bytes 34h 12h 00h C8h give segment C800h, offset 1234h. On failure entry keeps its old
    // value.
    entry = platform::makeFar(uint16_t(raw[2] | raw[3] << 8), uint16_t(raw[0] | raw[1] << 8));
    return true;
}

// The manager writes the status byte last, from wherever the request completes; read it afresh on
// every pass and let the platform move on meanwhile; nothing else ends the wait, so the virtual
// clock may go straight to the next thing that happens.
void Adaptec::waitUntilDone(uint8_t& status) {
    while (statusByte(status) == 0)
        clock_.IdleUntilEvent();
}

uint16_t Adaptec::scsi(uint8_t id, const uint8_t* cmd, uint16_t cmdlen, uint8_t* data, uint32_t datalen,
                       int16_t /*direct*/) {
    platform::FarPtr entry = 0;
    if (!locateManager(entry)) return kManagerUnreachable;
    // The CDB and the sense bytes share the 35-byte area behind offset 64.
    if (cmdlen > kMaxCdbLength) return kRequestFailure;

    platform::FarMemory& far = dos_.farMemory();
    platform::FarPtr dataFar = 0;
    bool temporary = false;
    if (data != nullptr) {
        dataFar = far.farAddress(data);
        if (dataFar == 0) {
            // A buffer without a far address is mapped for this call alone. Length 0 still maps
            // one byte, so that the mapping is not empty.
            dataFar = far.map(data, datalen == 0 ? 1 : datalen);
            temporary = true;
        } else if (datalen != 0 && far.resolve(dataFar, datalen) == nullptr) {
            far.map(data, datalen); // grows the caller's mapping when data is its start
            dataFar = far.farAddress(data);
        }
    }

    aspi_srb.com_code = kExecuteIo;
    aspi_srb.ha_num = 0;
    aspi_srb.flags = datalen == 0 ? kNoDataFlags : 0x00;
    aspi_srb.tgt_id = id;
    aspi_srb.tgt_lun = 0;
    // Length 00012345h is stored as 45h 23h, then 01h 00h.
    aspi_srb.data_len_lo[0] = uint8_t(datalen);
    aspi_srb.data_len_lo[1] = uint8_t(datalen >> 8);
    aspi_srb.data_len_up[0] = uint8_t(datalen >> 16);
    aspi_srb.data_len_up[1] = uint8_t(datalen >> 24);
    aspi_srb.sens_len = kSenseLength;
    aspi_srb.buf_off_lo = uint8_t(platform::farOffset(dataFar));
    aspi_srb.buf_off_hi = uint8_t(platform::farOffset(dataFar) >> 8);
    aspi_srb.buf_seg_lo = uint8_t(platform::farSegment(dataFar));
    aspi_srb.buf_seg_hi = uint8_t(platform::farSegment(dataFar) >> 8);
    aspi_srb.cdb_len = uint8_t(cmdlen);
    if (cmdlen != 0) std::memcpy(aspi_srb.cdb, cmd, cmdlen);

    uint16_t code = kManagerUnreachable;
    // An entry with nothing behind it never completes a request.
    if (dos_.callFar(entry, srbFar_)) {
        waitUntilDone(aspi_srb.status);
        code = resultCode(statusByte(aspi_srb.status), aspi_srb.ha_status, aspi_srb.tgt_status);
    }
    // The mapping has to last until the wait is over, since the manager works on the buffer until
    // then.
    if (temporary) far.unmap(data);
    return code;
}

uint16_t Adaptec::req_sense(uint8_t id, uint8_t* buf) {
    const uint8_t status = statusByte(aspi_srb.status);
    const bool done = status == 0x01 || status == 0x04;
    const bool delivered = aspi_srb.ha_status == 0x00 || aspi_srb.ha_status == 0x12;
    // The kept sense bytes count only if the last request went to this target, completed and ended
    // in CHECK CONDITION. They start right behind the CDB, so a 6-byte command has them at cdb[6];
    // the length test keeps the copy inside the block, as 12 + 23 = 35.
    if (aspi_srb.tgt_id == id && done && delivered && aspi_srb.tgt_status == 0x02 &&
        aspi_srb.cdb_len <= kMaxCdbLength) {
        std::memcpy(buf, aspi_srb.cdb + aspi_srb.cdb_len, kSenseLength);
        return 0;
    }
    static constexpr uint8_t kRequestSense[6] = {0x03, 0x00, 0x00, 0x00, 0xFF, 0x00};
    uint16_t code = 0;
    // Each attempt overwrites aspi_srb, and after the last one its result code is returned.
    for (int attempt = 0; attempt < kSenseAttempts; ++attempt) {
        code = scsi(id, kRequestSense, sizeof kRequestSense, buf, kSenseLength, 0);
        if (code == 0) return 0;
    }
    return code;
}

int Adaptec::InitSCSI() {
    platform::FarPtr entry = 0;
    if (!locateManager(entry)) return 0;
    aspi_entry = entry;
    return 1;
}

// The reset has its own block, so sense bytes held in aspi_srb survive it.
int Adaptec::ResetSCSI(uint8_t id) {
    srb.command_code = kResetDevice;
    srb.tid = id;
    srb.lun = 0;
    if (dos_.callFar(aspi_entry, resetFar_)) waitUntilDone(srb.status);
    return 0;
}

} // namespace scsi_lib
