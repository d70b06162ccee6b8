// The request block: opening the manager, staging a CDB, running it into the block.
#include <cstdio>
#include <cstring>

#include "atp/drive/request.h"

namespace atp {

namespace {
constexpr const char* kManagerDevice = "SCSIMGR$";
constexpr uint8_t kCheckCondition = 2;
} // namespace

Drive::Drive(platform::Dos& dos, platform::Clock& clock, Screen& screen)
    : dos_(dos), clock_(clock), screen_(screen) {
    // The records and the entry variable need far addresses the manager can resolve.
    dos_.farMemory().map(execRecord_.data(), execRecord_.size());
    dos_.farMemory().map(resetRecord_.data(), resetRecord_.size());
    dos_.farMemory().map(entryBytes_.data(), entryBytes_.size());
}

// The three mapped arrays are members of this object, so their mappings must end before the
// storage goes away. An array added to the constructor's mapping needs its own unmap here.
Drive::~Drive() {
    dos_.farMemory().unmap(execRecord_.data());
    dos_.farMemory().unmap(resetRecord_.data());
    dos_.farMemory().unmap(entryBytes_.data());
}

// Must succeed before a request is posted, because it fetches the manager's entry. The target set
// here also serves later commands, since StageRequest leaves it alone.
int Drive::OpenAspi(uint8_t initiatorId, uint8_t targetId) {
    Request.initiatorId = initiatorId;
    Request.targetId = targetId;
    Request.result = 0;
    int handle = -1;
    uint16_t error = dos_.open(kManagerDevice, platform::OpenMode::Read, handle);
    if (error != 0) {
        print(FormatText("\nSCSIMGR$ Open Error %04x", error));
        return -1;
    }
    platform::FarPtr where = dos_.farMemory().farAddress(entryBytes_.data());
    print(FormatText("ASPI_ent seg = %x \n\r", platform::farSegment(where)));
    print(FormatText("ASPI_ent off = %x \n\r", platform::farOffset(where)));
    uint32_t done = 0;
    error = dos_.ioctlRead(handle, entryBytes_.data(), 4, done);
    if (error != 0) {
        print(FormatText("\nSCSIMGR$ Read IOCTL Error %04x", error));
        dos_.close(handle);
        return -2;
    }
    // The four bytes arrive lowest first: 34 12 00 F0 becomes 0xF0001234. Widening each byte
    // before its shift keeps the top byte out of a signed int.
    entry_ = platform::FarPtr(entryBytes_[0]) | platform::FarPtr(entryBytes_[1]) << 8 |
             platform::FarPtr(entryBytes_[2]) << 16 | platform::FarPtr(entryBytes_[3]) << 24;
    error = dos_.close(handle);
    if (error != 0) {
        print(FormatText("\nSCSIMGR$ Close Error %04x", error));
        return -3;
    }
    return 0;
}

void Drive::print(const std::string& text) {
    if (output_) {
        output_(text);
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// The length is clamped to 0..12, so a length of 16 copies and records 12 bytes. Only the buffer's
// address is kept, so the caller's buffer must outlive the run. Bytes of cdb past the new length
// keep older values.
void Drive::StageRequest(const uint8_t* cdb, int cdbLength, uint8_t* buffer, uint16_t transferLength) {
    if (cdbLength < 0) cdbLength = 0;
    if (cdbLength > kMaxCdbLength) cdbLength = kMaxCdbLength;
    std::memcpy(Request.cdb.data(), cdb, size_t(cdbLength));
    Request.cdbLength = uint8_t(cdbLength);
    Request.buffer = buffer;
    Request.transferLength = transferLength;
}

uint16_t Drive::RunRequest(ScsiRequest& request) {
    uint16_t code = PostSrb(request.targetId, request.cdb.data(), request.cdbLength, request.buffer,
                            request.transferLength);
    request.result = code;
    request.targetStatus = uint8_t(code & 0xFF);
    request.hostStatus = execRecord_[srb::HostStatus];
    if (request.targetStatus == kCheckCondition) {
        // Only the stored result changes: a code of 0x0002 is kept as 0x0082, while the caller
        // still gets 0x0002.
        request.result = uint16_t(request.result + 0x80);
        // Sense data follows the CDB directly, so its start moves with the length: offset 70 for
        // six bytes, 74 for ten. The copy below takes sense bytes 18 to 25, the last of the 26.
        const uint8_t* sense = execRecord_.data() + srb::Cdb + request.cdbLength;
        request.senseKey = sense[2] & 0x0F;
        request.asc = sense[12];
        request.ascq = sense[13];
        request.information =
            uint32_t(sense[3]) << 24 | uint32_t(sense[4]) << 16 | uint32_t(sense[5]) << 8 | sense[6];
        std::memcpy(request.senseBytes.data(), sense + 18, request.senseBytes.size());
    }
    return code;
}

int Drive::ExecuteRequest(ScsiRequest& request) {
    if (RunRequest(request) == 0) return 0;
    if ((request.result >> 8) != 0) {
        // Only two codes have a text; 0xFE00, for one, shows nothing here and is left in
        // request.result for the caller.
        if (request.result == SelectionTimeOut)
            screen_.PutMessage(2, 7, " Error! Selection Time Out.", 15);
        else if (request.result == BusPhaseFailure)
            screen_.PutMessage(2, 7, " Error! Bus phase sequence failure", 15);
    }
    if (request.targetStatus == kCheckCondition) ShowSenseKey();
    return 0;
}

} // namespace atp
