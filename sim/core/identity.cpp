/*
 * Builds the INQUIRY answer shared by the targets from an Identity and cuts it to the length the
 * host allowed.
 */
#include "sim/core/identity.h"

#include <algorithm>
#include <cstring>

namespace sim {

std::string paddedText(const std::string& s, size_t n) {
    std::string r = s.substr(0, n);
    r.resize(n, ' ');
    return r;
}

void standardInquiry(const Identity& id, uint8_t total, uint8_t* d) {
    std::memset(d, 0, 36);
    d[0] = id.deviceType;
    d[1] = id.removable ? 0x80 : 0x00;
    d[2] = 0x02; // SCSI-2
    d[3] = 0x02;
    // Counts the bytes that follow byte 4: a total of 36 gives 31.
    d[4] = static_cast<uint8_t>(total - 5);
    std::memcpy(d + 8, paddedText(id.vendor, 8).data(), 8);
    std::memcpy(d + 16, paddedText(id.product, 16).data(), 16);
    std::memcpy(d + 32, paddedText(id.revision, 4).data(), 4);
}

void answerStandardInquiry(Command& cmd, const Identity& id) {
    const uint8_t* c = cmd.cdb();
    if ((c[1] & 0x01) || c[2] != 0) return cmd.fail(sense::InvalidFieldInCdb);
    uint8_t d[36];
    standardInquiry(id, sizeof d, d);
    // An allocation length of 5 returns 5 bytes, 255 returns 36 and 0 returns none.
    const uint32_t n = std::min<uint32_t>(c[4], sizeof d);
    std::memcpy(cmd.in(n), d, n);
}

} // namespace sim
