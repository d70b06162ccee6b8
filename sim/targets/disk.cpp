/*
 * Simulates a disk that keeps in memory just the blocks that were written. findRow() leads an
 * operation code to its handler, and the 6-byte and 10-byte forms of READ and WRITE decode their
 * address and count before sharing read() and write(). Both meet in written_, keyed by block
 * address; a block missing there is made up by patternBlock().
 */
#include "sim/targets/disk.h"

#include <algorithm>
#include <cstring>

#include "sim/core/bytes.h"
#include "sim/core/identity.h"

namespace sim {

using platform::DataDirection;

namespace {
constexpr int64_t AccessUs = 12000;
} // namespace

Disk::Disk(const DiskSettings& settings) : settings_(settings) {
    raiseUnitAttention(sense::PowerOnReset);
}

const SimTarget::Row* Disk::findRow(uint8_t opcode) const {
    using D = DataDirection;
    using R = Ready;
    // The rows ask for no medium, since a fixed disk has none to be missing.
    static const std::array<Row, 9> table{{
        {0x00, D::None, R::Any, handler(&Disk::nothing)},
        {0x03, D::In, R::Any, handler(&Disk::requestSense)},
        {0x08, D::In, R::Any, handler(&Disk::read6)},
        {0x0A, D::Out, R::Any, handler(&Disk::write6)},
        {0x12, D::In, R::Any, handler(&Disk::inquiry)},
        {0x1B, D::None, R::Any, handler(&Disk::nothing)},
        {0x25, D::In, R::Any, handler(&Disk::readCapacity)},
        {0x28, D::In, R::Any, handler(&Disk::read10)},
        {0x2A, D::Out, R::Any, handler(&Disk::write10)},
    }};
    return lookUp(table, opcode);
}

void Disk::inquiry(Command& cmd) {
    answerStandardInquiry(cmd, {0x00, false, settings_.vendor, settings_.product, settings_.revision});
}

void Disk::readCapacity(Command& cmd) {
    uint8_t* d = cmd.in(8);
    putBe32(d, settings_.blocks - 1);
    putBe32(d + 4, BlockSize);
}

void Disk::patternBlock(uint32_t lba, uint8_t* out) {
    // The first word is the block address itself, big-endian; in block 1 the word at offset 4 is
    // 04040405h. The product may wrap, which is well defined for unsigned values.
    for (uint32_t k = 0; k < BlockSize; k += 4)
        putBe32(out + k, lba ^ (k * 0x01010101u));
}

void Disk::read6(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    // The 6-byte form has a 21-bit address, and a count byte of 0 means 256 blocks. In the 10-byte
    // form 0 means no blocks, which read() and write() accept without error.
    read(cmd, ((c[1] & 0x1Fu) << 16) | (uint32_t{c[2]} << 8) | c[3], c[4] ? c[4] : 256);
}
void Disk::read10(Command& cmd) {
    read(cmd, be32(cmd.cdb() + 2), be16(cmd.cdb() + 7));
}
void Disk::write6(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    write(cmd, ((c[1] & 0x1Fu) << 16) | (uint32_t{c[2]} << 8) | c[3], c[4] ? c[4] : 256);
}
void Disk::write10(Command& cmd) {
    write(cmd, be32(cmd.cdb() + 2), be16(cmd.cdb() + 7));
}

void Disk::read(Command& cmd, uint32_t lba, uint32_t count) {
    if (count == 0) return;
    if (uint64_t{lba} + count > settings_.blocks) return cmd.failAt(sense::LbaOutOfRange, lba);
    const uint32_t room = cmd.request().length;
    // Whole blocks are produced even for a broken length: room for 1000 bytes gives two blocks.
    const uint32_t produce = std::min<uint32_t>(count, (room + BlockSize - 1) / BlockSize);
    uint8_t* out = cmd.in(produce * BlockSize);
    for (uint32_t i = 0; i < produce; ++i) {
        auto w = written_.find(lba + i);
        if (w != written_.end())
            std::memcpy(out + i * BlockSize, w->second.data(), BlockSize);
        else
            patternBlock(lba + i, out + i * BlockSize);
    }
    if (uint64_t{count} * BlockSize > room) cmd.hostStatus = platform::host_status::DataOverUnderrun;
    // Five bytes a microsecond on top of the access time, so ten blocks take 12000 + 1024
    // microseconds.
    cmd.durationUs += AccessUs + count * BlockSize / 5;
}

void Disk::write(Command& cmd, uint32_t lba, uint32_t count) {
    if (count == 0) return;
    if (uint64_t{lba} + count > settings_.blocks) return cmd.failAt(sense::LbaOutOfRange, lba);
    // Checked before the first block is stored, so a command with too little data changes nothing
    // on the disk.
    if (cmd.dataOutLength() < uint64_t{count} * BlockSize) return cmd.fail(sense::ParameterListLengthError);
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(written_[lba + i].data(), cmd.dataOut() + i * BlockSize, BlockSize);
    cmd.durationUs += AccessUs + count * BlockSize / 5;
}

} // namespace sim
