#pragma once
// The " Target ID " screen (scans IDs 0-6 with REQUEST SENSE and INQUIRY, picks currentTarget) and
// the " Select  " host adapter screen (picks currentAdapter).
#include <cstdint>

#include "workbench/xcdb.h"

namespace xcdb {

// 0 after Enter, Ctrl-Q, Ctrl-D or Ctrl-W; -1 after Esc.
int TargetScreen(Xcdb& x);

// Probes IDs 0-6 and fills x.selection (records and lines); currentTarget becomes the highest ID
// that answered INQUIRY. Prints each line while it is probed (the target screen must be open).
void ScanTargets(Xcdb& x);

// The host adapter list; Enter keeps the highlighted adapter, Esc the previous one.
void AdapterScreen(Xcdb& x);

// "HDD", "CD-ROM", ..., "NoConnect" for FFh, "Unknown" for types without a name.
const char* DeviceTypeName(uint8_t deviceType);

// The 48-character line of a probed ID, from its record.
void FormatTargetLine(const TargetRecord& record, char (&line)[49]);

} // namespace xcdb
