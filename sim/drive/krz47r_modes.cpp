// The KRZ47R's mode parameters: the block descriptor (2048-byte blocks), the CD audio control page
// 0Eh, the vendor write parameter page 22h, the vendor disc status page 23h and the speed page 31h
// (00 single, 01 double, FF maximum speed).
//
// Page 23h, by byte of the MODE SENSE data (header at 0, block descriptor at 4, page at 12):
//   15 track number   16 disc kind: 80h pressed disc, 00h blank CD-R, 01h recorded (closed) CD-R
//   17 1 when the disc can take packets   19 8 when the disc is damaged and needs RECOVER TRACK,
//   1 on a closed CD-R   24-27 next writable address   28-31 free blocks   32-35 packet size (host)
// Page 22h keeps what the host writes into it (bytes 14-43 of the data); byte 14 C0h selects packet
// writing. A WRITE(10) is taken only after page 22h with packet writing and page 23h with byte 17 1
// and a packet size were written for the disc in the drive (else 05/2C/00, command sequence error).
#include <algorithm>
#include <cstring>

#include "sim/core/bytes.h"
#include "sim/drive/krz47r.h"

namespace sim {

namespace {
constexpr uint8_t PageAudio = 0x0E, PageWrite = 0x22, PageDisc = 0x23, PageSpeed = 0x31, AllPages = 0x3F;
constexpr uint8_t LengthAudio = 14, LengthWrite = 30, LengthDisc = 34, LengthSpeed = 2;
} // namespace

uint32_t Krz47r::buildPage(uint8_t page, int pc, uint8_t* p) const {
    const bool mask = pc == 1;
    const bool defaults = pc == 2;
    switch (page) {
    case PageAudio: {
        std::memset(p, 0, 2 + LengthAudio);
        p[0] = PageAudio;
        p[1] = LengthAudio;
        p[2] = mask ? 0x00 : 0x04;
        static constexpr std::array<uint8_t, 8> factory{1, 0xFF, 2, 0xFF, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i)
            p[8 + i] = mask ? 0xFF : defaults ? factory[i] : audioPorts_[i];
        return 2 + LengthAudio;
    }
    case PageWrite:
        p[0] = PageWrite;
        p[1] = LengthWrite;
        for (int i = 0; i < LengthWrite; ++i)
            p[2 + i] = mask ? 0xFF : page22_[i];
        if (defaults) {
            std::memset(p + 2, 0, LengthWrite);
            p[2] = 0x40;
            p[5] = 0x08;
        }
        return 2 + LengthWrite;
    case PageDisc: {
        std::memset(p, 0, 2 + LengthDisc);
        p[0] = PageDisc;
        p[1] = LengthDisc;
        if (mask) {
            p[5] = 0xFF;
            std::memset(p + 20, 0xFF, 4);
            return 2 + LengthDisc;
        }
        const Disc* d = loaded() ? disc_.get() : nullptr;
        p[4] = 0x80;
        if (d) {
            p[3] = d->tracks().back().number;
            if (d->kind() == DiscKind::BlankCdr) {
                p[4] = 0x00;
                p[5] = d->freeBlocks() > 0 ? 1 : 0;
                p[7] = d->damaged() ? 0x08 : 0x00;
                putBe32(p + 12, d->nextWritable());
                putBe32(p + 16, d->freeBlocks());
            } else if (d->kind() == DiscKind::RecordedCdr) {
                p[4] = 0x01;
                p[7] = 0x01;
            }
        }
        putBe32(p + 20, packetSize_);
        return 2 + LengthDisc;
    }
    case PageSpeed:
        p[0] = PageSpeed;
        p[1] = LengthSpeed;
        p[2] = mask ? 0xFF : defaults ? 0xFF : speedCode_;
        p[3] = 0;
        return 2 + LengthSpeed;
    default:
        return 0;
    }
}

void Krz47r::modeSense(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const bool dbd = c[1] & 0x08;
    const int pc = c[2] >> 6;
    const uint8_t page = c[2] & 0x3F;
    if (pc == 3) return cmd.fail(sense::SavingNotSupported);
    if (page == PageDisc && pc == 0) {
        const Sense nr = notReadySense();
        if (nr.key != 0) return cmd.fail(nr);
    }
    uint8_t d[128];
    std::memset(d, 0, sizeof d);
    uint32_t n = 4;
    if (!dbd) {
        d[3] = 8;
        putBe24(d + 9, Disc::BlockSize);
        n += 8;
    }
    if (page == AllPages) {
        for (uint8_t p : {PageAudio, PageWrite, PageDisc, PageSpeed})
            n += buildPage(p, pc, d + n);
    } else {
        const uint32_t len = buildPage(page, pc, d + n);
        if (len == 0) return cmd.fail(sense::InvalidFieldInCdb);
        n += len;
    }
    d[0] = static_cast<uint8_t>(n - 1);
    const uint32_t m = std::min<uint32_t>(n, c[4]);
    std::memcpy(cmd.in(m), d, m);
}

void Krz47r::modeSelect(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const uint32_t len = c[4];
    if (c[1] & 0x01) return cmd.fail(sense::InvalidFieldInCdb); // no saved pages
    if (len == 0) return;
    if (len < 4 || cmd.dataOutLength() < len) return cmd.fail(sense::ParameterListLengthError);
    const uint8_t* d = cmd.dataOut();
    const uint32_t bdl = d[3];
    if (bdl != 0 && bdl != 8) return cmd.fail(sense::InvalidFieldInParameters);
    if (4 + bdl > len) return cmd.fail(sense::ParameterListLengthError);
    if (bdl == 8 && be24(d + 9) != Disc::BlockSize) return cmd.fail(sense::InvalidFieldInParameters);
    // Check every page before taking any of them.
    for (int pass = 0; pass < 2; ++pass) {
        for (uint32_t at = 4 + bdl; at < len;) {
            if (at + 2 > len) return cmd.fail(sense::ParameterListLengthError);
            const uint8_t* p = d + at;
            const uint8_t code = p[0] & 0x3F;
            const uint32_t plen = p[1];
            if (at + 2 + plen > len) return cmd.fail(sense::ParameterListLengthError);
            const bool apply = pass == 1;
            switch (code) {
            case PageSpeed: {
                if (plen < 1) return cmd.fail(sense::InvalidFieldInParameters);
                const uint8_t s = p[2];
                if (s != 0x00 && s != 0x01 && s != 0xFF) return cmd.fail(sense::InvalidFieldInParameters);
                if (apply) {
                    speedCode_ = s;
                    selectedSpeed_ = s == 0x00 ? 1 : s == 0x01 ? 2 : 4;
                }
                break;
            }
            case PageAudio:
                if (plen != LengthAudio) return cmd.fail(sense::InvalidFieldInParameters);
                for (int i = 0; i < 8; i += 2)
                    if (p[8 + i] > 0x0F) return cmd.fail(sense::InvalidFieldInParameters);
                if (apply) std::copy_n(p + 8, 8, audioPorts_.begin());
                break;
            case PageWrite:
                if (plen != LengthWrite) return cmd.fail(sense::InvalidFieldInParameters);
                if (apply) {
                    std::copy_n(p + 2, LengthWrite, page22_.begin());
                    writeParameters_ = (p[2] & 0xC0) == 0xC0;
                }
                break;
            case PageDisc: {
                if (plen != LengthDisc) return cmd.fail(sense::InvalidFieldInParameters);
                const Sense nr = notReadySense();
                if (nr.key != 0) return cmd.fail(nr);
                const uint32_t packet = be32(p + 20);
                if (packet > 0xFFFF) return cmd.fail(sense::InvalidFieldInParameters);
                if (apply) {
                    writeEnable_ = p[5];
                    packetSize_ = packet;
                }
                break;
            }
            default:
                return cmd.fail(sense::InvalidFieldInParameters);
            }
            at += 2 + plen;
        }
    }
}

} // namespace sim
