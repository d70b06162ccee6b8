// The KRZ47R's medium commands: reads, the TOC, CD-DA, audio play, packet writing, track recovery.
#include <algorithm>
#include <cstring>

#include "sim/core/bytes.h"
#include "sim/drive/krz47r.h"

namespace sim {

namespace {
constexpr int64_t MediumErrorRetryUs = 2000000;
constexpr int64_t RecoverTrackUs = 4000000;
constexpr int64_t TocUs = 5000;

// Minutes, seconds and frames at 75 blocks a second, counted from 150 blocks before block 0: LBA
// 10000 becomes 10150, which is 02:15:25. playAudioMsf() does the reverse.
void putMsf(uint8_t* p, uint32_t lba) {
    const uint32_t a = lba + 150;
    p[0] = 0;
    p[1] = static_cast<uint8_t>(a / 4500);
    p[2] = static_cast<uint8_t>((a / 75) % 60);
    p[3] = static_cast<uint8_t>(a % 75);
}
} // namespace

// The address has 21 bits, and a count of 0 means 256 blocks; in READ(10) a count of 0 reads
// nothing.
void Krz47r::read6(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const uint32_t lba = ((c[1] & 0x1Fu) << 16) | (uint32_t{c[2]} << 8) | c[3];
    readBlocks(cmd, lba, c[4] ? c[4] : 256, false);
}

void Krz47r::read10(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    readBlocks(cmd, be32(c + 2), be16(c + 7), c[1] & 0x08);
}

// Both reads end here. Time is charged for the whole count, even when the host's buffer takes
// less.
void Krz47r::readBlocks(Command& cmd, uint32_t lba, uint32_t count, bool fua) {
    if (count == 0) return;
    // 64 bits, so that an address near the top of the range cannot wrap past the check.
    const uint64_t end = uint64_t{lba} + count;
    if (end > disc_->readableEnd()) return cmd.failAt(sense::LbaOutOfRange, lba);
    // Only what the host's buffer can take is produced; asking for more is an overrun.
    const uint32_t room = cmd.request().length;
    // Rounded up to whole blocks: 4 blocks into a room of 5000 bytes produce 3, and the 8192 bytes
    // asked for then report an overrun.
    const uint32_t produce = std::min<uint32_t>(count, (room + Disc::BlockSize - 1) / Disc::BlockSize);
    const uint32_t bytes = count * Disc::BlockSize;
    uint8_t* out = cmd.in(produce * Disc::BlockSize);
    cmd.durationUs += accessUs(cmd, lba, count, fua, selectedSpeed_) + TimingModel::busUs(bytes);
    for (uint32_t i = 0; i < produce; ++i) {
        const Sense s = disc_->readBlock(lba + i, out + i * Disc::BlockSize);
        if (s.key != 0) {
            cmd.durationUs += MediumErrorRetryUs;
            cacheEnd_ = cacheStart_; // a block that failed is not kept
            return cmd.failAt(s, lba + i);
        }
        // Flips one bit in each written block without any sense, so only a compare finds it. The
        // place depends on the address: block 100 gives 13100 % 2048 = byte 812.
        if (settings_.faults.verifyError && disc_->written(lba + i))
            out[i * Disc::BlockSize + (lba + i) * 131u % Disc::BlockSize] ^= 0x10;
    }
    if (bytes > room) cmd.hostStatus = platform::host_status::DataOverUnderrun;
}

// Gives the address of the last block, not the count: 270000 readable blocks answer 269999. With
// nothing readable it answers 0.
void Krz47r::readCapacity(Command& cmd) {
    uint8_t* d = cmd.in(8);
    const uint32_t end = disc_->readableEnd();
    putBe32(d, end ? end - 1 : 0);
    putBe32(d + 4, Disc::BlockSize);
}

void Krz47r::readToc(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const bool msf = c[1] & 0x02;
    // The format can come in the low bits of byte 2 or the top bits of byte 9; anything but 0 in
    // either is refused.
    const uint8_t format = (c[2] & 0x0F) | (c[9] >> 6);
    if (format != 0) return cmd.fail(sense::InvalidFieldInCdb);
    const auto& tracks = disc_->tracks();
    const uint8_t startTrack = c[6];
    // AAh is above any track number but valid: it asks for the lead-out alone.
    if (startTrack > tracks.back().number && startTrack != 0xAA) return cmd.fail(sense::InvalidFieldInCdb);
    // Room for the header, 99 tracks and the lead-out.
    uint8_t d[4 + 8 * 100];
    uint32_t n = 4;
    auto descriptor = [&](uint8_t number, bool audio, uint32_t lba) {
        uint8_t* p = d + n;
        p[0] = 0;
        p[1] = audio ? 0x10 : 0x14;
        p[2] = number;
        p[3] = 0;
        if (msf)
            putMsf(p + 4, lba);
        else
            putBe32(p + 4, lba);
        n += 8;
    };
    for (const TrackInfo& t : tracks)
        if (t.number >= startTrack && startTrack != 0xAA) descriptor(t.number, t.audio, t.start);
    descriptor(0xAA, false, disc_->leadOut());
    // The length leaves out its own two bytes: one track gives n = 20 and stores 18. It stays at
    // the full size when the reply is cut below, so the host can see how much to ask for.
    putBe16(d, n - 2);
    d[2] = tracks.front().number;
    d[3] = tracks.back().number;
    const uint32_t alloc = be16(c + 7);
    const uint32_t m = std::min(n, alloc);
    std::memcpy(cmd.in(m), d, m);
    cmd.durationUs += TocUs;
}

void Krz47r::readCdda(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const uint32_t lba = be32(c + 2);
    const uint32_t count = be32(c + 6);
    const uint8_t format = c[10];
    if (format != 0 && format != 2) return cmd.fail(sense::InvalidFieldInCdb);
    if (count == 0) return;
    // Audio may be read up to the lead-out, while readBlocks() stops at readableEnd().
    if (uint64_t{lba} + count > disc_->leadOut()) return cmd.failAt(sense::LbaOutOfRange, lba);
    const uint32_t blockBytes = Disc::AudioBlockSize + (format == 2 ? Disc::SubcodeSize : 0);
    const uint32_t room = cmd.request().length;
    const uint32_t produce = std::min<uint32_t>(count, (room + blockBytes - 1) / blockBytes);
    uint8_t* out = cmd.in(produce * blockBytes);
    for (uint32_t i = 0; i < produce; ++i) {
        disc_->audioBlock(lba + i, out + i * blockBytes);
        if (format == 2) {
            uint8_t* sub = out + i * blockBytes + Disc::AudioBlockSize;
            disc_->subcode(lba + i, sub);
            if (settings_.faults.badSubcode) sub[24 + 18] ^= 0x02; // pack 1's check value
        }
    }
    // 64 bits because the count here is a full 32-bit field. Bus time is charged only for what
    // fits the room.
    const uint64_t bytes = uint64_t{count} * blockBytes;
    cmd.durationUs += accessUs(cmd, lba, count, true, selectedSpeed_) +
                      TimingModel::busUs(static_cast<uint32_t>(std::min<uint64_t>(bytes, room)));
    if (bytes > room) cmd.hostStatus = platform::host_status::DataOverUnderrun;
}

void Krz47r::playAudioMsf(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    // Signed, because times under two seconds lie before block 0: 00:01:00 gives -75, which the
    // start check refuses.
    auto lbaOf = [](const uint8_t* m) {
        return static_cast<int64_t>(m[0]) * 4500 + static_cast<int64_t>(m[1]) * 75 + m[2] - 150;
    };
    if (c[4] > 59 || c[5] > 74 || c[7] > 59 || c[8] > 74) return cmd.fail(sense::InvalidFieldInCdb);
    const int64_t start = lbaOf(c + 3);
    const int64_t end = lbaOf(c + 6);
    // Equal times succeed without playing and leave audio_ as it was, even outside the disc.
    if (start == end) return;
    if (start < 0 || start > end || end > disc_->leadOut()) return cmd.fail(sense::LbaOutOfRange);
    // Only the track at the start has to be audio; the end is checked against the lead-out alone.
    const TrackInfo* t = disc_->trackAt(static_cast<uint32_t>(start));
    if (!t || !t->audio) return cmd.fail(sense::IllegalModeForTrack);
    cmd.durationUs += accessUs(cmd, static_cast<uint32_t>(start), 1, true, 1);
    audio_.startLba = start;
    audio_.endLba = end;
    ++audio_.passagesPlayed;
}

void Krz47r::write10(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const uint32_t lba = be32(c + 2);
    const uint32_t count = be16(c + 7);
    if (count == 0) return;
    if (!disc_->isCdr()) return cmd.fail(Sense{0x7, 0x27, 0x00}); // pressed: write protected
    if (!writeSetUp()) return cmd.fail(sense::CommandSequenceError);
    // One command writes exactly one packet of the size set through page 23h.
    if (count != packetSize_) return cmd.fail(sense::InvalidFieldInCdb);
    const uint64_t bytes = uint64_t{count} * Disc::BlockSize;
    if (cmd.dataOutLength() < bytes) return cmd.fail(sense::ParameterListLengthError);
    // Writing goes no faster than double speed, whatever is selected.
    const int speed = std::min(selectedSpeed_, 2);
    // The packet pays for its link blocks too: 32 blocks at x2 take 39 x 6666 = 259974 us, besides
    // seek, latency and bus.
    cmd.durationUs += accessUs(cmd, lba, 0, true, speed) + timing_.seekUs(head_, lba, speed) +
                      timing_.latencyUs(lba, speed) +
                      static_cast<int64_t>(count + TimingModel::LinkBlocks) * TimingModel::blockUs(speed) +
                      TimingModel::busUs(static_cast<uint32_t>(bytes));
    // Counted before the fault is compared, so a failed write uses up its number and a retry gets
    // past it.
    ++writes_;
    if (settings_.faults.writeErrorAt == writes_) return cmd.failAt(sense::WriteError, lba);
    const Sense s = disc_->write(lba, count, cmd.dataOut());
    if (s.key != 0) return cmd.failAt(s, lba);
    // Reached only after a good write. The cache is emptied because it may hold blocks from before
    // it.
    head_ = lba + count;
    cacheStart_ = cacheEnd_ = 0;
}

// The track number is only checked for range; recovery works on the whole disc. An undamaged disc
// succeeds at once.
void Krz47r::recoverTrack(Command& cmd) {
    const uint8_t track = cmd.cdb()[5];
    if (!disc_->isCdr()) return cmd.fail(sense::IllegalModeForTrack);
    if (track == 0 || track > disc_->tracks().back().number) return cmd.fail(sense::InvalidFieldInCdb);
    if (disc_->damaged()) {
        disc_->recover();
        cmd.durationUs += RecoverTrackUs;
    }
}

} // namespace sim
