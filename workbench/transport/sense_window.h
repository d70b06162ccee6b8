#pragma once
// The windows a run shows when a command fails: the sense bytes, the selection and bus errors, the
// key break; and the main menu's " Request Sense    ".
#include "workbench/xcdb.h"

namespace xcdb {

enum class ErrorKind { SelectionError, BusError, KeyBreak };

// The 26 sense bytes of the last CHECK CONDITION (CAM: fetched with REQUEST SENSE first). Waits for
// a key on the last command of a run or with error stop on; otherwise closes at once.
void ShowSenseWindow(Xcdb& x);

// " Selection Error ", " Bus Error " or " Key Break "; waits for a key.
void ShowErrorWindow(Xcdb& x, ErrorKind kind);

// " Direction Error ": the entry's direction is not the one the opcode table gives the command, so
// it was not sent (tableDirection kDataIn or kDataOut); waits for a key.
void ShowDirectionError(Xcdb& x, uint8_t opcode, int tableDirection);

// REQUEST SENSE to the current target and its 26 bytes in the sense window; waits for a key.
void ShowRequestSense(Xcdb& x);

} // namespace xcdb
