// The data the KRZ47R returns: identity, reference sectors, TOCs, mode pages, CD-DA and subcode.
#include <gtest/gtest.h>

#include <string>

#include "sim/disc/disc.h"
#include "tests/sim/harness.h"

using namespace simtest;

namespace {
// The fields are not zero-terminated, hence the explicit length. The caller must make sure that at
// + n lies within the data.
std::string text(const std::vector<uint8_t>& d, size_t at, size_t n) {
    return std::string(reinterpret_cast<const char*>(d.data() + at), n);
}
// The cast keeps the top byte from being shifted into the sign bit of an int.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// The checks of the seek items: address + 1 in bytes 0-2, the word sum in 2046-2047.
bool referenceFormat(const std::vector<uint8_t>& d, uint32_t lba) {
    if (d.size() < 2048) return false;
    // The 1023 little-endian words cover bytes 0 to 2045, so the stored sum is not part of itself.
    // The total fits in 32 bits and only its low 16 are compared.
    uint32_t sum = 0;
    for (int k = 0; k < 1023; ++k)
        sum += d[2 * k] | d[2 * k + 1] << 8;
    const uint32_t address = d[0] | d[1] << 8 | d[2] << 16;
    return (sum & 0xFFFF) == uint32_t(d[2046] | d[2047] << 8) && address == lba + 1;
}
} // namespace

TEST(DriveData, InquiryCarriesIdentityDateAndMechanismVersion) {
    Harness h;
    Reply r = h.run(6, {0x12, 0, 0, 0, 0xFF, 0}, 255);
    ASSERT_TRUE(r.good());
    EXPECT_EQ(r.data.size(), 96u);
    // The residual is what was asked for and not delivered: 255 - 96 = 159.
    EXPECT_EQ(r.completion.residual, 255u - 96u);
    EXPECT_EQ(r.data[0], 0x05);
    EXPECT_EQ(text(r.data, 8, 8), "TAVO    ");
    EXPECT_EQ(text(r.data, 16, 16), "CD-R KRZ47R     ");
    EXPECT_EQ(text(r.data, 32, 4), "1.08");
    EXPECT_EQ(text(r.data, 36, 11), "1997/04/21 ");
    EXPECT_EQ(text(r.data, 48, 7), "MC 2.10");
    // The allocation length of 36 cuts the data.
    EXPECT_EQ(h.run(6, {0x12, 0, 0, 0, 36, 0}, 255).data.size(), 36u);
}

TEST(DriveData, ReferenceDiscSectorsAtEverySeekAddress) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    h.settle();
    // The list includes both ends of the reference area, 0 and 269999.
    for (uint32_t lba : {0u, 269999u, 67500u, 157500u, 4500u, 123457u}) {
        Reply r = h.run(
            6,
            {0x28, 0x08, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0},
            2048);
        ASSERT_TRUE(r.good()) << lba;
        EXPECT_TRUE(referenceFormat(r.data, lba)) << lba;
        // The 6-byte READ has 21 address bits. 269999 is 041EAFh, so its top byte fits in the 5
        // bits left there, and both forms must return the same sector.
        Reply r6 = h.run(6, {0x08, uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 1, 0}, 2048);
        EXPECT_EQ(r6.data, r.data) << lba;
    }
}

TEST(DriveData, TocOfBothPressedDiscs) {
    for (auto [kind, last] :
         {std::pair{sim::DiscKind::PressedReference, 1}, {sim::DiscKind::PressedAudio, 23}}) {
        Harness h(benchWith(kind));
        h.settle();
        Reply r = h.run(6, {0x43, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.data[2], 1);
        EXPECT_EQ(r.data[3], last);
        // The lead-out has an entry of its own after the tracks: 2 entries and 20 bytes for one
        // track, 24 entries and 196 bytes for 23.
        const size_t entries = last + 1;
        EXPECT_EQ(r.data.size(), 4 + 8 * entries);
        // The length field does not count its own two bytes, so 196 bytes of data report 194.
        EXPECT_EQ((r.data[0] << 8 | r.data[1]), int(2 + 8 * entries));
        const uint8_t* leadOut = r.data.data() + 4 + 8 * last;
        EXPECT_EQ(leadOut[2], 0xAA);
        EXPECT_EQ(be32(leadOut + 4), 332850u);
        EXPECT_EQ(r.data[5], 0x14); // track 1 is data
        if (last == 23) {
            // Data where the seek items read, audio where the passages play and the subcode is read.
            auto control = [&](int track) { return r.data[4 + 8 * (track - 1) + 1]; };
            auto start = [&](int track) { return be32(r.data.data() + 4 + 8 * (track - 1) + 4); };
            for (int t : {1, 6, 13, 23})
                EXPECT_EQ(control(t), 0x14) << t;
            for (int t : {2, 7, 14, 21})
                EXPECT_EQ(control(t), 0x10) << t;
            EXPECT_EQ(start(6), 65000u);
            EXPECT_EQ(start(23), 265000u);
        }
    }
}

TEST(DriveData, SubcodeAndAudioAt249852PassTheSubcodeChecks) {
    Harness h(benchWith(sim::DiscKind::PressedAudio));
    h.settle();
    // 0003CFFCh is 249852. Three blocks of 2352 audio and 96 subcode bytes make 7344.
    Reply r = h.run(6, {0xD8, 0, 0x00, 0x03, 0xCF, 0xFC, 0, 0, 0, 3, 0x02, 0}, 7344);
    ASSERT_TRUE(r.good());
    ASSERT_EQ(r.data.size(), 7344u);
    uint16_t sums[3];
    for (int b = 0; b < 3; ++b) {
        // The sum wraps at 16 bits. It is kept for each block and compared after the loop.
        uint16_t s = 0;
        for (int i = 0; i < 2352; ++i)
            s = uint16_t(s + r.data[2448 * b + i]);
        sums[b] = s;
        const uint8_t* sub = r.data.data() + 2448 * b + 2352;
        // The 96 subcode bytes are four packs of 24 symbols, and only the low six bits of a byte
        // belong to the pack. The sum of symbols 4 to 17 is stored as two six-bit digits, the low
        // one first. It is 14 * 63 = 882 at most, so two digits are enough.
        for (int p = 0; p < 4; ++p) {
            uint16_t sum = 0;
            for (int i = 4; i < 18; ++i)
                sum = uint16_t(sum + (sub[24 * p + i] & 0x3F));
            EXPECT_EQ(sum, (sub[24 * p + 19] & 0x3F) * 64 + (sub[24 * p + 18] & 0x3F));
        }
        // The address is written in six-bit digits, lowest first. 249852 gives 60, 63, 60, 0: 60 +
        // 64 * 63 + 4096 * 60.
        const uint32_t address =
            (sub[4] & 0x3F) + 64 * (sub[5] & 0x3F) + 4096 * (sub[6] & 0x3F) + 262144 * (sub[7] & 0x3F);
        EXPECT_EQ(address, 249852u + b);
        // The Q channel in bit 6: audio, track 21, index 1, the block's absolute time, a right CRC.
        uint8_t q[12] = {};
        // Each subcode byte gives one Q bit. The 96 bits fill 12 bytes from the top bit down.
        for (int i = 0; i < 96; ++i)
            q[i / 8] = uint8_t(q[i / 8] | ((sub[i] >> 6) & 1) << (7 - i % 8));
        EXPECT_EQ(q[0], 0x01);
        EXPECT_EQ(q[1], 0x21);
        EXPECT_EQ(q[2], 0x01);
        // Absolute time starts 150 blocks, or 2 s, before address 0. For the first block this is
        // 250002, which is 55:33:27 at 75 blocks a second.
        const uint32_t abs = 249852u + b + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        EXPECT_EQ(q[7], bcd(abs / 4500));
        EXPECT_EQ(q[8], bcd(abs / 75 % 60));
        EXPECT_EQ(q[9], bcd(abs % 75));
        // The CRC uses the polynomial 1021h from a start value of 0 over the first ten bytes, and
        // is stored inverted with the high byte first.
        uint16_t crc = 0;
        for (int i = 0; i < 10; ++i) {
            crc = uint16_t(crc ^ q[i] << 8);
            for (int k = 0; k < 8; ++k)
                crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
        }
        EXPECT_EQ(uint16_t(~crc), uint16_t(q[10] << 8 | q[11]));
    }
    // The sums must be equal from block to block, and silence would pass that too, so the first
    // one must not be zero.
    EXPECT_NE(sums[0], 0);
    EXPECT_EQ(sums[0], sums[1]);
    EXPECT_EQ(sums[1], sums[2]);
    // Without subcode: 2352 bytes a block.
    EXPECT_EQ(h.run(6, {0xD8, 0, 0, 0x03, 0xCF, 0xFC, 0, 0, 0, 3, 0, 0}, 7056).data.size(), 7056u);
}

TEST(DriveData, ModeSenseAllPagesAndTheSpeedPage) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    h.settle();
    // The parameter list is a 4-byte header and an 8-byte block descriptor, whose last three bytes
    // set the block length to 000800h, 2048.
    ASSERT_TRUE(h.out(6, {0x15, 0, 0, 0, 12, 0}, {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0}).good());
    // The speed code is not the factor: 00h is single speed, 01h double, and FFh gives 4.
    for (auto [code, factor] : {std::pair{0x00, 1}, {0x01, 2}, {0xFF, 4}}) {
        ASSERT_TRUE(h.out(6, {0x15, 0, 0, 0, 8, 0}, {0, 0, 0, 0, 0x31, 0x02, uint8_t(code), 0}).good());
        EXPECT_EQ(h.drive().speedFactor(), factor);
        // The 08h in byte 1 asks for no block descriptor, so the page starts right behind the
        // header, at byte 4.
        Reply r = h.run(6, {0x1A, 0x08, 0x31, 0, 0xFF, 0}, 255);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.data.size(), 8u);
        EXPECT_EQ(r.data[4], 0x31);
        EXPECT_EQ(r.data[6], code);
    }
    Reply all = h.run(6, {0x1A, 0, 0x3F, 0, 0xFF, 0}, 255);
    ASSERT_TRUE(all.good());
    EXPECT_EQ(all.data[0] + 1u, all.data.size());
    EXPECT_EQ(all.data[3], 8);
    EXPECT_EQ(all.data[10] << 8 | all.data[11], 2048);
    std::vector<int> pages;
    // Pages start at 12, behind header and descriptor. Each one gives its length without its first
    // two bytes, hence the 2 in the step.
    for (size_t at = 12; at < all.data.size(); at += 2 + all.data[at + 1])
        pages.push_back(all.data[at]);
    EXPECT_EQ(pages, (std::vector<int>{0x0E, 0x22, 0x23, 0x31}));
    // Page 23h of a pressed disc: byte 16 marks it as no CD-R.
    Reply p23 = h.run(6, {0x1A, 0, 0x23, 0, 0x30, 0}, 255);
    ASSERT_EQ(p23.data.size(), 48u);
    // With the descriptor present, byte 16 of the reply is byte 4 of the page.
    EXPECT_EQ(p23.data[16], 0x80);
}

TEST(DriveData, RecordedCdrHoldsTheReferenceFormatOver0To269999) {
    Harness h(benchWith(sim::DiscKind::RecordedCdr));
    h.settle();
    Reply cap = h.run(6, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
    ASSERT_TRUE(cap.good());
    // READ CAPACITY returns the last address and not the number of blocks: 270000 blocks give
    // 269999.
    EXPECT_EQ(be32(cap.data.data()), 269999u);
    EXPECT_EQ(be32(cap.data.data() + 4), 2048u);
    for (uint32_t lba : {0u, 67500u, 157500u, 269999u}) {
        Reply r =
            h.run(6, {0x28, 0x08, 0, uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0}, 2048);
        ASSERT_TRUE(r.good()) << lba;
        EXPECT_TRUE(referenceFormat(r.data, lba)) << lba;
    }
    // The first address past the end must be refused with 21h, address out of range.
    Reply past = h.run(6, {0x28, 0, 0, 0x04, 0x1E, 0xB0, 0, 0, 1, 0}, 2048); // 270000
    EXPECT_EQ(past.key(), 5);
    EXPECT_EQ(past.asc(), 0x21);
    // The vendor bytes tell the failed opcode and the mechanism: motor on, disc in, at speed 4.
    EXPECT_EQ(past.sense[18], 0x28);
    EXPECT_EQ(past.sense[19], 0x05);
    EXPECT_EQ(past.sense[20], 4);
}

TEST(DriveData, PlayAudioOnTheAudioTracksOnly) {
    Harness h(benchWith(sim::DiscKind::PressedAudio));
    h.settle();
    // The three passages of the play item: left, right, music.
    EXPECT_TRUE(h.run(6, {0x47, 0, 0, 0x10, 0x2C, 0, 0x11, 0x0E, 0, 0}, 255).good());
    EXPECT_TRUE(h.run(6, {0x47, 0, 0, 0x13, 0x10, 0, 0x13, 0x2E, 0, 0}, 255).good());
    EXPECT_TRUE(h.run(6, {0x47, 0, 0, 0x24, 0x2A, 0, 0x28, 0x2E, 0, 0}, 255).good());
    // The audio control page takes the ports the operator sets.
    std::vector<uint8_t> page{0, 0, 0, 0, 0x0E, 0x0E, 0x04, 0, 0, 0, 0, 0, 2, 0x80, 1, 0x40, 0, 0, 0, 0};
    ASSERT_TRUE(h.out(6, {0x15, 0, 0, 0, 0x14, 0}, page).good());
    Reply r = h.run(6, {0x1A, 0x08, 0x0E, 0, 0xFF, 0}, 255);
    ASSERT_EQ(r.data.size(), 20u);
    EXPECT_EQ(std::vector<uint8_t>(r.data.begin() + 12, r.data.begin() + 16),
              (std::vector<uint8_t>{2, 0x80, 1, 0x40}));
    // The data track of the audio disc, and the one-track data disc, do not play.
    EXPECT_EQ(h.run(6, {0x47, 0, 0, 0, 2, 0, 0, 30, 0, 0}, 255).asc(), 0x64);
    Harness data(benchWith(sim::DiscKind::PressedReference));
    data.settle();
    EXPECT_EQ(data.run(6, {0x47, 0, 0, 0x10, 0x2C, 0, 0x11, 0x0E, 0, 0}, 255).asc(), 0x64);
}

// The reference block as it is defined, byte by byte, against the one the discs serve.
TEST(DriveData, ReferenceBlockIsAddressPatternAndWordSum) {
    uint8_t block[2048];
    // The step of 997 samples the whole area with 271 blocks instead of 270000. Being odd, it also
    // takes the pattern's start through all byte values.
    for (uint32_t lba = 0; lba < 270000; lba += 997) {
        sim::Disc::referenceBlock(lba, block);
        ASSERT_EQ(block[0] | block[1] << 8 | block[2] << 16, int(lba + 1)) << lba;
        // The pattern fills what address and sum leave free, bytes 3 to 2045. For address 997,
        // byte 3 is (3 + 6979) mod 256 = 70.
        for (uint32_t k = 3; k < 2046; ++k)
            ASSERT_EQ(block[k], uint8_t(k + 7 * lba)) << lba << " byte " << k;
        uint32_t sum = 0;
        for (int w = 0; w < 1023; ++w)
            sum += block[2 * w] | block[2 * w + 1] << 8;
        ASSERT_EQ(block[2046] | block[2047] << 8, int(sum & 0xFFFF)) << lba;
    }
}

TEST(DriveData, TracksHoldWhatTheTocSays) {
    // VMKT-33: a data read inside an audio track is refused; its data tracks read in the reference
    // format. KPTD-77's one data track gives raw sectors and no R-W packs in its subcode.
    Harness audio(benchWith(sim::DiscKind::PressedAudio));
    audio.settle();
    auto read10 = [](Harness& h, uint32_t lba) {
        return h.run(6, {0x28, 0x08, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 1, 0},
                     2048);
    };
    for (uint32_t lba : {0u, 67500u, 157500u, 269999u}) {
        Reply r = read10(audio, lba);
        ASSERT_TRUE(r.good()) << lba;
        EXPECT_EQ(r.data[0] | r.data[1] << 8 | r.data[2] << 16, int(lba + 1));
    }
    // 75150 is where the first play passage starts, and 249852 is where the subcode is read. Both
    // are audio, so a data read must fail there.
    for (uint32_t lba : {75150u, 249852u}) {
        Reply r = read10(audio, lba);
        EXPECT_EQ(r.key(), 5) << lba;
        EXPECT_EQ(r.asc(), 0x64) << lba; // illegal mode for this track
    }
    Harness data(benchWith(sim::DiscKind::PressedReference));
    data.settle();
    Reply r = data.run(6, {0xD8, 0, 0x00, 0x03, 0xCF, 0xFC, 0, 0, 0, 1, 0x02, 0}, 2448);
    ASSERT_TRUE(r.good());
    // A raw sector starts with this 12-byte sync pattern, followed by a 4-byte header that ends in
    // the mode. The user data, and with it the address plus one, therefore starts at byte 16.
    const std::vector<uint8_t> sync = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    EXPECT_TRUE(std::equal(sync.begin(), sync.end(), r.data.begin()));
    EXPECT_EQ(r.data[15], 1); // mode 1
    EXPECT_EQ(r.data[16] | r.data[17] << 8 | r.data[18] << 16, 249853);
    // Only the low six bits carry packs; bit 6 is the Q channel, which is in use on a data track
    // too.
    bool packs = false;
    for (int i = 0; i < 96; ++i)
        packs |= (r.data[2352 + i] & 0x3F) != 0;
    EXPECT_FALSE(packs);
    // The control is the first four Q bits, one from each subcode byte, so 0100b has its set bit
    // in the second byte, at 2352 + 1.
    EXPECT_EQ(r.data[2353] & 0x40, 0x40); // the Q channel's control 4 (0100b): a data track
}
