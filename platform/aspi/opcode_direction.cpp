// Which way the data of a command goes when a request leaves it to the command. ASPI managers on
// DOS let the adapter follow the target's bus phases; the Linux SCSI generic driver must be told
// beforehand. The table holds every opcode the primary, block and multimedia command sets give a
// direction for, and the vendor commands of the drive and the writer units; where the block and the
// multimedia sets give one opcode two meanings, the target's device type decides.
#include <array>
#include <optional>

#include "platform/aspi/aspi_manager.h"

namespace platform {

namespace {

struct OpcodeDirection {
    uint8_t opcode;
    DataDirection direction;
};

constexpr DataDirection None = DataDirection::None, In = DataDirection::In, Out = DataDirection::Out;

// Commands with one meaning on every device type we talk to; where the two sets differ, the
// multimedia meaning (the line tools' drives are CD devices).
constexpr OpcodeDirection kCommon[] = {
    {0x00, None}, // TEST UNIT READY
    {0x01, None}, // REZERO UNIT
    {0x03, In},   // REQUEST SENSE
    {0x04, Out},  // FORMAT UNIT (with a parameter list; without one the length is 0)
    {0x07, Out},  // REASSIGN BLOCKS
    {0x08, In},   // READ(6)
    {0x0A, Out},  // WRITE(6)
    {0x0B, None}, // SEEK(6)
    {0x12, In},   // INQUIRY
    {0x15, Out},  // MODE SELECT(6)
    {0x16, None}, // RESERVE(6)
    {0x17, None}, // RELEASE(6)
    {0x18, Out},  // COPY
    {0x1A, In},   // MODE SENSE(6)
    {0x1B, None}, // START STOP UNIT (load, eject, spin up and down)
    {0x1C, In},   // RECEIVE DIAGNOSTIC RESULTS
    {0x1D, Out},  // SEND DIAGNOSTIC (with a parameter list; the self test moves nothing)
    {0x1E, None}, // PREVENT ALLOW MEDIUM REMOVAL
    {0x23, In},   // READ FORMAT CAPACITIES
    {0x25, In},   // READ CAPACITY(10)
    {0x28, In},   // READ(10)
    {0x2A, Out},  // WRITE(10)
    {0x2B, None}, // SEEK(10)
    {0x2E, Out},  // WRITE AND VERIFY(10)
    {0x2F, None}, // VERIFY(10): no data on a CD device
    {0x34, None}, // PRE-FETCH(10)
    {0x35, None}, // SYNCHRONIZE CACHE(10)
    {0x36, None}, // LOCK UNLOCK CACHE(10)
    {0x37, In},   // READ DEFECT DATA(10)
    {0x39, Out},  // COMPARE
    {0x3A, Out},  // COPY AND VERIFY
    {0x3B, Out},  // WRITE BUFFER (firmware download)
    {0x3C, In},   // READ BUFFER(10)
    {0x3E, In},   // READ LONG(10)
    {0x3F, Out},  // WRITE LONG(10)
    {0x40, Out},  // CHANGE DEFINITION
    {0x41, Out},  // WRITE SAME(10)
    {0x42, In},   // READ SUB-CHANNEL (UNMAP on a disk)
    {0x43, In},   // READ TOC/PMA/ATIP
    {0x44, In},   // READ HEADER
    {0x45, None}, // PLAY AUDIO(10)
    {0x46, In},   // GET CONFIGURATION
    {0x47, None}, // PLAY AUDIO MSF
    {0x48, None}, // PLAY AUDIO TRACK INDEX (SANITIZE on a disk)
    {0x49, None}, // PLAY TRACK RELATIVE(10)
    {0x4A, In},   // GET EVENT STATUS NOTIFICATION
    {0x4B, None}, // PAUSE/RESUME
    {0x4C, Out},  // LOG SELECT
    {0x4D, In},   // LOG SENSE
    {0x4E, None}, // STOP PLAY/SCAN
    {0x50, Out},  // XDWRITE(10)
    {0x51, In},   // READ DISC INFORMATION (XPWRITE on a disk)
    {0x52, In},   // READ TRACK INFORMATION (XDREAD on a disk)
    {0x53, None}, // RESERVE TRACK
    {0x54, Out},  // SEND OPC INFORMATION
    {0x55, Out},  // MODE SELECT(10)
    {0x56, Out},  // RESERVE(10)
    {0x57, Out},  // RELEASE(10)
    {0x58, None}, // REPAIR TRACK
    {0x59, In},   // READ MASTER CUE
    {0x5A, In},   // MODE SENSE(10)
    {0x5B, None}, // CLOSE TRACK/SESSION
    {0x5C, In},   // READ BUFFER CAPACITY
    {0x5D, Out},  // SEND CUE SHEET
    {0x5E, In},   // PERSISTENT RESERVE IN
    {0x5F, Out},  // PERSISTENT RESERVE OUT
    {0x83, Out},  // EXTENDED COPY (third-party copy out)
    {0x84, In},   // RECEIVE COPY RESULTS (third-party copy in)
    {0x86, In},   // ACCESS CONTROL IN
    {0x87, Out},  // ACCESS CONTROL OUT
    {0x88, In},   // READ(16)
    {0x89, Out},  // COMPARE AND WRITE
    {0x8A, Out},  // WRITE(16)
    {0x8B, Out},  // ORWRITE(16)
    {0x8C, In},   // READ ATTRIBUTE
    {0x8D, Out},  // WRITE ATTRIBUTE
    {0x8E, Out},  // WRITE AND VERIFY(16)
    {0x8F, Out},  // VERIFY(16) (with byte check)
    {0x90, None}, // PRE-FETCH(16)
    {0x91, None}, // SYNCHRONIZE CACHE(16)
    {0x92, None}, // LOCK UNLOCK CACHE(16)
    {0x93, Out},  // WRITE SAME(16)
    {0x94, None}, // ZONE OUT
    {0x95, In},   // ZONE IN
    {0x9A, Out},  // WRITE STREAM(16)
    {0x9B, In},   // READ BUFFER(16)
    {0x9C, Out},  // WRITE ATOMIC(16)
    {0x9E, In},   // SERVICE ACTION IN(16) (READ CAPACITY(16), GET LBA STATUS)
    {0x9F, Out},  // SERVICE ACTION OUT(16)
    {0xA0, In},   // REPORT LUNS
    {0xA1, None}, // BLANK (ATA PASS-THROUGH(12) on a disk)
    {0xA2, Out},  // SEND EVENT (SECURITY PROTOCOL IN on a disk)
    {0xA3, Out},  // SEND KEY (MAINTENANCE IN on a disk)
    {0xA4, In},   // REPORT KEY (MAINTENANCE OUT on a disk)
    {0xA5, None}, // PLAY AUDIO(12)
    {0xA6, None}, // LOAD/UNLOAD MEDIUM
    {0xA7, None}, // SET READ AHEAD
    {0xA8, In},   // READ(12)
    {0xA9, Out},  // SERVICE ACTION OUT(12)
    {0xAA, Out},  // WRITE(12)
    {0xAB, In},   // SERVICE ACTION IN(12)
    {0xAC, In},   // GET PERFORMANCE
    {0xAD, In},   // READ DISC STRUCTURE
    {0xAE, Out},  // WRITE AND VERIFY(12)
    {0xAF, Out},  // VERIFY(12) (with byte check)
    {0xB3, None}, // SET LIMITS(12)
    {0xB5, Out},  // SECURITY PROTOCOL OUT
    {0xB6, Out},  // SET STREAMING
    {0xB7, In},   // READ DEFECT DATA(12)
    {0xB9, In},   // READ CD MSF
    {0xBA, None}, // SCAN
    {0xBB, None}, // SET CD SPEED
    {0xBC, None}, // PLAY CD
    {0xBD, In},   // MECHANISM STATUS
    {0xBE, In},   // READ CD
    {0xBF, Out},  // SEND DISC STRUCTURE
    // The drive's and the writer units' vendor commands.
    {0xD6, Out},  // EEPROM write (8-byte parameter list)
    {0xD8, In},   // READ CD-DA (with subcode)
    {0xDA, None}, // speed switch of the older writer
    {0xE0, Out},  // write start with cue sheet
    {0xE1, Out},  // write continue (data)
    {0xE3, None}, // read start
    {0xE4, In},   // read continue (data)
    {0xE5, In},   // writer status
    {0xE6, None}, // writer control
    {0xE7, In},   // a writer's table of contents
    {0xE9, In},   // a writer's cue sheet
    {0xEB, In},   // writer information
    {0xF0, None}, // close track
    {0xF5, None}, // write track
    {0xF6, None}, // RECOVER TRACK
};

// The block command set's meaning where it differs (disks, optical memory, reduced block devices).
constexpr OpcodeDirection kBlock[] = {
    {0x2F, Out}, // VERIFY(10) with byte check
    {0x42, Out}, // UNMAP
    {0x48, Out}, // SANITIZE
    {0x51, Out}, // XPWRITE(10)
    {0x52, In},  // XDREAD(10)
    {0xA2, In},  // SECURITY PROTOCOL IN
    {0xA3, In},  // MAINTENANCE IN
    {0xA4, Out}, // MAINTENANCE OUT
};

using Table = std::array<DataDirection, 256>;

constexpr Table makeTable(bool block) {
    Table table{};
    for (auto& d : table)
        d = In; // unknown: in, so nothing of the program's memory goes out
    for (const auto& entry : kCommon)
        table[entry.opcode] = entry.direction;
    if (block)
        for (const auto& entry : kBlock)
            table[entry.opcode] = entry.direction;
    return table;
}

constexpr Table kMultimedia = makeTable(false);
constexpr Table kBlockTable = makeTable(true);

constexpr std::array<bool, 256> makeKnown() {
    std::array<bool, 256> known{};
    for (const auto& entry : kCommon)
        known[entry.opcode] = true;
    return known;
}
constexpr std::array<bool, 256> kKnown = makeKnown(); // the block set adds no opcode of its own
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kSelfTestBit = 0x04;
constexpr uint8_t kVariableLength = 0x7F;
constexpr uint8_t kAtaPassThrough16 = 0x85, kAtaPassThrough12 = 0xA1;

// ATA PASS-THROUGH: byte 2 holds the length field (0: no data) and the direction bit (1: in).
DataDirection ataPassThrough(const uint8_t* cdb, uint8_t length) {
    if (length < 3 || (cdb[2] & 0x03) == 0) return None;
    return (cdb[2] & 0x08) ? In : Out;
}

// Variable-length commands of the block set, by service action.
DataDirection variableLength(const uint8_t* cdb, uint8_t length) {
    if (length < 10) return In;
    switch (uint16_t(cdb[8] << 8 | cdb[9])) {
    case 0x0009: // READ(32)
        return In;
    case 0x000A: // VERIFY(32)
    case 0x000B: // WRITE(32)
    case 0x000C: // WRITE AND VERIFY(32)
    case 0x000D: // WRITE SAME(32)
    case 0x000E: // ORWRITE(32)
        return Out;
    default:
        return In;
    }
}

} // namespace

std::optional<DataDirection> knownDirectionOfCdb(const uint8_t* cdb, uint8_t length, int deviceType) {
    if (length == 0) return std::nullopt;
    const uint8_t opcode = cdb[0];
    const bool blockOnly = isBlockDeviceType(deviceType) &&
                           (opcode == kAtaPassThrough16 || opcode == kAtaPassThrough12 || opcode == kVariableLength);
    if (!kKnown[opcode] && !blockOnly) return std::nullopt;
    if (opcode == kVariableLength && length < 10) return std::nullopt;
    return directionOfCdb(cdb, length, deviceType);
}

DataDirection directionOfOpcode(uint8_t opcode, int deviceType) {
    return isBlockDeviceType(deviceType) ? kBlockTable[opcode] : kMultimedia[opcode];
}

DataDirection directionOfCdb(const uint8_t* cdb, uint8_t length, int deviceType) {
    if (length == 0) return None;
    if (cdb[0] == kSendDiagnostic && length > 1 && (cdb[1] & kSelfTestBit)) return None;
    if (isBlockDeviceType(deviceType)) {
        if (cdb[0] == kAtaPassThrough16 || cdb[0] == kAtaPassThrough12) return ataPassThrough(cdb, length);
        if (cdb[0] == kVariableLength) return variableLength(cdb, length);
    }
    return directionOfOpcode(cdb[0], deviceType);
}

} // namespace platform
