/*
 * Checks the tests made on three CD-DA blocks read with subcode, first as plain functions on a
 * buffer and then through the whole item. GoodBlocks builds a buffer that passes, and each failure
 * case spoils a copy of it in one or two places. The item tests queue such a buffer as the bus
 * reply and check the command sent, the result field and which message is shown.
 */
#include "atp/items/subcode_test.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/atp_core/atp_test_machine.h"

namespace {

using atp::kCdDaBlockSize;
using atp::kCdDaMainSize;
using atp::kSubcodeBlock;

// Three blocks as a good VMKT-33 gives them at 249852: equal non-zero sums, packs whose check
// values match, pack 0 carrying the block's address.
std::vector<uint8_t> GoodBlocks() {
    // Each block is the main data followed by 96 subcode bytes, four packs of 24, so the three
    // blocks take 3 * 2448 = 7344 bytes.
    std::vector<uint8_t> blocks(3 * kCdDaBlockSize);
    for (int b = 0; b < 3; ++b) {
        uint8_t* main = &blocks[b * kCdDaBlockSize];
        for (int i = 0; i < kCdDaMainSize; ++i) main[i] = uint8_t((i * 7 + 3) & 0xFF);
        uint8_t* sub = main + kCdDaMainSize;
        for (int p = 0; p < 4; ++p) {
            uint8_t* pack = sub + 24 * p;
            for (int i = 0; i < 24; ++i) pack[i] = uint8_t((p * 5 + i * 11) & 0x3F);
            if (p == 0) {
                uint32_t a = kSubcodeBlock + b;
                // The address is stored in six-bit pieces, lowest first: 249852 gives 60, 63, 60,
                // 0. It must be in place before the sum below, which covers these bytes.
                pack[4] = a & 0x3F, pack[5] = (a >> 6) & 0x3F, pack[6] = (a >> 12) & 0x3F, pack[7] = (a >> 18) & 0x3F;
            }
            int sum = 0;
            for (int i = 4; i <= 17; ++i) sum += pack[i];
            // The sum of bytes 4-17 goes into two six-bit halves, low half first. Fourteen values
            // of at most 63 reach 882, which fits in twelve bits.
            pack[18] = sum & 0x3F;
            pack[19] = (sum >> 6) & 0x3F;
        }
    }
    return blocks;
}

TEST(SubcodeChecks, GoodBlocksPass) {
    auto blocks = GoodBlocks();
    EXPECT_EQ(atp::CheckMainData(blocks.data()), 0);
    EXPECT_EQ(atp::CheckSubcodePacks(blocks.data(), kSubcodeBlock), 0);
}

TEST(SubcodeChecks, BrokenBlocks) {
    struct Case {
        const char* what;
        void (*spoil)(std::vector<uint8_t>&);
        // Both checks run on each spoiled buffer, so a fault in one area must leave the other
        // check at 0.
        int main, subcode;
    };
    const Case cases[] = {
        {"silence in block 1", [](std::vector<uint8_t>& b) { std::fill_n(&b[kCdDaBlockSize], kCdDaMainSize, 0); }, 1, 0},
        {"sum of block 2 differs", [](std::vector<uint8_t>& b) { b[2 * kCdDaBlockSize + 10] ^= 1; }, 2, 0},
        // Only the sums count, not where the bytes lie.
        {"bytes swapped keep the sum", [](std::vector<uint8_t>& b) { std::swap(b[0], b[1]); }, 0, 0},
        {"check value of pack 3 of block 1",
         [](std::vector<uint8_t>& b) { b[kCdDaBlockSize + kCdDaMainSize + 3 * 24 + 18] ^= 1; }, 0, 1},
        {"address of block 2", [](std::vector<uint8_t>& b) {
             uint8_t* pack = &b[2 * kCdDaBlockSize + kCdDaMainSize];
             // Block 2 is 249854, stored as 62, 63, 60, 0. The bytes become 63 and 62, so the
             // check value still matches but the address reads 249791.
             pack[4] = uint8_t(pack[4] + 1), pack[5] = uint8_t(pack[5] - 1); // same sum, other address
         }, 0, 2},
        {"P and Q bits set everywhere", [](std::vector<uint8_t>& b) {
             // P and Q are the top two bits of each subcode byte. The checks have to mask them
             // off, or sums and address would change.
             for (int blk = 0; blk < 3; ++blk)
                 for (int i = 0; i < 96; ++i) b[blk * kCdDaBlockSize + kCdDaMainSize + i] |= 0xC0;
         }, 0, 0},
    };
    for (const Case& c : cases) {
        auto blocks = GoodBlocks();
        c.spoil(blocks);
        EXPECT_EQ(atp::CheckMainData(blocks.data()), c.main) << c.what;
        EXPECT_EQ(atp::CheckSubcodePacks(blocks.data(), kSubcodeBlock), c.subcode) << c.what;
    }
}

TEST(SubcodeChecks, CheckValueIsTwelveBitsAgainstTheFullSum) {
    auto blocks = GoodBlocks();
    // This is pack 1 of block 0; pack 0 must keep its address bytes.
    uint8_t* pack = &blocks[kCdDaMainSize + 24];
    for (int i = 4; i <= 17; ++i) pack[i] = 63; // 882 = 13 * 64 + 50
    pack[18] = 50, pack[19] = 13;
    EXPECT_EQ(atp::CheckSubcodePacks(blocks.data(), kSubcodeBlock), 0);
}

struct SubcodeItem : ::testing::Test {
    atp_test::TestProgram t;
    std::string lastMessage() {
        std::string s = t.m.cells(1, 22, 64);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    int run(std::vector<uint8_t> data) {
        platform::TestBus::Reply reply;
        reply.data = std::move(data);
        t.m.bus.queueReply(0, 6, reply);
        return atp::SubcodeTest(t.p, 10, {});
    }
};

TEST_F(SubcodeItem, ReadsThreeBlocksWithSubcodeAndPasses) {
    EXPECT_EQ(run(GoodBlocks()), 0);
    EXPECT_EQ(t.m.cells(26, 11, 14), "Pass          ");
    auto seen = t.m.bus.seen();
    ASSERT_EQ(seen.size(), 1u);
    // Bytes 2-5 are the start block, 0003CFFCh = 249852, and byte 9 is the count of 3 blocks.
    const uint8_t expected[12] = {0xD8, 0, 0, 0x03, 0xCF, 0xFC, 0, 0, 0, 3, 2, 0};
    EXPECT_EQ(seen[0].request.cdbLength, 12);
    EXPECT_TRUE(std::equal(expected, expected + 12, seen[0].request.cdb.begin()));
    EXPECT_EQ(seen[0].request.length, 7344u);
    EXPECT_EQ(seen[0].request.direction, platform::DataDirection::In);
}

TEST_F(SubcodeItem, MainDataMessageWhenOnlyTheMainDataFails) {
    auto blocks = GoodBlocks();
    // Block 0 now sums to zero and also differs from the other two; the message for the zero sum
    // is the one expected.
    std::fill_n(blocks.begin(), kCdDaMainSize, 0);
    EXPECT_EQ(run(blocks), 1);
    EXPECT_EQ(lastMessage(), " Main Data Sum Zero Error !");
    EXPECT_EQ(t.m.cells(26, 11, 14), "Fail          ");
}

TEST_F(SubcodeItem, SubcodeMessageWinsWhenBothFail) {
    auto blocks = GoodBlocks();
    blocks[5] ^= 1;                                   // main data sums differ
    blocks[kCdDaMainSize + 18] ^= 1;                  // and a check value is wrong
    EXPECT_EQ(run(blocks), 1);
    EXPECT_EQ(lastMessage(), " Subcode Data Sum Error !");
}

TEST_F(SubcodeItem, FailedReadMakesNoCheck) {
    platform::TestBus::Reply reply;
    reply.targetStatus = platform::target_status::CheckCondition;
    // Sense key 3 is a medium error and code 11h an unrecovered read error. The message must be
    // that of the read, not of a data check.
    reply.sense = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x00};
    t.m.bus.queueReply(0, 6, reply);
    EXPECT_EQ(atp::SubcodeTest(t.p, 10, {}), 1);
    EXPECT_EQ(lastMessage(), " Error! Read CD-DA Command");
    EXPECT_EQ(t.m.cells(26, 11, 14), "Fail          ");
}

} // namespace
