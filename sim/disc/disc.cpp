#include "sim/disc/disc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace sim {

namespace {

// One block of a 750 Hz stereo tone: 588 samples a block make exactly ten periods, so every block
// is the same and their byte sums agree.
const std::array<uint8_t, Disc::AudioBlockSize>& toneBlock() {
    static const std::array<uint8_t, Disc::AudioBlockSize> block = [] {
        std::array<uint8_t, Disc::AudioBlockSize> b{};
        for (int n = 0; n < 588; ++n) {
            const double phase = 2.0 * 3.14159265358979323846 * 750.0 * n / 44100.0;
            const auto left = static_cast<int16_t>(std::lround(12000.0 * std::sin(phase)));
            const auto right = static_cast<int16_t>(std::lround(9000.0 * std::cos(phase)));
            b[4 * n + 0] = static_cast<uint8_t>(left & 0xFF);
            b[4 * n + 1] = static_cast<uint8_t>((left >> 8) & 0xFF);
            b[4 * n + 2] = static_cast<uint8_t>(right & 0xFF);
            b[4 * n + 3] = static_cast<uint8_t>((right >> 8) & 0xFF);
        }
        return b;
    }();
    return block;
}

} // namespace

Disc::Disc(DiscKind kind, const DiscProfile& profile) : kind_(kind), profile_(profile) {
    switch (kind) {
    case DiscKind::PressedAudio:
        tracks_.push_back({1, false, 0});
        for (uint8_t t = 2; t <= 23; ++t)
            tracks_.push_back({t, true, 4500u + (t - 2u) * 14925u});
        break;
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
    auto w = written_.find(lba);
    if (w != written_.end()) {
        std::memcpy(out, w->second.data(), BlockSize);
        if (profile_.verifyMismatch) {
            const int64_t at = profile_.mismatchBlock >= 0 ? profile_.mismatchBlock : firstWritten_;
            if (static_cast<int64_t>(lba) == at) out[profile_.mismatchByte % BlockSize] ^= 0xFF;
        }
        return sense::NoSense;
    }
    referenceBlock(lba, out);
    if (listed(profile_.badSums, lba)) out[2046] ^= 0x5A;
    if (listed(profile_.badAddresses, lba)) out[0] ^= 0x01;
    return sense::NoSense;
}

void Disc::audioBlock(uint32_t, uint8_t* out) const {
    std::memcpy(out, toneBlock().data(), AudioBlockSize);
}

void Disc::subcode(uint32_t lba, uint8_t* out) const {
    for (int p = 0; p < 4; ++p) {
        uint8_t s[24];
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
        for (int i = 0; i < 24; ++i) {
            // The P and Q channels ride in bits 7 and 6 of the same bytes.
            const uint8_t q = ((p * 24 + i) % 3 == 0) ? 0x40 : 0x00;
            out[p * 24 + i] = static_cast<uint8_t>(s[i] | q);
        }
    }
}

Sense Disc::write(uint32_t lba, uint32_t count, const uint8_t* data) {
    if (!writable()) return sense::IllegalModeForTrack;
    if (damaged_) return sense::WriteError;
    if (lba != nextWritable_) return sense::InvalidWriteAddress;
    if (count > freeBlocks()) return sense::LbaOutOfRange;
    if (firstWritten_ < 0) firstWritten_ = lba;
    for (uint32_t i = 0; i < count; ++i)
        std::memcpy(written_[lba + i].data(), data + i * BlockSize, BlockSize);
    nextWritable_ += count;
    return sense::NoSense;
}

} // namespace sim
