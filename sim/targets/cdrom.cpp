/*
 * Answers a small set of SCSI commands for a drive that holds the pressed reference disc or none.
 * findRow() leads an operation code to its handler, along with the data direction and the
 * readiness it asks for. The handlers that read disc_ do not check it for null, so their rows must
 * stay marked Ready::Medium.
 */
#include "sim/targets/cdrom.h"

#include <algorithm>
#include <cstring>

#include "sim/core/bytes.h"
#include "sim/core/identity.h"

namespace sim {

using platform::DataDirection;

namespace {
constexpr int64_t AccessUs = 150000;
} // namespace

Cdrom::Cdrom(const CdromSettings& settings) : settings_(settings) {
    if (settings.disc) disc_ = std::make_unique<Disc>(DiscKind::PressedReference, DiscProfile{});
    raiseUnitAttention(sense::PowerOnReset);
}

const SimTarget::Row* Cdrom::findRow(uint8_t opcode) const {
    using D = DataDirection;
    using R = Ready;
    static const std::array<Row, 7> table{{
        {0x00, D::None, R::Medium, handler(&Cdrom::nothing)},
        {0x03, D::In, R::Any, handler(&Cdrom::requestSense)},
        {0x12, D::In, R::Any, handler(&Cdrom::inquiry)},
        {0x1B, D::None, R::Any, handler(&Cdrom::nothing)},
        {0x25, D::In, R::Medium, handler(&Cdrom::readCapacity)},
        {0x28, D::In, R::Medium, handler(&Cdrom::read10)},
        {0x43, D::In, R::Medium, handler(&Cdrom::readToc)},
    }};
    return lookUp(table, opcode);
}

void Cdrom::inquiry(Command& cmd) {
    answerStandardInquiry(cmd, {0x05, true, settings_.vendor, settings_.product, settings_.revision});
}

void Cdrom::readCapacity(Command& cmd) {
    uint8_t* d = cmd.in(8);
    // READ CAPACITY reports the address of the last block, one less than the number of blocks.
    putBe32(d, disc_->readableEnd() - 1);
    putBe32(d + 4, Disc::BlockSize);
}

void Cdrom::read10(Command& cmd) {
    const uint32_t lba = be32(cmd.cdb() + 2);
    const uint32_t count = be16(cmd.cdb() + 7);
    if (count == 0) return;
    // Added in 64 bits, because a high address plus the count could wrap around in 32 bits and
    // pass the test.
    if (uint64_t{lba} + count > disc_->readableEnd()) return cmd.failAt(sense::LbaOutOfRange, lba);
    const uint32_t room = cmd.request().length;
    // Rounded up to whole blocks: room for one and a half blocks produces two. The shortfall
    // against the full count is reported as an overrun below.
    const uint32_t produce = std::min<uint32_t>(count, (room + Disc::BlockSize - 1) / Disc::BlockSize);
    uint8_t* out = cmd.in(produce * Disc::BlockSize);
    for (uint32_t i = 0; i < produce; ++i)
        disc_->readBlock(lba + i, out + i * Disc::BlockSize);
    if (uint64_t{count} * Disc::BlockSize > room) cmd.hostStatus = platform::host_status::DataOverUnderrun;
    // 6667 microseconds a block is about 150 blocks a second, charged for the count asked for even
    // if fewer are produced.
    cmd.durationUs += AccessUs + count * 6667;
}

void Cdrom::readToc(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    if ((c[2] & 0x0F) != 0) return cmd.fail(sense::InvalidFieldInCdb);
    uint8_t d[20] = {};
    // The length field does not count its own two bytes, hence 18 of 20. Two descriptors follow,
    // for data track 1 starting at block 0 and for the lead-out, AAh.
    putBe16(d, 18);
    d[2] = 1;
    d[3] = 1;
    d[5] = 0x14;
    d[6] = 1;
    d[13] = 0x14;
    d[14] = 0xAA;
    putBe32(d + 16, disc_->leadOut());
    const uint32_t n = std::min<uint32_t>(sizeof d, be16(c + 7));
    std::memcpy(cmd.in(n), d, n);
}

} // namespace sim
