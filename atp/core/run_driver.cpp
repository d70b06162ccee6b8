// One run over the selected item list, AUTO and STEP handling, and the eject.
#include "atp/core/run_driver.h"

#include <cstring>

#include "atp/core/dialogs.h"
#include "atp/core/station_notes.h"

namespace atp {

namespace {

// Items 0 to 12 stand on rows 1 to 13 of the left half; item 13 starts the right half at row 1
// again (13 - 12). ResultColumn and ResultRow split at the same index, so they must change
// together with this.
constexpr int kRightHalfFrom = 13;
// Ends the CSV line of a run that was stopped; a run that gets through its list ends the line with
// a bare "\n".
constexpr const char* kStopMark = "XXXXX \n";

// The label of item n as running (colour 15) on the list and in the message window.
void showRunning(AtpProgram& p, int n, const char* label) {
    if (n < kRightHalfFrom) {
        p.screen.PutTextAt(1, n + 1, label, 15);
        p.screen.PutTextAt(24, n + 1, "->", 15);
    } else {
        p.screen.PutTextAt(63, n - 12, "->", 15);
        p.screen.PutTextAt(40, n - 12, label, 15);
    }
    p.screen.PutMessage(1, 7, label, 15);
}

int runItem(AtpProgram& p, int n, const ItemEntry& entry) {
    ItemOperation op = p.items.find(entry.op);
    if (op == nullptr) {
        // An item this build does not have cannot pass.
        p.screen.PutMessageF(2, 7, 15, " Error! %s is not in this program.",
                             std::string(ItemOpName(entry.op)).c_str());
        PutResult(p, n, "Not built     ");
        return 1;
    }
    ItemArgs args;
    args.speed = entry.speed;
    args.stage = entry.stage;
    args.wtype = p.settings.Wtype;
    return op(p, n, args);
}

void stopRun(AtpProgram& p, RunOutcome outcome) {
    ShowJudgeNg(p);
    if (p.LogWanted()) EndDriveLog(p, kStopMark, outcome);
    EjectDisc(p, p.settings.targetId);
}

} // namespace

void RunTestSequence(AtpProgram& p) {
    p.record.Begin(p);
    p.screen.ShowStatusLine("GO! Start", 2);
    p.drive.ResetDevice(p.settings.targetId);
    // A drive the station keeps out of reach is no drive's failure: no verdict, no drive line.
    if (StationNotSetUp(p)) return;
    p.screen.ShowStatusLine("Reset set??", 2);
    p.drive.DelayMs(250);
    p.screen.ShowStatusLine("Now Started", 4);

    // With DataSave 2 the counter moves on before the first item runs, so a drive that fails or is
    // aborted uses up its number too.
    if (p.settings.DataSave == 1) {
        p.screen.ShowStatusLine("Get serial number = _______", 15);
        InputSerialNumber(p);
    } else if (p.settings.DataSave == 2) {
        p.log.AddF("%8d, ", p.serialCounter);
        ++p.serialCounter;
    }

    auto& list = p.SelectedList();
    const int count = p.SelectedCount();
    for (int n = 0; n < count; ++n) {
        if (p.settings.itemOff[size_t(n)]) continue;
        bool passed = false;
        // A retried item's values take the place of the failed attempt's: one value per column.
        const size_t lineBefore = p.log.Line().size();
        for (;;) {
            // Cuts nothing on the first attempt; on a retry it takes off what the failed attempt
            // added.
            p.log.CutLine(lineBefore);
            showRunning(p, n, list[size_t(n)].label);
            p.record.BeginItem(p, n, list[size_t(n)]);
            const int result = runItem(p, n, list[size_t(n)]);
            p.record.EndItem(p, result);
            if (result != 1) {
                passed = true;
                break;
            }
            // Any ExecMode but 0 ends the run at the first failure; 0 asks the operator.
            if (p.settings.ExecMode != 0) {
                // An item gives 1 both for a failure and for a break by the operator, so the
                // record's quit flag decides which outcome is written.
                stopRun(p, p.record.OperatorQuit() ? RunOutcome::Aborted : RunOutcome::Failed);
                return;
            }
            p.screen.ShowStatusLine("STEP_MODE  NEXT[RET] RETRY[SPACE] ", 15);
            int key = WaitStepKey(p);
            if (key == keycode::Esc) {
                stopRun(p, p.record.OperatorQuit() ? RunOutcome::Aborted : RunOutcome::Failed);
                return;
            }
            // passed stays false here, so the key check below is skipped and the next item starts
            // at once.
            if (key == keycode::Enter) break; // the failure is passed over
            // SPACE: the same item once more
        }
        // ReadKey is called only when a key is already waiting, so the run does not stop for it. A
        // key other than ESC is taken and dropped.
        if (passed && p.screen.KeyWaiting()) {
            int key = p.screen.ReadKey();
            if (key == keycode::Esc && ConfirmQuitTest(p) == -1) {
                stopRun(p, RunOutcome::Aborted);
                return;
            }
        }
    }
    ShowJudgeOk(p);
    if (p.LogWanted()) EndDriveLog(p, "\n", RunOutcome::Passed);
}

void EndRunLog(AtpProgram& p) {
    if (!p.log.IsOpen()) return;
    // An empty line means there is no drive text to end, so only the files are closed.
    if (!p.log.Line().empty()) EndDriveLog(p, kStopMark, RunOutcome::Signal);
    p.log.Close();
    p.records.Close();
}

int WaitStepKey(AtpProgram& p) {
    for (;;) {
        int key = p.screen.ReadKey();
        if (key == keycode::Enter || key == keycode::Esc || key == keycode::Space) return key;
    }
}

void DrawItemList(AtpProgram& p) {
    p.screen.FillArea(26, 1, 39, 13, ' ', 7);
    p.screen.FillArea(65, 1, 78, 13, ' ', 7);
    p.screen.FillArea(66, 15, 78, 22, ' ', 7);
    auto& list = p.SelectedList();
    // The eject item is the last of either list: index 21 of 22 items, or 23 of 24.
    const size_t eject = p.settings.SelectTest == 0 ? 21 : 23;
    // The 8 characters fill label positions 15 to 22 and leave the terminator at 23 alone. The
    // list itself is changed, so showRunning later prints the same text.
    std::memcpy(list[eject].label + 15, p.settings.LastEject == 0 ? "(Auto)  " : "(Manual)", 8);
    const bool blankEnds = p.settings.SelectTest == 0;
    for (int n = 0; n < kListSize; ++n) {
        int colour = p.settings.itemOff[size_t(n)] ? 1 : 7;
        const char* label = list[size_t(n)].label;
        if (n < kRightHalfFrom) {
            p.screen.PutTextAt(1, n + 1, label, colour);
            p.screen.PutTextAt(24, n + 1, "->", colour);
        } else {
            p.screen.PutTextAt(40, n - 12, label, colour);
            p.screen.PutTextAt(63, n - 12, blankEnds && n >= kItemsIn22 ? "  " : "->", colour);
        }
    }
}

int EjectDisc(AtpProgram& p, uint8_t targetId) {
    // 1Bh is the SCSI START STOP UNIT command; 02h in byte 4 sets LoEj with Start clear, which
    // ejects the medium. The function's result is that of clearing the tray.
    static constexpr uint8_t kEject[6] = {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00};
    p.drive.PostSrb(targetId, kEject, 6, nullptr, 0);
    return p.fixture.FixtureClearTray();
}

} // namespace atp
