#pragma once
// One run over the selected item list: reset, serial number, the items in order with AUTO and STEP
// handling, the OK or NG mark and the drive's CSV line; the item list screen and the eject.
#include "atp/core/atp_program.h"

namespace atp {

void RunTestSequence(AtpProgram& p);
void DrawItemList(AtpProgram& p);
int EjectDisc(AtpProgram& p, uint8_t targetId);
// The column-name line for the selected list; WriteLogHeader appends it to the open log.
std::string LogHeaderText(const AtpProgram& p);
bool WriteLogHeader(AtpProgram& p);
// A run broken off from outside (a stop signal): the drive line so far goes out with the stop mark
// and the log is closed. Nothing happens outside a run.
void EndRunLog(AtpProgram& p);
void InputSerialNumber(AtpProgram& p);
void ShowJudgeOk(AtpProgram& p);
void ShowJudgeNg(AtpProgram& p);
int WaitStepKey(AtpProgram& p);

} // namespace atp
