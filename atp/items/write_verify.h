#pragma once
// Write and verify on the CD-R in the drive: bring the disc into a writable state through the vendor
// pages 22h and 23h (recovering a damaged disc, asking for a new one when too little blank area is
// left), write packets of a pattern, read them back and compare.
#include <cstddef>
#include <cstdint>
#include <string>

#include "atp/core/item.h"

namespace atp {

inline constexpr int kBlockSize = 2048;
inline constexpr int kMaxPacketBlocks = 30; // what WriteBuffer and ReadBuffer hold

// Fills the first count bytes of WriteBuffer with pattern 1-7; any other pattern leaves it as it is.
void FillWritePattern(AtpProgram& p, size_t count, uint8_t pattern);
// 1-based position of the first byte that differs, 0 when all agree.
size_t FirstMismatch(const uint8_t* a, const uint8_t* b, size_t count);
// The written/read line of a verify error: ten bytes around position e (1-based) of a packet of
// count bytes; positions outside the packet show as "--".
std::string MismatchWindow(const uint8_t* written, const uint8_t* read, size_t count, size_t e);

int WriteVerifyTest(AtpProgram& p, int n, const ItemArgs& args); // args.speed 1 or 2, args.wtype

} // namespace atp
