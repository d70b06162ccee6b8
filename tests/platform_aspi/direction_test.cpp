/*
 * Checks how the data direction of a command is found: from the opcode, from the whole CDB, from
 * the CDB together with the device type, and at last inside the manager. The first tests call
 * directionOfOpcode() and directionOfCdb() on tables of expected results. The fixture tests post
 * blocks and read the direction from the request the bus recorded. There, zero flags make the
 * manager work it out from the command and the target's type, while an explicit direction bit in
 * the flags decides by itself.
 */
#include <gtest/gtest.h>

#include "tests/platform_aspi/aspi_fixture.h"

namespace platform {
namespace {

TEST(Direction, OpcodesOfTheLineTools) {
    constexpr auto N = DataDirection::None, I = DataDirection::In, O = DataDirection::Out;
    struct Case {
        uint8_t opcode;
        DataDirection direction;
    };
    // The first element names its type so that the list can be deduced as a list of Case; the bare
    // braces after it then convert to that type.
    for (Case c : {Case{0x00, N},
                   {0x01, N},
                   {0x03, I},
                   {0x08, I},
                   {0x12, I},
                   {0x15, O},
                   {0x1A, I},
                   {0x1B, N},
                   {0x1D, O},
                   {0x25, I},
                   {0x28, I},
                   {0x2A, O},
                   {0x2B, N},
                   {0x3B, O},
                   {0x42, I},
                   {0x43, I},
                   {0x47, N},
                   {0x4B, N},
                   {0xD6, O},
                   {0xD8, I},
                   {0xDA, N},
                   {0xE0, O},
                   {0xE1, O},
                   {0xE3, N},
                   {0xE4, I},
                   {0xE5, I},
                   {0xE6, N},
                   {0xE7, I},
                   {0xE9, I},
                   {0xEB, I},
                   {0xF0, N},
                   {0xF5, N},
                   {0xF6, N},
                   // Nobody told us about these: data in, never out.
                   {0x02, I},
                   {0xC0, I},
                   {0xFF, I}}) {
        EXPECT_EQ(directionOfOpcode(c.opcode), c.direction) << std::hex << int(c.opcode);
    }
    // Opcode 1Dh alone counts as data out, but byte 1 can change that. With 04h a self test runs
    // and the length field of 255 in bytes 3 and 4 is ignored; with 10h the 8-byte parameter list
    // goes out.
    const uint8_t selfTest[] = {0x1D, 0x04, 0, 0, 0xFF, 0};
    const uint8_t withList[] = {0x1D, 0x10, 0, 0, 0x08, 0};
    EXPECT_EQ(directionOfCdb(selfTest, 6), N);
    EXPECT_EQ(directionOfCdb(withList, 6), O);
}

// These opcodes mean different commands on a CD device and on a disk, so a lookup without the
// device type would send some transfers the wrong way.
TEST(Direction, WhereTheBlockAndMultimediaSetsDiffer) {
    constexpr auto N = DataDirection::None, I = DataDirection::In, O = DataDirection::Out;
    struct Case {
        std::vector<uint8_t> cdb;
        DataDirection cd, disk;
    };
    // Some disk results depend on more than the opcode. For A1h, bit 3 of byte 2 means data from
    // the device: 0Eh has it set and gives in, 06h has it clear and gives out. For 85h, the low
    // two bits of 20h are zero, so nothing moves. For 7Fh, bytes 8 and 9 hold the service action,
    // 000Bh for the write and 0009h for the read.
    const Case cases[] = {
        {{0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x30, 0}, I, O}, // READ SUB-CHANNEL / UNMAP
        {{0x41, 0, 0, 0, 0, 0, 0, 0, 1, 0}, O, O},             // WRITE SAME(10)
        {{0xAE, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, O, O},       // WRITE AND VERIFY(12)
        {{0x2F, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}, N, O},          // VERIFY(10): byte check on a disk
        {{0x48, 0x01, 0, 0, 0, 0, 0, 0, 0x10, 0}, N, O},       // PLAY AUDIO TRACK INDEX / SANITIZE
        {{0x51, 0, 0, 0, 0, 0, 0, 0, 0x22, 0}, I, O},          // READ DISC INFORMATION / XPWRITE
        {{0xA2, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, O, I},       // SEND EVENT / SECURITY PROTOCOL IN
        {{0xA3, 0x0C, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, O, I},    // SEND KEY / MAINTENANCE IN
        {{0xA4, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0}, I, O},       // REPORT KEY / MAINTENANCE OUT
        {{0xA1, 0x08, 0x0E, 0, 1, 0, 0, 0, 0, 0xEC, 0, 0}, N, I}, // BLANK / ATA IDENTIFY (in)
        {{0xA1, 0x0A, 0x06, 0, 1, 0, 0, 0, 0, 0xCA, 0, 0}, N, O}, // BLANK / ATA write (out)
        {{0x85, 0x06, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0}, I, N}, // no data: length field 0
        {{0x7F, 0, 0, 0, 0, 0, 0, 0x18, 0, 0x0B}, I, O},       // WRITE(32)
        {{0x7F, 0, 0, 0, 0, 0, 0, 0x18, 0, 0x09}, I, I},       // READ(32)
    };
    for (const Case& c : cases) {
        const uint8_t n = uint8_t(c.cdb.size());
        // Type 05h is a CD device and type 00h a disk, in the order of the two expected columns.
        EXPECT_EQ(directionOfCdb(c.cdb.data(), n, 0x05), c.cd) << std::hex << int(c.cdb[0]) << " on a CD";
        EXPECT_EQ(directionOfCdb(c.cdb.data(), n, 0x00), c.disk) << std::hex << int(c.cdb[0]) << " on a disk";
        // A device nobody knows is taken as a CD device.
        EXPECT_EQ(directionOfCdb(c.cdb.data(), n, kUnknownDeviceType), c.cd) << std::hex << int(c.cdb[0]);
    }
}

using DirectionInManager = AspiFixture;

TEST_F(DirectionInManager, TheTargetsDeviceTypeDecides) {
    bus_.addTarget(0, 2);
    bus_.addTarget(0, 6);
    // The types must be set before the posts, since the manager needs them to choose the
    // direction.
    bus_.setDeviceType(0, 2, 0x00);
    bus_.setDeviceType(0, 6, 0x05);
    for (uint8_t target : {2, 6}) {
        // Both targets get the same CDB and length with zero flags, so a different direction can
        // come only from the device type.
        fillExecute(target, {0x42, 0, 0, 0, 0, 0, 0, 0, 0x18, 0}, 24);
        postAndWait();
    }
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].request.direction, DataDirection::Out); // UNMAP
    EXPECT_EQ(seen[1].request.direction, DataDirection::In);  // READ SUB-CHANNEL
}

TEST_F(DirectionInManager, FlagsZeroLeaveItToTheCommand) {
    bus_.addTarget(0, 6);
    // Eight marked bytes in a buffer otherwise filled with EEh show below that outgoing data is
    // read from the start of the program's buffer.
    std::fill(data_.begin(), data_.begin() + 8, 0x42);
    struct Case {
        std::vector<uint8_t> cdb;
        uint32_t length;
        DataDirection expected;
    };
    // The lengths are those of the request block and need not match the CDB: the self test names
    // 255 bytes and still moves none.
    const std::vector<Case> cases = {
        {{0x3B, 0x04, 0, 0, 0, 0, 0, 0x80, 0, 0}, 0x8000, DataDirection::Out}, // firmware block
        {{0x15, 0, 0, 0, 0x0C, 0}, 255, DataDirection::Out},                   // MODE SELECT
        {{0x1A, 0, 0x23, 0, 0x30, 0}, 255, DataDirection::In},                 // MODE SENSE
        {{0xC7, 0, 0, 0, 0, 0}, 8, DataDirection::In},                         // unknown vendor opcode
        {{0x1D, 0x04, 0, 0, 0, 0}, 255, DataDirection::None},                  // self test
    };
    for (const Case& c : cases) {
        fillExecute(6, c.cdb, c.length);
        // A length other than zero makes the fill leave the flags at 00h, which is the
        // precondition for this test.
        EXPECT_EQ(srb_[srb::Flags], 0x00);
        postAndWait();
    }
    // Explicit direction bits are honoured as well.
    fillExecute(6, {0x00, 0, 0, 0, 0, 0}, 4);
    // Set after the fill, which writes the flags itself. Opcode 00h alone means no data, yet with
    // this bit its 4 bytes go out.
    srb_[srb::Flags] = srb::FlagOut;
    postAndWait();
    auto seen = bus_.seen();
    // One more than the table, for the request with the explicit flag.
    ASSERT_EQ(seen.size(), cases.size() + 1);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(seen[i].request.direction, cases[i].expected) << i;
        if (cases[i].expected == DataDirection::Out) {
            ASSERT_EQ(seen[i].dataOut.size(), cases[i].length);
            EXPECT_EQ(seen[i].dataOut[0], 0x42); // the program's own bytes go out
        } else {
            EXPECT_TRUE(seen[i].dataOut.empty());
        }
    }
    EXPECT_EQ(seen.back().request.direction, DataDirection::Out);
    EXPECT_EQ(seen.back().dataOut.size(), 4u);
}

} // namespace
} // namespace platform
