#pragma once
// The items that move discs: the two CD-R inserts around the write and verify items (the drive's
// vendor page 23h must recognise the disc) and the final eject, timed by command or left to the
// operator.
#include "atp/core/item.h"

namespace atp {

int CdrInsertTest(AtpProgram& p, int n, const ItemArgs& args); // args.stage 1 or 2
int EjectTest(AtpProgram& p, int n, const ItemArgs& args);

} // namespace atp
