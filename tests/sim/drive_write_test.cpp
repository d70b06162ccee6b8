// Packet writing on a CD-R, its vendor pages, recovery and the blank area.
#include <gtest/gtest.h>

#include "tests/sim/harness.h"

using namespace simtest;

namespace {
// Reads a big-endian value. The top byte is widened to unsigned first, so that a set high bit is
// not shifted into the sign of an int.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Holds just a reference, so a temporary Cdr{h} works as well as a named one; the set-up made by
// prepare() lives in the drive, not here.
struct Cdr {
    Harness& h;
    // Sends MODE SENSE and returns the whole reply. The page itself starts at index 12, after the
    // header and block descriptor, so index 12 + n is byte n of the page.
    std::vector<uint8_t> page(uint8_t code, uint8_t alloc) {
        Reply r = h.run(6, {0x1A, 0, code, 0, alloc, 0}, 255);
        EXPECT_TRUE(r.good());
        return r.data;
    }
    // The preparation of the write item: page 22h changed and written back, page 23h likewise.
    Reply prepare(uint8_t packet) {
        std::vector<uint8_t> p22 = page(0x22, 0x2C);
        // Byte 0 is the length of the mode data on reading but reserved in MODE SELECT, so it is
        // cleared before the page goes back.
        p22[0] = 0;
        p22[14] = 0xC0;
        p22[15] = 0;
        p22[30] = p22[17];
        EXPECT_TRUE(h.out(6, {0x15, 0, 0, 0, 0x2C, 0}, p22).good());
        std::vector<uint8_t> p23 = page(0x23, 0x30);
        p23[0] = 0;
        p23[17] = 1;
        p23[32] = p23[33] = p23[34] = 0;
        // Bytes 32 to 35 are one big-endian packet size in blocks; with the upper three cleared,
        // this byte is the whole value.
        p23[35] = packet;
        // The caller gets the reply for page 23h; a failure on page 22h is reported by the check
        // above.
        return h.out(6, {0x15, 0, 0, 0, 0x30, 0}, p23);
    }
    // The transfer length comes from data and the block count from blocks, so the caller must pass
    // blocks * 2048 bytes.
    Reply write(uint32_t lba, uint8_t blocks, const std::vector<uint8_t>& data) {
        return h.out(6,
                     {0x2A, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0,
                      blocks, 0},
                     data);
    }
    Reply read(uint32_t lba, uint8_t blocks) {
        return h.run(6,
                     {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0,
                      blocks, 0},
                     blocks * 2048u);
    }
};

// The value wraps at 256 and 2048 is a multiple of 256, so the blocks of one pattern are
// identical. The seed shifts the count: with seed 1, byte 255 is 0.
std::vector<uint8_t> pattern(size_t n, int seed) {
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(i + seed);
    return d;
}
} // namespace

TEST(DriveWrite, BlankCdrAcceptedForStageOneOnlyAndRecordedForStageTwoOnly) {
    struct Case {
        sim::DiscKind kind;
        uint8_t b16, b17, b19;
    };
    for (const Case& c :
         {Case{sim::DiscKind::BlankCdr, 0x00, 1, 0}, Case{sim::DiscKind::RecordedCdr, 0x01, 0, 1},
          Case{sim::DiscKind::PressedReference, 0x80, 0, 0}}) {
        Harness h(benchWith(c.kind));
        h.settle();
        std::vector<uint8_t> p = Cdr{h}.page(0x23, 0x30);
        // Fatal on a short reply, because the checks below index up to byte 19.
        ASSERT_EQ(p.size(), 48u);
        EXPECT_EQ(p[12], 0x23);
        EXPECT_EQ(p[16], c.b16);
        EXPECT_EQ(p[17], c.b17);
        EXPECT_EQ(p[19], c.b19);
    }
}

TEST(DriveWrite, PacketsAreWrittenAtTheNextWritableAddressAndReadBack) {
    Harness h(benchWith(sim::DiscKind::BlankCdr));
    h.settle();
    Cdr cdr{h};
    ASSERT_TRUE(cdr.prepare(16).good());
    std::vector<uint8_t> p23 = cdr.page(0x23, 0x30);
    const uint32_t start = be32(p23.data() + 24);
    EXPECT_EQ(start, 0u);
    EXPECT_EQ(be32(p23.data() + 28), 333000u);
    EXPECT_EQ(p23[35], 16);
    // Each packet has its own seed, so one stored or read at the wrong address would not match.
    for (int j = 0; j < 3; ++j)
        ASSERT_TRUE(cdr.write(start + 16 * j, 16, pattern(16 * 2048, j)).good());
    for (int j = 0; j < 3; ++j) {
        Reply r = cdr.read(start + 16 * j, 16);
        ASSERT_TRUE(r.good());
        EXPECT_EQ(r.data, pattern(16 * 2048, j));
    }
    p23 = cdr.page(0x23, 0x30);
    // Three packets of 16 move the address and the free count by 48; the link blocks between
    // packets are not counted in either.
    EXPECT_EQ(be32(p23.data() + 24), 48u);
    EXPECT_EQ(be32(p23.data() + 28), 333000u - 48u);
    // Not at the next writable address, or not a whole packet.
    EXPECT_EQ(cdr.write(100, 16, pattern(16 * 2048, 0)).asc(), 0x21);
    // 48 is the right address, so the length of 8 blocks alone brings this refusal.
    EXPECT_EQ(cdr.write(48, 8, pattern(8 * 2048, 0)).asc(), 0x24);
}

TEST(DriveWrite, WriteTakesLongerAtSingleSpeed) {
    int64_t ms[2];
    for (int i = 0; i < 2; ++i) {
        Harness h(benchWith(sim::DiscKind::BlankCdr));
        h.settle();
        // Speed code 0 on the first round and 1 on the second, so ms[0] is the single-speed time.
        h.out(6, {0x15, 0, 0, 0, 8, 0}, {0, 0, 0, 0, 0x31, 0x02, uint8_t(i), 0});
        Cdr cdr{h};
        cdr.prepare(16);
        cdr.read(0, 0);
        Reply w = cdr.write(0, 16, pattern(16 * 2048, 0));
        ASSERT_TRUE(w.good());
        ms[i] = w.ms();
    }
    // 23 blocks of writing (16 + 7 link blocks) at 75 or 150 blocks a second, plus the access.
    EXPECT_GE(ms[0], 306);
    EXPECT_GE(ms[1], 153);
    // 23 / 75 s is 306.7 ms and 23 / 150 s is 153.3 ms, cut to whole milliseconds above. The
    // difference is about 153, and asking for 100 leaves room for varying access times.
    EXPECT_GT(ms[0], ms[1] + 100);
}

TEST(DriveWrite, DamagedDiscIsRefusedUntilRecovered) {
    sim::BenchConfig config = benchWith(sim::DiscKind::BlankCdr);
    config.targets[6]->drive.discProfiles[sim::DiscKind::BlankCdr].damaged = true;
    Harness h(config);
    h.settle();
    Cdr cdr{h};
    std::vector<uint8_t> p23 = cdr.page(0x23, 0x30);
    EXPECT_EQ(p23[19], 8);
    // The set-up is made first, so the refusal below comes from the damage and not from a missing
    // set-up (5/2C).
    cdr.prepare(16);
    Reply w = cdr.write(0, 16, pattern(16 * 2048, 0));
    EXPECT_EQ(w.key(), 3);
    EXPECT_EQ(w.asc(), 0x0C);
    // The recovery command takes the value the drive gave in byte 15 of page 23h; the last line
    // shows another value being refused.
    Reply rec = h.run(6, {0xF6, 0, 0, 0, 0, p23[15], 0, 0, 0, 0}, 255);
    ASSERT_TRUE(rec.good());
    EXPECT_GE(rec.ms(), 4000);
    EXPECT_EQ(cdr.page(0x23, 0x30)[19], 0);
    // The same address works without a new prepare(): the refused write used no blocks and the
    // recovery kept the set-up.
    EXPECT_TRUE(cdr.write(0, 16, pattern(16 * 2048, 0)).good());
    EXPECT_EQ(h.run(6, {0xF6, 0, 0, 0, 0, 9, 0, 0, 0, 0}, 255).asc(), 0x24);
}

TEST(DriveWrite, LittleBlankAreaAndVerifyMismatch) {
    sim::BenchConfig config = benchWith(sim::DiscKind::BlankCdr);
    sim::DiscProfile& p = config.targets[6]->drive.discProfiles[sim::DiscKind::BlankCdr];
    // Room for exactly ten packets of 16, which the end of the test fills.
    p.freeBlocks = 160;
    p.verifyMismatch = true;
    p.mismatchByte = 77;
    Harness h(config);
    h.settle();
    Cdr cdr{h};
    cdr.prepare(16);
    std::vector<uint8_t> p23 = cdr.page(0x23, 0x30);
    const uint32_t start = be32(p23.data() + 24);
    EXPECT_EQ(start, 333000u - 160u);
    EXPECT_EQ(be32(p23.data() + 28), 160u);
    ASSERT_TRUE(cdr.write(start, 16, pattern(16 * 2048, 5)).good());
    Reply r = cdr.read(start, 16);
    ASSERT_TRUE(r.good());
    std::vector<uint8_t> want = pattern(16 * 2048, 5);
    ASSERT_EQ(r.data.size(), want.size());
    size_t first = 0;
    // Stops at the first difference; without one it would end at 32768. The size check above keeps
    // the index inside r.data.
    while (first < want.size() && r.data[first] == want[first])
        ++first;
    EXPECT_EQ(first, 77u);
    // Nine packets after the first one use up the 160 blocks, and byte 17 then drops to 0.
    for (int j = 1; j < 10; ++j)
        cdr.write(start + 16 * j, 16, pattern(16 * 2048, 0));
    EXPECT_EQ(be32(cdr.page(0x23, 0x30).data() + 28), 0u);
    EXPECT_EQ(cdr.page(0x23, 0x30)[17], 0);
}

TEST(DriveWrite, PressedDiscIsWriteProtected) {
    Harness h(benchWith(sim::DiscKind::PressedReference));
    h.settle();
    Reply w = Cdr{h}.write(0, 1, pattern(2048, 0));
    // Key 7 (data protect) comes although no set-up was made, where a CD-R would answer 5/2C.
    EXPECT_EQ(w.key(), 7);
}

TEST(DriveWrite, AWriteWithoutTheSetUpIsRefusedAndEachDiscNeedsItsOwn) {
    Harness h(benchWith(sim::DiscKind::BlankCdr));
    h.settle();
    Cdr cdr{h};
    const std::vector<uint8_t> data = pattern(16 * 2048, 0);
    Reply r = cdr.write(0, 16, data);
    EXPECT_EQ(r.key(), 5);
    EXPECT_EQ(r.asc(), 0x2C); // command sequence error
    // Page 23h alone is not enough: page 22h must select packet writing too.
    std::vector<uint8_t> p23 = cdr.page(0x23, 0x30);
    p23[0] = 0;
    p23[17] = 1;
    p23[35] = 16;
    ASSERT_TRUE(h.out(6, {0x15, 0, 0, 0, 0x30, 0}, p23).good());
    EXPECT_EQ(cdr.write(0, 16, data).asc(), 0x2C);
    ASSERT_TRUE(cdr.prepare(16).good());
    EXPECT_TRUE(cdr.write(0, 16, data).good());
    EXPECT_EQ(cdr.write(16, 8, pattern(8 * 2048, 0)).asc(), 0x24); // not the packet size set
    // Thirty packets of one pattern keep one packet's distinct blocks.
    for (uint32_t lba = 16; lba < 16 * 30; lba += 16)
        ASSERT_TRUE(cdr.write(lba, 16, data).good());
    EXPECT_EQ(h.drive().currentDisc()->storedBlocks(), 1u); // a byte counter repeats within each block
    // The last of the thirty packets, at block 464, must come back whole although one distinct
    // block is stored for all of them.
    Reply back = cdr.read(16 * 29, 16);
    ASSERT_TRUE(back.good());
    EXPECT_EQ(back.data, data);
    // Another disc: the set-up starts again.
    h.drive().operatorInsert(sim::DiscKind::BlankCdr);
    // Waits out the load and its attention, so that the next refusal can only be about the set-up.
    h.settle();
    EXPECT_EQ(cdr.write(0, 16, data).asc(), 0x2C);
}
