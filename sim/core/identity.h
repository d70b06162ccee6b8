#pragma once
// Identification texts and the INQUIRY answer the targets share.
#include <cstdint>
#include <string>

#include "sim/core/sim_target.h"

namespace sim {

// A text padded with blanks, or cut, to n characters (INQUIRY fields).
std::string paddedText(const std::string& s, size_t n);

struct Identity {
    uint8_t deviceType = 0x00;
    bool removable = false;
    std::string vendor;   // 8
    std::string product;  // 16
    std::string revision; // 4
};

// Fills the 36 standard INQUIRY bytes into d (at least 36 bytes; additional length from total).
void standardInquiry(const Identity& id, uint8_t total, uint8_t* d);
// Answers INQUIRY with the 36 standard bytes: vital product data pages are refused.
void answerStandardInquiry(Command& cmd, const Identity& id);

} // namespace sim
