// The main key loop and one test run around RunTestSequence.
#include <cstdio>

#include "atp/core/dialogs.h"
#include "atp/core/run_driver.h"
#include "atp/core/startup.h"

namespace atp {

namespace {

constexpr int kEjectButtonKey = 0x69;

int waitForKeyOrButton(AtpProgram& p) {
    for (;;) {
        int key = p.screen.KeyWaiting() ? p.screen.ReadKey() : p.fixture.FixtureButtons();
        if (key != 0) return key;
        p.Idle();
    }
}

// The log phase of ALT-E: one new column-name line for the switched list.
void appendHeaderLine(AtpProgram& p) {
    if (!p.log.Open()) return;
    WriteLogHeader(p);
    if (!p.log.Close()) p.screen.ShowStatusLine("Log file write error (" + p.log.error() + "): not logged", 12);
}

} // namespace

void TestRun(AtpProgram& p) {
    DrawItemList(p);
    p.screen.ShowStatusLine(" ", 15);
    bool logOpen = false;
    std::string notLogged; // why this drive has no line in the log, kept for the end of the run
    if (p.LogWanted()) {
        logOpen = p.log.Open();
        // The drive's record goes with its line: without the record file the line is not written.
        p.records.setPath(RecordPathFor(p.log.path()));
        if (logOpen && !p.records.Open()) {
            p.log.Close();
            logOpen = false;
            notLogged = "Can't create Log file (" + FileName(p.records.path()) + ": " + p.records.error() + "): not logged";
        } else if (!logOpen) {
            notLogged = "Can't create Log file (" + p.log.error() + "): not logged";
        }
        if (!logOpen) {
            // On the operator's terminal the message goes where it can be read.
            if (p.stdoutIsScreen)
                p.screen.PutMessage(2, 7, "Can't create Log file", 15);
            else
                ConsoleOut(p, "Can't create Log file\n");
        }
    }
    p.screen.ShowStatusLine("Clamping SET", 7);
    p.fixture.FixtureClamp();
    p.screen.ShowStatusLine("Turn on Power", 6);
    p.fixture.FixturePower(1);
    RunTestSequence(p);
    if (logOpen) p.records.Close();
    if (logOpen && !p.log.Close()) notLogged = "Log file write error (" + p.log.error() + "): not logged";
    // The operator must see that the drive went unlogged; it stays there until the next run.
    if (notLogged.empty())
        p.screen.ShowStatusLine(kMainPrompt, 15);
    else
        p.screen.ShowStatusLine(notLogged, 12);
    p.drive.DelayMs(3000);
    p.fixture.FixtureClearTray();
    p.fixture.FixturePower(0);
    p.fixture.FixtureUnclamp();
    if (!notLogged.empty()) p.screen.ShowStatusLine(notLogged, 12);
}

int MainLoop(AtpProgram& p) {
    for (;;) {
        int key = waitForKeyOrButton(p);
        switch (key) {
        case keycode::Space:
            TestRun(p);
            break;
        case keycode::Esc:
            if (ConfirmQuitProgram(p) == 0) {
                p.screen.PutTextAt(0, kStatusRow, "Exit Z47R PrePro Program.                 ", 7);
                p.screen.CursorOn();
                return kExitOk;
            }
            p.screen.ShowStatusLine(kMainPrompt, 15);
            break;
        case 'I':
        case kEjectButtonKey:
            EjectDisc(p, p.settings.targetId);
            p.fixture.FixtureInit();
            break;
        case kEjectKey:
            EjectDisc(p, p.settings.targetId);
            break;
        case keycode::AltE:
            if (!p.changeDisplay) break;
            ToggleItemList(p);
            if (p.LogWanted()) appendHeaderLine(p);
            break;
        case keycode::AltI:
            ChangeIds(p);
            break;
        case keycode::AltS:
            ShowSettingsScreens(p);
            break;
        case keycode::AltH:
            ShowProgramInfo(p);
            break;
        default:
            break;
        }
    }
}

} // namespace atp
