#pragma once
// Starting a command: with the parameter dialogs or at once, the memory map modes (vendor command
// D7h over 256 addresses), and the windows that show the outcome.
#include <cstdint>

#include "workbench/xcdb.h"

namespace xcdb {

enum class DialogResult { Accepted, Cancelled };

// Main menu " Execute Command  " and Home in the command list.
void ExecuteWithDialogs(Xcdb& x);
// Enter in the command list: the current command once with its stored parameters.
void ExecuteNow(Xcdb& x);
// An entry with CDB length 0: address entry, then 256 requests from that address.
void MapMemoryAtAddress(Xcdb& x);
// An entry whose CDB length is not 0, 6, 10 or 12: 256 requests from its first four CDB bytes.
void MapMemory(Xcdb& x);

// The in-place dialogs of the " Execute " window (it must be open).
DialogResult EditHexBytes(Xcdb& x, uint8_t* bytes, int count);
DialogResult EditDirection(Xcdb& x);
DialogResult EditDataSize(Xcdb& x);
DialogResult EditCount(Xcdb& x);
DialogResult EditErrorStop(Xcdb& x);

// The first 160 bytes of a Data In run, or a small "Hit Any Key !" window; nothing after a failure.
void ShowResultData(Xcdb& x);
// The 256 bytes of a memory map; nothing after a failure.
void ShowMemoryMap(Xcdb& x);

} // namespace xcdb
