/*
 * Checks the mapping between buffers and real-mode far addresses, where the linear address is
 * segment times 16 plus offset. A mapped buffer's address resolves back to a pointer as long as
 * the wanted length fits, until the buffer is unmapped. A null pointer or an address of 0 means
 * failure.
 */
#include "platform/dos/far_memory.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

TEST(FarMemory, AddressesResolveBackWithOffsetsInside) {
    FarMemory far;
    std::vector<uint8_t> a(100), b(300);
    FarPtr pa = far.map(a.data(), a.size());
    FarPtr pb = far.map(b.data(), b.size());
    ASSERT_NE(pa, 0u);
    ASSERT_NE(pb, 0u);
    EXPECT_EQ(farOffset(pa), 0);
    EXPECT_NE(farSegment(pa), farSegment(pb));
    EXPECT_EQ(far.map(a.data(), a.size()), pa); // the same buffer keeps its address

    EXPECT_EQ(far.resolve(pa, 100), a.data());
    EXPECT_EQ(far.resolve(pa + 10, 90), a.data() + 10);
    EXPECT_EQ(far.resolve(pa + 10, 91), nullptr); // runs past the buffer
    EXPECT_EQ(far.resolve(pb + 299, 1), b.data() + 299);
    EXPECT_EQ(far.farAddress(b.data() + 5), pb + 5);
    // The same linear address through another segment:offset pair.
    EXPECT_EQ(far.resolve(makeFar(farSegment(pb) + 1, 4), 1), b.data() + 20);
    EXPECT_EQ(far.resolve(makeFar(0x0040, 0x0017), 1), nullptr);
    int other = 0;
    EXPECT_EQ(far.farAddress(&other), 0u);

    size_t available = 0;
    // Unlike resolve, this accepts a length that is too long and reports what is there: 100 - 90 =
    // 10 bytes.
    EXPECT_EQ(far.resolveAvailable(pa + 90, 255, available), a.data() + 90);
    EXPECT_EQ(available, 10u);
    EXPECT_EQ(far.resolveAvailable(pa + 100, 1, available), nullptr);

    far.unmap(a.data());
    EXPECT_EQ(far.resolve(pa, 1), nullptr);
    EXPECT_EQ(far.resolve(pb, 300), b.data());
}

TEST(FarMemory, HugeBufferAdvancesTheSegmentPast64K) {
    FarMemory far;
    std::vector<uint8_t> big(131072);
    FarPtr p = far.map(big.data(), big.size());
    ASSERT_NE(p, 0u);
    EXPECT_EQ(far.resolve(p, big.size()), big.data());
    // A 16-bit offset can't reach 0x10004, so the segment moves on by 0x1000, worth 0x10000 bytes,
    // and 4 is left as the offset.
    FarPtr upper = far.farAddress(big.data() + 0x10004);
    EXPECT_EQ(farSegment(upper), farSegment(p) + 0x1000);
    EXPECT_EQ(farOffset(upper), 4);
    EXPECT_EQ(far.resolve(upper, 0x10000 - 4), big.data() + 0x10004);
    // A 32-bit data length read against the upper half.
    EXPECT_EQ(far.resolve(makeFar(farSegment(p) + 0x1000, 0), 0x10000), big.data() + 0x10000);
}

TEST(FarMemory, SpaceIsReusedAndLimited) {
    FarMemory far;
    // Two of these take 0xE0000 bytes; a third would bring the total to 0x150000, beyond the last
    // far address at 0x10FFEF.
    std::vector<uint8_t> a(0x70000), b(0x70000), c(0x70000);
    FarPtr pa = far.map(a.data(), a.size());
    ASSERT_NE(pa, 0u);
    ASSERT_NE(far.map(b.data(), b.size()), 0u);
    EXPECT_EQ(far.map(c.data(), c.size()), 0u); // past FFFF:FFFF
    far.unmap(a.data());
    EXPECT_EQ(far.map(c.data(), c.size()), pa); // the freed room is taken again
    EXPECT_EQ(far.map(nullptr, 10), 0u);
}

} // namespace
} // namespace platform
