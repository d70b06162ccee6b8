/*
 * Checks the helpers behind the write and verify item: filling the write buffer with a numbered
 * pattern, finding the first differing byte and formatting the bytes around it. The fill tests
 * need a bench for the program's buffer and clock, while the comparison works on plain arrays.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "atp/items/write_verify.h"
#include "tests/atp_items/item_bench.h"

namespace {

constexpr const char* kServiceBench = "[targets.6]\nmodel = \"KRZ47R\"\n";

TEST(WritePattern, EveryPatternRunsAcrossBlockBoundaries) {
    items_test::ItemBench s(kServiceBench);
    struct Case {
        uint8_t pattern;
        // Pattern 2 counts bytes: 2046 = 7FEh gives FE. Pattern 4 counts 16-bit words, high byte
        // first: word 1023 is 03 FF and word 1024 is 04 00. Pattern 6 puts the low byte first, and
        // 3, 5 and 7 are the complements of 2, 4 and 6.
        uint8_t bytes[4]; // positions 2046-2049: the end of block 0 and the start of block 1
    } cases[] = {
        {2, {0xFE, 0xFF, 0x00, 0x01}}, {3, {0x01, 0x00, 0xFF, 0xFE}}, {4, {0x03, 0xFF, 0x04, 0x00}},
        {5, {0xFC, 0x00, 0xFB, 0xFF}}, {6, {0xFF, 0x03, 0x00, 0x04}}, {7, {0x00, 0xFC, 0xFF, 0xFB}},
    };
    for (const Case& c : cases) {
        atp::FillWritePattern(s.p(), 3 * atp::kBlockSize, c.pattern);
        EXPECT_EQ(0, std::memcmp(s.p().WriteBuffer.get() + 2046, c.bytes, 4)) << int(c.pattern);
    }
    // Pattern 2 does not restart per block; at the end of a 3-block packet it still counts on.
    atp::FillWritePattern(s.p(), 3 * atp::kBlockSize, 2);
    EXPECT_EQ(s.p().WriteBuffer[3 * atp::kBlockSize - 1], 0xFF);
    EXPECT_EQ(s.p().WriteBuffer[4096], 0x00);
}

TEST(WritePattern, RandomPatternIsSeededFromTheClockAndOthersLeaveTheBuffer) {
    items_test::ItemBench s(kServiceBench);
    atp::RandomGenerator expected;
    // Seeding a second generator from the same clock value reproduces the bytes, provided the
    // clock does not move before the fill.
    expected.seed(uint32_t(s.clock().calendarTime()));
    atp::FillWritePattern(s.p(), 16, 1);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.p().WriteBuffer[k], uint8_t(expected.next() % 256)) << k;
    std::memset(s.p().WriteBuffer.get(), 0x5A, 16);
    atp::FillWritePattern(s.p(), 16, 8);
    EXPECT_EQ(s.p().WriteBuffer[0], 0x5A);
}

TEST(WritePattern, FirstMismatchAndItsWindow) {
    uint8_t a[32], b[32];
    for (int i = 0; i < 32; ++i) a[i] = b[i] = uint8_t(i);
    EXPECT_EQ(atp::FirstMismatch(a, b, 32), 0u);
    b[10] = 0xEE;
    // Positions count from 1 because 0 means equal: index 10 is reported as 11.
    EXPECT_EQ(atp::FirstMismatch(a, b, 32), 11u);
    // The window is four bytes before the mismatch, the byte itself and five after: indices 6-9,
    // 10 and 11-15.
    EXPECT_EQ(atp::MismatchWindow(a, b, 32, 11),
              " Write\"06070809 0A 0B0C0D0E0F\" -> Read\"06070809 EE 0B0C0D0E0F\"");
    // Near the ends of the packet the positions outside it show as "--".
    b[10] = 10, b[0] = 0xEE;
    EXPECT_EQ(atp::MismatchWindow(a, b, 32, 1), " Write\"-------- 00 0102030405\" -> Read\"-------- EE 0102030405\"");
    b[0] = 0, b[31] = 0xEE;
    EXPECT_EQ(atp::MismatchWindow(a, b, 32, 32), " Write\"1B1C1D1E 1F ----------\" -> Read\"1B1C1D1E EE ----------\"");
}

} // namespace
