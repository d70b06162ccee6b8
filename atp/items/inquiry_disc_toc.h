#pragma once
// The first four items of both lists: the drive answers and identifies itself after power-on, takes
// the reference disc (from the operator or the fixture), passes its self test, and holds the
// expected reference disc.
#include "atp/core/item.h"

namespace atp {

// Seconds the power-on wait of the inquiry item waits for a decision before it gives up.
inline constexpr int kPowerOnWaitSeconds = 60;

int InquiryTest(AtpProgram& p, int n, const ItemArgs& args);
int DiscInsertTest(AtpProgram& p, int n, const ItemArgs& args);
int DiagnosticTest(AtpProgram& p, int n, const ItemArgs& args);
int TocReadTest(AtpProgram& p, int n, const ItemArgs& args);

} // namespace atp
