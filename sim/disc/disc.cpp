#include "sim/disc/disc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// One block of a stereo tone of 75 x k Hz: 588 samples a block make exactly k periods, so every
// block of a track is the same and their byte sums agree.
void toneBlock(int k, uint8_t* b) {
    for (int n = 0; n < 588; ++n) {
        const double phase = 2.0 * 3.14159265358979323846 * 75.0 * k * n / 44100.0;
        const auto left = static_cast<int16_t>(std::lround(12000.0 * std::sin(phase)));
        const auto right = static_cast<int16_t>(std::lround(9000.0 * std::cos(phase)));
        b[4 * n + 0] = static_cast<uint8_t>(left & 0xFF);
        b[4 * n + 1] = static_cast<uint8_t>((left >> 8) & 0xFF);
        b[4 * n + 2] = static_cast<uint8_t>(right & 0xFF);
        b[4 * n + 3] = static_cast<uint8_t>((right >> 8) & 0xFF);
    }
}

uint8_t bcd(uint32_t v) {
    return static_cast<uint8_t>(((v / 10) % 10) << 4 | (v % 10));
}

void putBcdMsf(uint8_t* p, uint32_t frames) {
    p[0] = bcd(frames / 4500);
    p[1] = bcd((frames / 75) % 60);
    p[2] = bcd(frames % 75);
}

// CRC of the Q channel: x^16 + x^12 + x^5 + 1 over the ten data bytes, sent inverted.
uint16_t qCrc(const uint8_t* d) {
    uint16_t crc = 0;
    for (int i = 0; i < 10; ++i) {
        crc ^= static_cast<uint16_t>(d[i] << 8);
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return static_cast<uint16_t>(~crc);
}

// A hash of a block, eight bytes a step (it only picks the candidates that are then compared).
uint64_t blockHash(const uint8_t* b) {
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < Disc::BlockSize; i += 8) {
        uint64_t w;
        std::memcpy(&w, b + i, 8);
        h = (h ^ w) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    return h;
}

} // namespace

Disc::Disc(DiscKind kind, const DiscProfile& profile) : kind_(kind), profile_(profile) {
    switch (kind) {
    case DiscKind::PressedAudio: {
        // Data where the seek items read, audio where the passages play and the subcode test reads.
        struct Run {
            bool audio;
            uint32_t start, end, count;
        };
        static constexpr Run runs[] = {{false, 0, 4500, 1},         {true, 4500, 65000, 4},
                                       {false, 65000, 70000, 1},    {true, 70000, 155000, 6},
                                       {false, 155000, 160000, 1},  {true, 160000, 265000, 9},
                                       {false, 265000, PressedLeadOut, 1}};
        uint8_t number = 1;
        for (const Run& r : runs)
            for (uint32_t i = 0; i < r.count; ++i)
                tracks_.push_back({number++, r.audio, r.start + i * (r.end - r.start) / r.count});
        break;
    }
    case DiscKind::BlankCdr:
        capacity_ = CdrCapacity;
        if (profile.freeBlocks >= 0)
            firstWritable_ =
                capacity_ - static_cast<uint32_t>(std::min<int64_t>(profile.freeBlocks, capacity_));
        nextWritable_ = firstWritable_;
        damaged_ = profile.damaged;
        tracks_.push_back({1, false, 0});
        break;
    default:
        tracks_.push_back({1, false, 0});
        break;
    }
}

const char* Disc::name() const {
    switch (kind_) {
    case DiscKind::PressedReference:
        return "KPTD-77";
    case DiscKind::PressedAudio:
        return "VMKT-33";
    case DiscKind::BlankCdr:
        return "blank CD-R";
    case DiscKind::RecordedCdr:
        return "recorded CD-R";
    default:
        return "none";
    }
}

uint32_t Disc::leadOut() const {
    switch (kind_) {
    case DiscKind::BlankCdr:
        return nextWritable_;
    case DiscKind::RecordedCdr:
        return RecordedLeadOut;
    default:
        return PressedLeadOut;
    }
}

uint32_t Disc::readableEnd() const {
    return leadOut();
}

const TrackInfo* Disc::trackAt(uint32_t lba) const {
    const TrackInfo* found = nullptr;
    for (const TrackInfo& t : tracks_)
        if (t.start <= lba) found = &t;
    return lba < leadOut() ? found : nullptr;
}

bool Disc::listed(const std::vector<uint32_t>& list, uint32_t lba) {
    return !list.empty() && std::find(list.begin(), list.end(), lba) != list.end();
}

uint16_t Disc::wordSum(const uint8_t* b) {
    uint32_t sum = 0;
    for (int k = 0; k < 1023; ++k)
        sum += b[2 * k] | (b[2 * k + 1] << 8);
    return static_cast<uint16_t>(sum);
}

namespace {

// Bytes 3-2045 of a reference block depend only on the low byte of its seed: the pattern is read out
// of one table, and the word sum of those bytes is kept per seed byte, so a block costs one copy.
struct ReferencePattern {
    std::array<uint8_t, Disc::BlockSize + 256> bytes{}; // bytes[i] = i mod 256
    std::array<uint16_t, 256> partialSum{};             // word sum with bytes 0-2 left at zero
    ReferencePattern() {
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i);
        std::array<uint8_t, Disc::BlockSize> block{};
        for (uint32_t s = 0; s < 256; ++s) {
            for (uint32_t k = 3; k < 2046; ++k)
                block[k] = static_cast<uint8_t>(k + s);
            partialSum[s] = Disc::wordSum(block.data());
        }
    }
};

const ReferencePattern& Pattern() {
    static const ReferencePattern pattern;
    return pattern;
}

} // namespace

void Disc::referenceBlock(uint32_t lba, uint8_t* out) {
    const uint32_t a = lba + 1;
    out[0] = static_cast<uint8_t>(a);
    out[1] = static_cast<uint8_t>(a >> 8);
    out[2] = static_cast<uint8_t>(a >> 16);
    // Byte k is k + 7 x lba (mod 256).
    const uint8_t seed = static_cast<uint8_t>(lba * 7u);
    const ReferencePattern& p = Pattern();
    std::memcpy(out + 3, p.bytes.data() + 3 + seed, 2043);
    // Word 0 is bytes 0 and 1; byte 2 is the low half of word 1, whose high half the table counted.
    const uint16_t s = static_cast<uint16_t>(p.partialSum[seed] + (out[0] | out[1] << 8) + out[2]);
    out[2046] = static_cast<uint8_t>(s);
    out[2047] = static_cast<uint8_t>(s >> 8);
}

Sense Disc::readBlock(uint32_t lba, uint8_t* out) const {
    if (lba >= readableEnd()) return sense::LbaOutOfRange;
    if (listed(profile_.mediumErrors, lba)) return sense::UnrecoveredReadError;
    if (const TrackInfo* t = trackAt(lba); t && t->audio) return sense::IllegalModeForTrack;
    if (written(lba)) {
        std::memcpy(out, pool_[writtenIndex_[lba - firstWritable_]].data(), BlockSize);
        if (profile_.verifyMismatch) {
            const int64_t at = profile_.mismatchBlock >= 0 ? profile_.mismatchBlock : firstWritten_;
            if (static_cast<int64_t>(lba) == at) out[profile_.mismatchByte % BlockSize] ^= 0xFF;
        }
        return sense::NoSense;
    }
    referenceBlock(lba, out);
    if (listed(profile_.badAddresses, lba)) {
        // A wrong address under a right sum, so the address check is the one that finds it.
        out[0] ^= 0x01;
        const uint16_t sum = wordSum(out);
        out[2046] = static_cast<uint8_t>(sum);
        out[2047] = static_cast<uint8_t>(sum >> 8);
    }
    if (listed(profile_.badSums, lba)) out[2046] ^= 0x5A;
    return sense::NoSense;
}

bool Disc::written(uint32_t lba) const {
    return lba >= firstWritable_ && lba - firstWritable_ < writtenIndex_.size();
}

void Disc::audioBlock(uint32_t lba, uint8_t* out) const {
    const TrackInfo* t = trackAt(lba);
    if (t && !t->audio) {
        // A data sector as it lies on the disc: sync, header (BCD time, mode 1), data, no EDC/ECC.
        std::memset(out, 0, AudioBlockSize);
        std::memset(out + 1, 0xFF, 10);
        putBcdMsf(out + 12, lba + 150);
        out[15] = 0x01;
        referenceBlock(lba, out + 16);
        return;
    }
    if (!t || listed(profile_.silentBlocks, lba)) {
        std::memset(out, 0, AudioBlockSize);
        return;
    }
    toneBlock(4 + t->number, out);
}

void Disc::subcode(uint32_t lba, uint8_t* out) const {
    std::memset(out, 0, SubcodeSize);
    const TrackInfo* t = trackAt(lba);
    const bool audio = t && t->audio;
    if (audio) {
        for (int p = 0; p < 4; ++p) {
            uint8_t* s = out + p * 24;
            s[0] = 0x09; // mode and item of a data pack
            s[1] = static_cast<uint8_t>((lba + p) & 0x3F);
            s[2] = 0x15;
            s[3] = 0x2A;
            for (int i = 4; i < 18; ++i)
                s[i] = static_cast<uint8_t>((lba * 3 + p * 13 + i * 7) & 0x3F);
            if (p == 0) {
                s[4] = static_cast<uint8_t>(lba & 0x3F);
                s[5] = static_cast<uint8_t>((lba >> 6) & 0x3F);
                s[6] = static_cast<uint8_t>((lba >> 12) & 0x3F);
                s[7] = static_cast<uint8_t>((lba >> 18) & 0x3F);
            }
            uint32_t sum = 0;
            for (int i = 4; i < 18; ++i)
                sum += s[i];
            s[18] = static_cast<uint8_t>(sum & 0x3F);
            s[19] = static_cast<uint8_t>((sum >> 6) & 0x3F);
            for (int i = 20; i < 24; ++i)
                s[i] = static_cast<uint8_t>((sum + i) & 0x3F);
        }
        if (listed(profile_.badSubcode, lba)) out[18] ^= 0x01;
    }
    if (!t) return;
    // The Q channel, mode 1, one bit in bit 6 of each byte, most significant first.
    const uint32_t relative = lba - t->start;
    uint8_t q[12] = {};
    q[0] = static_cast<uint8_t>((audio ? 0x00 : 0x40) | 0x01);
    q[1] = bcd(t->number);
    q[2] = bcd(audio && relative < 150 ? 0 : 1);
    putBcdMsf(q + 3, relative);
    putBcdMsf(q + 7, lba + 150);
    const uint16_t crc = qCrc(q);
    q[10] = static_cast<uint8_t>(crc >> 8);
    q[11] = static_cast<uint8_t>(crc);
    const bool pause = audio && relative < 150;
    for (uint32_t i = 0; i < SubcodeSize; ++i) {
        if ((q[i / 8] >> (7 - i % 8)) & 1) out[i] |= 0x40;
        if (pause) out[i] |= 0x80;
    }
}

Sense Disc::write(uint32_t lba, uint32_t count, const uint8_t* data) {
    if (!writable()) return sense::IllegalModeForTrack;
    if (damaged_) return sense::WriteError;
    if (lba != nextWritable_) return sense::InvalidWriteAddress;
    if (count > freeBlocks()) return sense::LbaOutOfRange;
    if (firstWritten_ < 0) firstWritten_ = lba;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* block = data + i * BlockSize;
        const uint64_t h = blockHash(block);
        uint32_t index = static_cast<uint32_t>(pool_.size());
        for (auto [it, last] = poolByHash_.equal_range(h); it != last; ++it)
            if (std::memcmp(pool_[it->second].data(), block, BlockSize) == 0) index = it->second;
        if (index == pool_.size()) {
            pool_.emplace_back();
            std::memcpy(pool_.back().data(), block, BlockSize);
            poolByHash_.emplace(h, index);
        }
        writtenIndex_.push_back(index);
    }
    nextWritable_ += count;
    return sense::NoSense;
}

} // namespace sim
