// The yes/no questions, the ID dialog, the list switch and the mode line.
#include "atp/core/dialogs.h"

#include <string>

#include "atp/core/run_driver.h"

namespace atp {

namespace {

// Any key but y or Y counts as no, ESC and ENTER included. The question is wiped from the status
// line before the answer is returned.
bool askYesNo(AtpProgram& p, const char* question) {
    p.screen.ShowStatusLine(question, 15);
    int key = p.screen.ReadKey();
    p.screen.ShowStatusLine(" ", 15);
    return key == 'y' || key == 'Y';
}

// One ID: ENTER keeps it, ESC ends the dialog (false), a digit 0-7 sets it.
bool askId(AtpProgram& p, const char* prompt, uint8_t& id) {
    for (;;) {
        p.screen.ShowStatusLine(FormatText(prompt, id), 15);
        int key = p.screen.ReadKey();
        if (key == keycode::Enter) return true;
        if (key == keycode::Esc) {
            p.screen.ShowStatusLine(" ", 15);
            return false;
        }
        if (key >= '0' && key <= '7') {
            // With a one-digit ID both prompts come out 26 characters long, the target's padded
            // with blanks, so one column suits both.
            p.screen.PutTextAt(26, kStatusRow, std::string(1, char(key)), 15);
            id = uint8_t(key - '0');
            return true;
        }
    }
}

} // namespace

int ConfirmQuitTest(AtpProgram& p) {
    if (!askYesNo(p, "Quit test_mode. Are you sure?(y/n)")) return 0;
    p.record.NoteOperatorQuit();
    return -1;
}

int ConfirmQuitProgram(AtpProgram& p) {
    // The result is the reverse of ConfirmQuitTest: yes gives 0 here but -1 there, so the callers'
    // tests cannot be swapped.
    return askYesNo(p, "Quit ATP program? Are you sure?(y/n)") ? 0 : -1;
}

void ChangeIds(AtpProgram& p) {
    p.screen.ShowStatusLine(" ", 15);
    if (!askId(p, "Change Initiator_ID [%1d] = ", p.settings.initiatorId)) return;
    p.screen.ShowStatusLine(" ", 15);
    if (!askId(p, "Change Target_ID    [%1d] = ", p.settings.targetId)) return;
    // The request block holds the IDs apart from the settings, so both must be copied for the two
    // to agree.
    p.drive.Request.initiatorId = p.settings.initiatorId;
    p.drive.Request.targetId = p.settings.targetId;
    ShowModeLine(p);
    p.screen.ShowStatusLine(" ", 15);
}

void ToggleItemList(AtpProgram& p) {
    // Only the lowest bit counts: an even value becomes 1, an odd one 0.
    p.settings.SelectTest = (p.settings.SelectTest & 1) == 0 ? 1 : 0;
    DrawItemList(p);
}

void ShowModeLine(AtpProgram& p) {
    const TestSettings& s = p.settings;
    std::string text = "[Exec_Mode:";
    text += s.ExecMode == 1 ? "AUTO" : "STEP";
    text += "| Data_Save:";
    text += s.DataSave == 1 ? "ON " : s.DataSave == 2 ? "HIDDEN" : "OFF";
    // The three trailing blanks cover what is left of a longer line: "HIDDEN" is three characters
    // longer than "OFF" or the padded "ON ".
    text += FormatText("| I.ID:%1d | T.ID:%1d]   ", s.initiatorId, s.targetId);
    p.screen.PutMessage(1, 7, text, 15);
}

} // namespace atp
