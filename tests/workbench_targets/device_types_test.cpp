// Names of the device types and the target screen's line.
#include <gtest/gtest.h>

#include <cstring>

#include "workbench/targets/targets.h"

namespace xcdb {
namespace {

// The whole byte is compared, with no masking: 0x25 and 0x7F share their low five bits with CD-ROM
// and CD-R but are still Unknown.
TEST(DeviceTypeName, KnownTypesAndTheRest) {
    struct Case {
        uint8_t type;
        const char* name;
    } cases[] = {{0x00, "HDD"},       {0x01, "Tape"},    {0x02, "Printer"}, {0x03, "Processor"},
                 {0x04, "WORM"},      {0x05, "CD-ROM"},  {0x1F, "CD-R"},    {0xF0, "Encoder"},
                 {0xFF, "NoConnect"}, {0x7F, "Unknown"}, {0x06, "Unknown"}, {0x25, "Unknown"}};
    for (const Case& c : cases)
        EXPECT_STREQ(DeviceTypeName(c.type), c.name) << int(c.type);
}

TEST(TargetLine, IsFortyEightCharacters) {
    TargetRecord record;
    // 48 characters and the terminating zero.
    char line[49];
    // A fresh record counts as not connected and has blank text fields.
    FormatTargetLine(record, line);
    EXPECT_STREQ(line, "--- NoConnect                                ---");
    record.deviceType = 0x05;
    // The fields are fixed in width and hold no terminator. The line adds up as 4 + 10 for the
    // type, 8 + 1, 16 + 1 and 4 + 1 for the texts, and 3 closing dashes: 48.
    std::memcpy(record.vendor, "SIMCORP ", 8);
    std::memcpy(record.product, "CD-ROM DRIVE 32X", 16);
    std::memcpy(record.revision, "1.00", 4);
    FormatTargetLine(record, line);
    EXPECT_STREQ(line, "--- CD-ROM    SIMCORP  CD-ROM DRIVE 32X 1.00 ---");
    EXPECT_EQ(std::strlen(line), 48u);
}

} // namespace
} // namespace xcdb
