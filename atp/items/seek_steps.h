#pragma once
// What the seek timing items share (the CD items and the CD-R items): the checks of a reference
// sector in SectorBuffer and the random pause between reads.
#include <cstdint>

#include "atp/core/item.h"

namespace atp {

inline constexpr int kRandomPauseLimit = 250;

// The 16-bit sum of the sector's first 1023 words against its last word; 0 when equal, else -1.
int CheckSectorSum(AtpProgram& p);
// The address the sector holds (bytes 0-2, low byte first) against address + 1; 0 or -1.
int CheckSectorAddress(AtpProgram& p, uint32_t address);
// Waits (next random number mod limit) milliseconds.
void RandomPause(AtpProgram& p, int limit);

} // namespace atp
