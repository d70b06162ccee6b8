// Which way the data of a command goes when a request leaves it to the command. ASPI managers on
// DOS let the adapter follow the target's bus phases; the Linux SCSI generic driver must be told
// beforehand, so every opcode the line tools send is listed here.
#include <array>

#include "platform/aspi/aspi_manager.h"

namespace platform {

namespace {

struct OpcodeDirection {
    uint8_t opcode;
    DataDirection direction;
};

constexpr DataDirection None = DataDirection::None, In = DataDirection::In, Out = DataDirection::Out;

constexpr OpcodeDirection kOpcodes[] = {
    // Standard commands.
    {0x00, None}, // TEST UNIT READY
    {0x01, None}, // REZERO UNIT
    {0x03, In},   // REQUEST SENSE
    {0x08, In},   // READ(6)
    {0x0A, Out},  // WRITE(6)
    {0x0B, None}, // SEEK(6)
    {0x12, In},   // INQUIRY
    {0x15, Out},  // MODE SELECT(6)
    {0x16, None}, // RESERVE
    {0x17, None}, // RELEASE
    {0x1A, In},   // MODE SENSE(6)
    {0x1B, None}, // START STOP UNIT (load, eject, spin up and down)
    {0x1C, In},   // RECEIVE DIAGNOSTIC RESULTS
    {0x1D, Out},  // SEND DIAGNOSTIC (with a parameter list; the self test moves nothing)
    {0x1E, None}, // PREVENT ALLOW MEDIUM REMOVAL
    {0x25, In},   // READ CAPACITY
    {0x28, In},   // READ(10)
    {0x2A, Out},  // WRITE(10)
    {0x2B, None}, // SEEK(10)
    {0x2E, Out},  // WRITE AND VERIFY(10)
    {0x2F, None}, // VERIFY(10)
    {0x35, None}, // SYNCHRONIZE CACHE
    {0x3B, Out},  // WRITE BUFFER (firmware download)
    {0x3C, In},   // READ BUFFER
    {0x42, In},   // READ SUB-CHANNEL
    {0x43, In},   // READ TOC
    {0x44, In},   // READ HEADER
    {0x45, None}, // PLAY AUDIO(10)
    {0x47, None}, // PLAY AUDIO MSF
    {0x48, None}, // PLAY AUDIO TRACK INDEX
    {0x4B, None}, // PAUSE/RESUME
    {0x4E, None}, // STOP PLAY/SCAN
    {0x51, In},   // READ DISC INFORMATION
    {0x52, In},   // READ TRACK INFORMATION
    {0x55, Out},  // MODE SELECT(10)
    {0x5A, In},   // MODE SENSE(10)
    {0x5B, None}, // CLOSE TRACK/SESSION
    {0x5D, Out},  // SEND CUE SHEET
    {0xA5, None}, // PLAY AUDIO(12)
    {0xA8, In},   // READ(12)
    {0xAA, Out},  // WRITE(12)
    {0xB9, In},   // READ CD MSF
    {0xBE, In},   // READ CD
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

constexpr std::array<DataDirection, 256> makeTable() {
    std::array<DataDirection, 256> table{};
    for (auto& d : table)
        d = In; // unknown: in, so nothing of the program's memory goes out
    for (const auto& entry : kOpcodes)
        table[entry.opcode] = entry.direction;
    return table;
}

constexpr std::array<DataDirection, 256> kTable = makeTable();
constexpr uint8_t kSendDiagnostic = 0x1D;
constexpr uint8_t kSelfTestBit = 0x04;

} // namespace

DataDirection directionOfOpcode(uint8_t opcode) {
    return kTable[opcode];
}

DataDirection directionOfCdb(const uint8_t* cdb, uint8_t length) {
    if (length == 0) return None;
    if (cdb[0] == kSendDiagnostic && length > 1 && (cdb[1] & kSelfTestBit)) return None;
    return kTable[cdb[0]];
}

} // namespace platform
