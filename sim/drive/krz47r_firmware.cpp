// The KRZ47R's firmware download (WRITE BUFFER mode 1 into the download buffer, mode 5 commit into
// the flash ROM), its EEPROM write D6h and its memory read D7h.
#include <algorithm>
#include <cstring>

#include "sim/core/bytes.h"
#include "sim/drive/firmware_image.h"
#include "sim/drive/krz47r.h"

namespace sim {

namespace {
// The two modes and two commit targets taken here; other values end in InvalidFieldInCdb.
constexpr uint8_t ModeDownload = 0x01, ModeCommit = 0x05;
constexpr uint8_t BufferFirmware = 1, BufferBootBlock = 2;
constexpr uint32_t TransferHeader = 4;
constexpr int64_t CommitCheckUs = 200000;
constexpr uint32_t MemoryReplySize = 128, MemoryReplyData = 11;
} // namespace

// Transfers gather in download_ while downloaded_ marks each byte that has arrived, so they may
// come in any order; their content is checked only at commit. A download takes buffer id 0 alone,
// a commit id 1 or 2.
void Krz47r::writeBuffer(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const uint8_t mode = c[1] & 0x1F;
    const uint8_t id = c[2];
    const uint32_t offset = be24(c + 3);
    const uint32_t length = be24(c + 6);
    if (mode == ModeCommit) {
        if (id != BufferFirmware && id != BufferBootBlock) return cmd.fail(sense::InvalidFieldInCdb);
        return commitImage(cmd, id);
    }
    if (mode != ModeDownload || id != 0) return cmd.fail(sense::InvalidFieldInCdb);
    if (length == 0) return;
    if (cmd.dataOutLength() < length) return cmd.fail(sense::ParameterListLengthError);
    // A transfer of only the header succeeds and stores nothing; past this point the subtraction
    // cannot wrap.
    if (length <= TransferHeader) return;
    // Every transfer starts with a 4-byte header; what follows lands at the buffer offset.
    const uint32_t n = length - TransferHeader;
    if (uint64_t{offset} + n > firmware::BufferSize) return cmd.fail(sense::InvalidFieldInCdb);
    // The buffers are made at the first stored transfer; later ones add to what is already there.
    if (download_.empty()) {
        download_.assign(firmware::BufferSize, 0);
        downloaded_.assign(firmware::BufferSize, false);
    }
    std::memcpy(download_.data() + offset, cmd.dataOut() + TransferHeader, n);
    std::fill_n(downloaded_.begin() + offset, n, true);
    cmd.durationUs += TimingModel::busUs(length) + 2000;
}

// Bytes that never arrived or a header that does not parse give a sequence error, a wrong sum a
// parameter error. Acceptance only sets the reprogramming state; flash_ is untouched here.
void Krz47r::commitImage(Command& cmd, uint8_t id) {
    auto complete = [&](uint32_t from, uint32_t n) {
        // The size test comes first because the vector is empty before the first download and the
        // range would lie outside it.
        return downloaded_.size() >= from + n &&
               std::all_of(downloaded_.begin() + from, downloaded_.begin() + from + n, [](bool b) { return b; });
    };
    cmd.durationUs += CommitCheckUs;
    firmware::ImageInfo info;
    std::string why;
    if (!complete(0, firmware::HeaderSent) || !firmware::parseHeader(download_.data(), info, why))
        return cmd.fail(sense::CommandSequenceError);
    const uint8_t* data = download_.data() + firmware::HeaderSize;
    // The boot block is the first BootBlockData bytes of the same data, with a sum of its own.
    const uint32_t size = id == BufferFirmware ? info.dataSize : firmware::BootBlockData;
    if (!complete(firmware::HeaderSize, size)) return cmd.fail(sense::CommandSequenceError);
    const uint16_t want = id == BufferFirmware ? info.imageSum : info.bootSum;
    if (firmware::byteSum(data, size) != want || settings_.faults.imageRefused)
        return cmd.fail(sense::InvalidFieldInParameters);
    // Accepted: the drive answers, then stops answering while it writes the flash.
    reprogramming_ = true;
    reprogramBuffer_ = id;
    // Needs the full durationUs, so that the busy time starts once the answer is out.
    reprogramStartUs_ = cmd.nowUs() + cmd.durationUs;
    const int64_t span = id == BufferBootBlock                  ? TimingModel::ReprogramBootUs
                         : info.dataSize == firmware::LargeData ? TimingModel::ReprogramLargeUs
                                                                : TimingModel::ReprogramSmallUs;
    reprogramEndUs_ = reprogramStartUs_ + span;
    // The power loss fault hits the first reprogramming only, so that a new download recovers.
    reprogramFails_ = settings_.faults.powerLossWhileReprogramming;
    settings_.faults.powerLossWhileReprogramming = false;
}

// Data byte 3 is the word index and bytes 6-7 the value, high byte first: 12h 34h stores 1234h.
void Krz47r::eepromWrite(Command& cmd) {
    const uint32_t length = be24(cmd.cdb() + 7);
    if (length < 8 || cmd.dataOutLength() < 8) return cmd.fail(sense::ParameterListLengthError);
    const uint8_t* d = cmd.dataOut();
    eeprom_[d[3]] = static_cast<uint16_t>((d[6] << 8) | d[7]);
    cmd.durationUs += 10000;
}

uint8_t Krz47r::memoryByte(uint32_t a) const {
    if (a < RamSize) return 0x00;
    if (a >= FlashBase && a < FlashBase + FlashSize) return flash_[a - FlashBase];
    if (a >= EepromBase && a < EepromBase + 2 * EepromWords) {
        const uint16_t w = eeprom_[(a - EepromBase) / 2];
        // An even address gives the high byte: 12h of 1234h, then 34h.
        return static_cast<uint8_t>((a & 1) ? w : w >> 8);
    }
    return 0xFF;
}

// The reply echoes the address in bytes 0-3 and holds 117 memory bytes from byte 11 on, so byte
// 127 comes from address + 116.
void Krz47r::memoryRead(Command& cmd) {
    const uint32_t address = be32(cmd.cdb() + 4);
    uint8_t* d = cmd.in(MemoryReplySize);
    putBe32(d, address);
    for (uint32_t k = MemoryReplyData; k < MemoryReplySize; ++k)
        d[k] = memoryByte(address + (k - MemoryReplyData));
}

// Not a plain read: it can carry the drive itself forward, hence the const_cast. The max keeps
// time from running backwards.
Krz47rPersistent Krz47r::persistent() const {
    // A drive still reprogramming when the program ends keeps its power and finishes on its own:
    // what it keeps is the outcome.
    if (reprogramming_) const_cast<Krz47r*>(this)->advance(std::max(now(), reprogramEndUs_));
    Krz47rPersistent p;
    p.revision = revision_;
    p.date = date_;
    p.bootBlockOnly = bootBlockOnly_;
    p.flash = flash_;
    p.eeprom = eeprom_;
    return p;
}

void Krz47r::restore(const Krz47rPersistent& p) {
    revision_ = p.revision;
    revision_.resize(4, ' ');
    date_ = p.date;
    date_.resize(11, ' ');
    bootBlockOnly_ = p.bootBlockOnly;
    // A copy of another size is ignored and the current contents stay, because memoryByte()
    // indexes up to FlashSize and EepromWords.
    if (p.flash.size() == FlashSize) flash_ = p.flash;
    if (p.eeprom.size() == EepromWords) eeprom_ = p.eeprom;
}

} // namespace sim
