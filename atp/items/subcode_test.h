#pragma once
// Item 11 of the 22-item list: three audio blocks of VMKT-33 read with their raw subcode; the main
// data must have equal, non-zero block sums and the R-W packs correct check values and addresses.
#include <cstdint>

#include "atp/core/item.h"

namespace atp {

inline constexpr uint32_t kSubcodeBlock = 249852; // 0003CFFCh
inline constexpr int kCdDaBlockSize = 2448;        // 2352 audio bytes + 96 subcode bytes
inline constexpr int kCdDaMainSize = 2352;

// 0 good, 1 a block sums to zero, 2 the block sums differ. blocks: three CD-DA blocks.
int CheckMainData(const uint8_t* blocks);
// 0 good, 1 a pack's check value is wrong, 2 a pack-0 address differs from firstBlock + b.
int CheckSubcodePacks(const uint8_t* blocks, uint32_t firstBlock);

int SubcodeTest(AtpProgram& p, int n, const ItemArgs& args);

} // namespace atp
