#pragma once
// The operator's small dialogs on the status line, the mode line and the information screens.
#include "atp/core/atp_program.h"

namespace atp {

// -1 (true) when the operator answers y or Y, 0 otherwise.
int ConfirmQuitTest(AtpProgram& p);
// 0 when the operator answers y or Y, -1 otherwise.
int ConfirmQuitProgram(AtpProgram& p);
void ChangeIds(AtpProgram& p);
void ToggleItemList(AtpProgram& p);
void ShowModeLine(AtpProgram& p);
void ShowSettingsScreens(AtpProgram& p);
void ShowTestSetting(AtpProgram& p);
void ShowDriveSpec(AtpProgram& p);
void ShowProgramInfo(AtpProgram& p);

} // namespace atp
