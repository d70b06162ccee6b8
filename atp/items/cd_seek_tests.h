#pragma once
// Spin-up, spin-down and seek timing on the pressed reference disc at single, double and maximum
// speed, and on the recorded CD-R at single and double speed: full-stroke, one-third-stroke and random
// seeks, each a timed read of one checked sector.
#include "atp/core/item.h"

namespace atp {

// args.speed: 1, 2 or 4 (maximum).
int FullSeekTest(AtpProgram& p, int n, const ItemArgs& args);
int OneThirdSeekTest(AtpProgram& p, int n, const ItemArgs& args);
int RandomSeekTest(AtpProgram& p, int n, const ItemArgs& args);

// The same measurements on the recorded CD-R at single and double speed, with their own limits.
int CdrFullSeekTest(AtpProgram& p, int n, const ItemArgs& args);
int CdrOneThirdSeekTest(AtpProgram& p, int n, const ItemArgs& args);
int CdrRandomSeekTest(AtpProgram& p, int n, const ItemArgs& args);

} // namespace atp
