#include "platform/bus/sg_transfer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <scsi/sg.h>

namespace platform {

namespace {

// Linux host statuses (DID_*) as the SG driver reports them.
namespace did {
constexpr uint16_t Ok = 0x00, NoConnect = 0x01, BusBusy = 0x02, TimeOut = 0x03, BadTarget = 0x04,
                   Abort = 0x05, Parity = 0x06, Error = 0x07, Reset = 0x08, BadIntr = 0x09,
                   TransportDisrupted = 0x0E, TransportFailfast = 0x0F;
}
// Linux driver statuses (low nibble of driver_status).
namespace drv {
constexpr uint16_t Ok = 0x00, Timeout = 0x06, Sense = 0x08, Mask = 0x0F;
}

struct HostRow {
    uint16_t linux;
    uint8_t aspi;
};
constexpr HostRow kHostTable[] = {
    {did::Ok, host_status::Ok},
    {did::NoConnect, host_status::SelectionTimeout},
    {did::BadTarget, host_status::SelectionTimeout},
    {did::TransportFailfast, host_status::SelectionTimeout},
    {did::BusBusy, host_status::UnexpectedBusFree},
    {did::Reset, host_status::UnexpectedBusFree},
    {did::TransportDisrupted, host_status::UnexpectedBusFree},
    {did::Parity, host_status::PhaseSequenceFailure},
    {did::BadIntr, host_status::PhaseSequenceFailure},
    {did::TimeOut, host_status::TimedOut},
    {did::Abort, host_status::Failure},
    {did::Error, host_status::Failure},
};

struct ErrnoRow {
    int error;
    uint8_t aspi;
};
constexpr ErrnoRow kErrnoTable[] = {
    {ENODEV, host_status::SelectionTimeout}, // the device went away
    {ENXIO, host_status::SelectionTimeout},
    {ETIMEDOUT, host_status::TimedOut},
};

// Where a Data In CDB keeps its allocation length: first byte, number of bytes (big-endian).
struct LengthField {
    uint8_t opcode;
    uint8_t offset;
    uint8_t size;
};
constexpr LengthField kCommonFields[] = {
    {0x03, 4, 1}, // REQUEST SENSE
    {0x12, 3, 2}, // INQUIRY
    {0x1A, 4, 1}, // MODE SENSE(6)
    {0x1C, 3, 2}, // RECEIVE DIAGNOSTIC RESULTS
    {0x23, 7, 2}, // READ FORMAT CAPACITIES
    {0x37, 7, 2}, // READ DEFECT DATA(10)
    {0x3C, 6, 3}, // READ BUFFER(10)
    {0x43, 7, 2}, // READ TOC/PMA/ATIP
    {0x46, 7, 2}, // GET CONFIGURATION
    {0x4A, 7, 2}, // GET EVENT STATUS NOTIFICATION
    {0x4D, 7, 2}, // LOG SENSE
    {0x5A, 7, 2}, // MODE SENSE(10)
    {0x5E, 7, 2}, // PERSISTENT RESERVE IN
    {0x84, 10, 4}, // RECEIVE COPY RESULTS
    {0x8C, 10, 4}, // READ ATTRIBUTE
    {0x9E, 10, 4}, // SERVICE ACTION IN(16)
    {0xA0, 6, 4},  // REPORT LUNS
    {0xAD, 8, 2},  // READ DISC STRUCTURE
    {0xB7, 6, 4},  // READ DEFECT DATA(12)
    {0xBD, 8, 2},  // MECHANISM STATUS
};
// Only on CD devices (other meanings, or Data Out, on a disk).
constexpr LengthField kMultimediaFields[] = {
    {0x42, 7, 2}, // READ SUB-CHANNEL
    {0x44, 7, 2}, // READ HEADER
    {0x51, 7, 2}, // READ DISC INFORMATION
    {0x52, 7, 2}, // READ TRACK INFORMATION
    {0x5C, 7, 2}, // READ BUFFER CAPACITY
    {0xA4, 8, 2}, // REPORT KEY
};
// Only on disks.
constexpr LengthField kBlockFields[] = {
    {0xA3, 6, 4}, // MAINTENANCE IN
};
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRequestSenseOpcode = 0x03;
constexpr uint32_t kReadCapacity10Bytes = 8;

// Where a block-count CDB keeps its count: opcode, offset, bytes (0 in a 6-byte CDB means 256).
constexpr LengthField kBlockCounts[] = {
    {0x08, 4, 1}, // READ(6)
    {0x0A, 4, 1}, // WRITE(6)
    {0x28, 7, 2}, // READ(10)
    {0x2A, 7, 2}, // WRITE(10)
    {0x2E, 7, 2}, // WRITE AND VERIFY(10)
    {0x88, 10, 4}, // READ(16)
    {0x8A, 10, 4}, // WRITE(16)
    {0x8E, 10, 4}, // WRITE AND VERIFY(16)
    {0xA8, 6, 4},  // READ(12)
    {0xAA, 6, 4},  // WRITE(12)
    {0xAE, 6, 4},  // WRITE AND VERIFY(12)
};
constexpr uint8_t kReadCd = 0xBE, kReadCdda = 0xD8;
constexpr uint32_t kCddaBytes = 2352, kCddaSubcodeBytes = 2448;

uint64_t bigEndian(const uint8_t* at, int size) {
    uint64_t value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | at[i];
    return value;
}

// The bytes of one sector READ CD returns: the main channel fields byte 9 selects for the expected
// sector type of byte 1, the C2 error bits, the sub-channel of byte 10. 0 where the layout depends
// on the disc (any sector type) or is not one the command set defines.
uint32_t readCdSectorBytes(const uint8_t* cdb) {
    const int type = (cdb[1] >> 2) & 0x07;
    const uint8_t fields = cdb[9];
    uint32_t bytes = 0;
    if (type == 1) { // CD-DA: the whole 2352 bytes are user data
        if (fields & 0xF8) bytes = kCddaBytes;
    } else if (type >= 2 && type <= 5) {
        // user data, EDC/ECC by type: Mode 1, Mode 2 formless, Mode 2 Form 1, Mode 2 Form 2
        static constexpr uint32_t kUser[] = {2048, 2336, 2048, 2324};
        static constexpr uint32_t kEdc[] = {288, 0, 280, 4};
        if (fields & 0x80) bytes += 12;                 // sync
        const int headers = (fields >> 5) & 0x03;       // 1 header, 2 sub-header, 3 both
        if (headers & 1) bytes += 4;
        if ((headers & 2) && type >= 4) bytes += 8;
        if (fields & 0x10) bytes += kUser[type - 2];
        if (fields & 0x08) bytes += kEdc[type - 2];
    } else {
        return 0;
    }
    if (bytes == 0) return 0;
    switch ((fields >> 1) & 0x03) { // C2 error information
    case 1: bytes += 294; break;
    case 2: bytes += 296; break;
    default: break;
    }
    switch (cdb[10] & 0x07) { // sub-channel
    case 1: case 4: bytes += 96; break;
    case 2: bytes += 16; break;
    default: break;
    }
    return bytes;
}

template <size_t N>
const LengthField* findField(const LengthField (&table)[N], uint8_t opcode) {
    for (const LengthField& f : table)
        if (f.opcode == opcode) return &f;
    return nullptr;
}

// Sense in fixed or descriptor format, of a current or a deferred error.
bool senseIsValid(const uint8_t* sense, uint8_t length) {
    if (!sense || length < 3) return false;
    const uint8_t code = sense[0] & 0x7F;
    return code >= 0x70 && code <= 0x73;
}

bool delivered(uint8_t host) {
    return host == host_status::Ok || host == host_status::DataOverUnderrun;
}

} // namespace

uint8_t sgHostStatus(int ioctlErrno, uint16_t linuxHost, uint16_t linuxDriver) {
    if (ioctlErrno != 0) {
        for (const ErrnoRow& row : kErrnoTable)
            if (row.error == ioctlErrno) return row.aspi;
        return host_status::Failure;
    }
    uint8_t aspi = host_status::Failure;
    for (const HostRow& row : kHostTable)
        if (row.linux == linuxHost) {
            aspi = row.aspi;
            break;
        }
    if (aspi != host_status::Ok) return aspi;
    switch (linuxDriver & drv::Mask) {
    case drv::Ok:
    case drv::Sense:
        return host_status::Ok;
    case drv::Timeout:
        return host_status::TimedOut;
    default:
        return host_status::Failure;
    }
}

std::optional<uint32_t> allocationLength(const uint8_t* cdb, uint8_t length, int deviceType) {
    if (length == 0) return std::nullopt;
    if (cdb[0] == kReadCapacity10) return kReadCapacity10Bytes;
    const LengthField* f = findField(kCommonFields, cdb[0]);
    if (!f) f = isBlockDeviceType(deviceType) ? findField(kBlockFields, cdb[0]) : findField(kMultimediaFields, cdb[0]);
    if (!f || f->offset + f->size > length) return std::nullopt;
    uint32_t value = 0;
    for (int i = 0; i < f->size; ++i)
        value = value << 8 | cdb[f->offset + i];
    return value;
}

bool countsLogicalBlocks(const uint8_t* cdb, uint8_t length) {
    return length > 0 && findField(kBlockCounts, cdb[0]) != nullptr;
}

std::optional<uint64_t> blockCountBytes(const uint8_t* cdb, uint8_t length, int deviceType, uint32_t blockSize) {
    if (length == 0) return std::nullopt;
    if (const LengthField* f = findField(kBlockCounts, cdb[0])) {
        if (blockSize == 0 || f->offset + f->size > length) return std::nullopt;
        uint64_t count = bigEndian(cdb + f->offset, f->size);
        if (f->size == 1 && count == 0) count = 256;
        return count * blockSize;
    }
    if (isBlockDeviceType(deviceType) || length < 11) return std::nullopt;
    if (cdb[0] == kReadCd) {
        const uint32_t sector = readCdSectorBytes(cdb);
        if (sector == 0) return std::nullopt;
        return bigEndian(cdb + 6, 3) * sector;
    }
    if (cdb[0] == kReadCdda && length >= 12) { // the drive's own: format 0 audio, 2 with subcode
        if (cdb[10] != 0 && cdb[10] != 2) return std::nullopt;
        return bigEndian(cdb + 6, 4) * (cdb[10] == 2 ? kCddaSubcodeBytes : kCddaBytes);
    }
    return std::nullopt;
}

SgTransfer prepareTransfer(const BusRequest& request, int deviceType, uint32_t blockSize, SgRoom room) {
    SgTransfer t;
    prepareTransfer(t, request, deviceType, blockSize, room);
    return t;
}

void prepareTransfer(SgTransfer& t, const BusRequest& request, int deviceType, uint32_t blockSize, SgRoom room) {
    std::vector<uint8_t> buffer = std::move(t.buffer); // its room is used again
    t = SgTransfer{};
    t.buffer = std::move(buffer);
    t.programLength = request.direction == DataDirection::None ? 0 : request.length;
    t.requestSense = request.cdbLength > 0 && request.cdb[0] == kRequestSenseOpcode;
    uint32_t size = 0;
    const uint8_t* from = nullptr; // the bytes the kernel buffer starts with; behind them zeros
    bool oneWay = false;           // the target's answer overwrites all of it
    switch (request.direction) {
    case DataDirection::None:
        t.dxferDirection = SG_DXFER_NONE;
        break;
    case DataDirection::Out:
        t.dxferDirection = SG_DXFER_TO_DEV;
        size = request.length;
        from = request.dataOut;
        if (std::optional<uint64_t> moves = blockCountBytes(request.cdb.data(), request.cdbLength, deviceType, blockSize);
            moves && *moves > request.length && *moves <= kMaxBlockBytes)
            size = uint32_t(*moves); // never cut: a block size changed since would lose data
        break;
    case DataDirection::In: {
        t.dxferDirection = SG_DXFER_TO_FROM_DEV;
        size = request.length;
        from = request.dataInPrefill;
        if (std::optional<uint32_t> wanted = allocationLength(request.cdb.data(), request.cdbLength, deviceType);
            wanted && *wanted > size && *wanted <= kMaxBounceBytes) {
            size = *wanted;
            t.bounced = true;
        } else if (std::optional<uint64_t> moves =
                       blockCountBytes(request.cdb.data(), request.cdbLength, deviceType, blockSize);
                   moves && *moves > size && *moves <= kMaxBlockBytes) {
            size = uint32_t(*moves);
            t.bounced = true;
        } else if (moves && *moves == size && size > 0) {
            // The target's answer fills the buffer: no pre-fill to carry in, and the kernel moves
            // the data one way only. What the buffer held is not looked at.
            t.dxferDirection = SG_DXFER_FROM_DEV;
            oneWay = true;
        }
        break;
    }
    }
    if (size == 0) { // the buffer's room is kept as it is, for the next request
        t.dxferDirection = SG_DXFER_NONE;
        return;
    }
    uint8_t* at;
    if (room.at && size <= room.bytes) {
        t.mapped = at = room.at;
        t.mappedLength = size;
    } else {
        t.buffer.resize(size);
        at = t.buffer.data();
    }
    if (oneWay) return;
    const uint32_t given = from ? request.length : 0;
    if (given) std::memcpy(at, from, given);
    if (size > given) std::memset(at + given, 0, size - given);
}

namespace {

// Kept apart so that the usual answer (interpretOutcome) costs no more than a look.
[[gnu::noinline]] BusCompletion interpretAnyOutcome(SgTransfer& transfer, const SgOutcome& given) {
    BusCompletion c;
    SgOutcome o = given;
    c.durationUs = o.durationUs;
    // Sense is the target's answer whatever the status byte says: vmw_pvscsi hands back a rejected
    // command with a data phase as DID_ERROR, GOOD, DRIVER_SENSE and the sense bytes.
    if (o.error == 0 && (o.hostStatus == did::Ok || o.hostStatus == did::Error) &&
        ((o.driverStatus & drv::Mask) == drv::Sense || senseIsValid(o.sense, o.senseLength)))
        o.status = target_status::CheckCondition;
    uint8_t host = sgHostStatus(o.error, o.hostStatus, o.driverStatus);
    const bool driverOk = (o.driverStatus & drv::Mask) == drv::Ok || (o.driverStatus & drv::Mask) == drv::Sense;
    // DID_ERROR after the target gave its status: GOOD is the over-run, unless the count says
    // nothing moved at all (vmw_pvscsi's failed transfers); CHECK CONDITION with its sense
    // (sym53c8xx, when the target wanted the other direction) is the target's own answer.
    const bool nothingMoved = transfer.size() != 0 && o.resid > 0 && uint32_t(o.resid) == transfer.size();
    const bool answered = (o.status == target_status::Good && !nothingMoved) ||
                          (o.status == target_status::CheckCondition && o.senseLength > 0 && o.sense);
    if (o.error == 0 && o.hostStatus == did::Error && driverOk && answered) {
        host = host_status::DataOverUnderrun;
        c.residualKnown = false; // an over-run the driver gives no count for (or a wrong one)
    }
    if (o.resid < 0) c.residualKnown = false;
    c.hostStatus = host;
    if (!delivered(host)) return c;

    c.targetStatus = o.status;
    if (transfer.requestSense && transfer.dxferDirection == SG_DXFER_TO_FROM_DEV &&
        o.status == target_status::CheckCondition && o.senseLength > 0 && o.sense) {
        const uint32_t n = std::min<uint32_t>(o.senseLength, transfer.programLength);
        std::memcpy(transfer.data(), o.sense, n);
        c.targetStatus = target_status::Good;
        c.dataIn = transfer.data();
        c.dataInLength = transfer.programLength;
        c.residual = transfer.programLength - n;
        if (c.residual > 0) c.hostStatus = host_status::DataOverUnderrun;
        return c;
    }
    if (o.status == target_status::CheckCondition && o.sense) {
        c.senseLength = uint8_t(std::min<size_t>(o.senseLength, c.sense.size()));
        std::memcpy(c.sense.data(), o.sense, c.senseLength);
    }
    if (transfer.programLength == 0) return c;
    // The data go back whole (what the target sent over the prefill); a count matters only for a
    // command that went through, after CHECK CONDITION it says nothing.
    if (transfer.dxferDirection == SG_DXFER_TO_FROM_DEV) {
        c.dataIn = transfer.data();
        c.dataInLength = transfer.programLength;
    }
    if (transfer.dxferDirection == SG_DXFER_FROM_DEV && o.status == target_status::Good) {
        // Only what came: behind it the buffer holds nothing of the program's.
        c.dataIn = transfer.data();
        c.dataInLength = transfer.programLength - uint32_t(std::clamp<int64_t>(o.resid, 0, transfer.programLength));
    }
    if (transfer.exactResidual && transfer.dxferDirection == SG_DXFER_TO_FROM_DEV &&
        (!transfer.bounced || o.status != target_status::Good)) {
        // A CHECK CONDITION carries no data there.
        const uint32_t residual = o.status == target_status::Good
                                      ? uint32_t(std::clamp<int64_t>(o.resid, 0, transfer.programLength))
                                      : transfer.programLength;
        c.dataInLength = transfer.programLength - residual;
        if (c.dataInLength == 0) c.dataIn = nullptr;
    }
    if (o.status != target_status::Good) return c;
    const uint32_t size = transfer.size();
    if (transfer.bounced) {
        // Only a count inside the buffer says anything; 0 or nonsense: the target may have sent it all.
        const bool counted = o.resid > 0 && uint32_t(o.resid) <= size;
        if (o.resid < 0 || (o.resid > 0 && !counted)) c.residualKnown = false;
        const uint32_t moved = counted ? size - uint32_t(o.resid) : size;
        if (moved != transfer.programLength) host = host_status::DataOverUnderrun;
        c.residual = transfer.programLength - std::min(moved, transfer.programLength);
        if (transfer.exactResidual) c.dataInLength = std::min(moved, transfer.programLength);
    } else if (transfer.dxferDirection == SG_DXFER_TO_DEV && size != transfer.programLength) {
        // Data Out filled up to what the count takes: the over-run the target would have had on
        // the bus.
        host = host_status::DataOverUnderrun;
        const uint32_t taken = size - uint32_t(std::clamp<int64_t>(o.resid, 0, size));
        c.residual = transfer.programLength - std::min(taken, transfer.programLength);
    } else {
        c.residual = uint32_t(std::clamp<int64_t>(o.resid, 0, transfer.programLength));
        if (c.residual > 0) host = host_status::DataOverUnderrun;
    }
    c.hostStatus = host;
    return c;
}

} // namespace

BusCompletion interpretOutcome(SgTransfer& transfer, const SgOutcome& given) {
    // The usual answer to a command without data: GOOD and nothing else said, which none of the
    // rules changes.
    if (given.error == 0 && given.status == target_status::Good && given.hostStatus == did::Ok &&
        given.driverStatus == drv::Ok && given.senseLength == 0 && given.resid == 0 && transfer.programLength == 0) {
        BusCompletion c;
        c.durationUs = given.durationUs;
        return c;
    }
    return interpretAnyOutcome(transfer, given);
}

} // namespace platform
