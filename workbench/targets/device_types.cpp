/*
 * Turns a probed ID's device type byte into a short name and lays its record out as one
 * fixed-width line.
 */
#include <cstdio>

#include "workbench/targets/targets.h"

namespace xcdb {

const char* DeviceTypeName(uint8_t deviceType) {
    switch (deviceType) {
    case 0x00:
        return "HDD";
    case 0x01:
        return "Tape";
    case 0x02:
        return "Printer";
    case 0x03:
        return "Processor";
    case 0x04:
        return "WORM";
    case 0x05:
        return "CD-ROM";
    case 0x1F:
        return "CD-R";
    case 0xF0:
        return "Encoder";
    case 0xFF:
        return "NoConnect";
    default:
        return "Unknown";
    }
}

void FormatTargetLine(const TargetRecord& record, char (&line)[49]) {
    // Widths 9, 8, 16 and 4 plus three blanks and the two dashed ends make 48 characters; the
    // terminator fills the 49th byte.
    std::snprintf(line, sizeof line, "--- %-9s %-8s %-16s %-4s ---", DeviceTypeName(record.deviceType),
                  record.vendor, record.product, record.revision);
}

} // namespace xcdb
