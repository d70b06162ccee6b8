/*
 * Plays keys into the operator dialogs and reads the result back from the simulated screen, the
 * settings and the drive's request block. A dialog that gets all its keys runs to its end; one
 * that runs out of them throws KeysExhausted, which leaves its prompt or window on the screen to
 * be examined. Windows held open this way have to be closed by the test itself.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "atp/core/dialogs.h"
#include "atp/core/run_driver.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

using platform::key::Enter;
using platform::key::Esc;

// GoogleTest builds a new fixture for each test, so screen, settings and queued keys start afresh.
// The tests count on the starting ids, 7 for the initiator and 6 for the target.
class Dialogs : public testing::Test {
  protected:
    void SetUp() override {
        t.p.screen.InitScreen();
        t.p.screen.DrawMainScreen(atp::kBanner);
    }
    std::string status() { return t.m.row(24).substr(0, 79); }
    // Takes a screen row, not a row of the message window. New lines come in at row 22 and push
    // older ones up to 21.
    std::string messageRow(int r) { return t.m.cells(1, r, 64); }
    // Runs a screen until it waits for its key; the window is then still open.
    template <typename F> void openAndHold(F screen) { EXPECT_THROW(screen(t.p), atp_test::KeysExhausted); }
    atp_test::TestProgram t;
};

// 'y' gives 0 from ConfirmQuitProgram but -1 from ConfirmQuitTest, so a caller that changes from
// one to the other must also turn its test round.
TEST_F(Dialogs, QuitQuestionsGiveYesInOppositeSenses) {
    t.m.keys({'y'});
    EXPECT_EQ(atp::ConfirmQuitProgram(t.p), 0);
    t.m.keys({'n'});
    EXPECT_EQ(atp::ConfirmQuitProgram(t.p), -1);
    t.m.keys({'Y'});
    EXPECT_EQ(atp::ConfirmQuitTest(t.p), -1);
    t.m.keys({Esc});
    EXPECT_EQ(atp::ConfirmQuitTest(t.p), 0);
    EXPECT_EQ(status(), std::string(79, ' '));
}

TEST_F(Dialogs, QuestionIsShownOnTheStatusLine) {
    // With no key queued the call throws while the question still stands. An answered question is
    // wiped, as the test above checks, and could not be read any more.
    EXPECT_THROW(atp::ConfirmQuitProgram(t.p), atp_test::KeysExhausted);
    EXPECT_EQ(status(), "Quit ATP program? Are you sure?(y/n)" + std::string(79 - 36, ' '));
    EXPECT_EQ(t.m.attr(0, 24), 15);
}

TEST_F(Dialogs, ChangeIdsInitiatorOnly) {
    // '8' is not accepted as an id and the prompt waits on; '3' answers it. ENTER at the second
    // prompt keeps the target at 6.
    t.m.keys({'8', '3', Enter});
    atp::ChangeIds(t.p);
    EXPECT_EQ(t.p.settings.initiatorId, 3);
    EXPECT_EQ(t.p.settings.targetId, 6);
    EXPECT_EQ(t.p.drive.Request.initiatorId, 3);
    EXPECT_EQ(t.p.drive.Request.targetId, 6);
    EXPECT_EQ(messageRow(22).substr(0, 48), "[Exec_Mode:STEP| Data_Save:OFF| I.ID:3 | T.ID:6]");
}

TEST_F(Dialogs, ChangeIdsPromptAndDigitEcho) {
    t.m.keys({'9'});
    EXPECT_THROW(atp::ChangeIds(t.p), atp_test::KeysExhausted);
    EXPECT_EQ(status().substr(0, 27), "Change Initiator_ID [7] =  ");
    // The second call starts over at the initiator, so '2' answers that prompt and the target
    // prompt is the one left waiting. The refused '9' was not echoed: the place behind "=" stayed
    // blank.
    t.m.keys({'2'});
    EXPECT_THROW(atp::ChangeIds(t.p), atp_test::KeysExhausted);
    EXPECT_EQ(status().substr(0, 27), "Change Target_ID    [6] =  ");
    EXPECT_EQ(t.p.settings.initiatorId, 2);
}

TEST_F(Dialogs, ChangeIdsEscapes) {
    const std::string before = messageRow(22);
    // ENTER keeps initiator 7 and ESC then leaves at the target prompt.
    t.m.keys({Enter, Esc});
    atp::ChangeIds(t.p);
    EXPECT_EQ(messageRow(22), before); // no new mode line
    EXPECT_EQ(t.p.settings.initiatorId, 7);
    // An initiator chosen before ESC stays in the settings but not in the request block.
    t.m.keys({'5', Esc});
    atp::ChangeIds(t.p);
    EXPECT_EQ(t.p.settings.initiatorId, 5);
    EXPECT_EQ(t.p.drive.Request.initiatorId, 7);
    EXPECT_EQ(status(), std::string(79, ' '));
}

TEST_F(Dialogs, ModeLineTexts) {
    struct Case {
        int exec, save;
        const char* text;
    } cases[] = {
        {1, 1, "[Exec_Mode:AUTO| Data_Save:ON | I.ID:7 | T.ID:6]   "},
        {2, 2, "[Exec_Mode:STEP| Data_Save:HIDDEN| I.ID:7 | T.ID:6]   "},
        {0, 3, "[Exec_Mode:STEP| Data_Save:OFF| I.ID:7 | T.ID:6]   "},
    };
    for (const Case& c : cases) {
        // ExecMode 1 reads AUTO, while 2 and 0 both read STEP. DataSave 3 reads OFF.
        t.p.settings.ExecMode = int16_t(c.exec);
        t.p.settings.DataSave = int16_t(c.save);
        atp::ShowModeLine(t.p);
        EXPECT_EQ(messageRow(22).substr(0, strlen(c.text)), c.text);
    }
    EXPECT_EQ(messageRow(21).substr(0, 20), "[Exec_Mode:STEP| Dat"); // scrolled up by one
}

TEST_F(Dialogs, ToggleItemList) {
    // From 2 the toggle goes to 1, not to 0; after that it alternates between 1 and 0.
    t.p.settings.SelectTest = 2;
    atp::ToggleItemList(t.p);
    EXPECT_EQ(t.p.settings.SelectTest, 1);
    atp::ToggleItemList(t.p);
    EXPECT_EQ(t.p.settings.SelectTest, 0);
    // The short list leaves out the random tests and later items move up, so row 11 changes its
    // text with the list.
    EXPECT_EQ(t.m.cells(1, 11, 23), "11.Subcode Test        ");
    atp::ToggleItemList(t.p);
    EXPECT_EQ(t.m.cells(1, 11, 23), "11.Random    CD   (x1) ");
}

TEST_F(Dialogs, ProgramInfoWindowAndRestore) {
    std::vector<platform::Cell> before;
    // Keeps all 80 by 25 cells, so that a cell the window fails to put back anywhere on the screen
    // is found.
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            before.push_back(t.m.video.peek(c, r));
    openAndHold(atp::ShowProgramInfo);
    // The frame uses the double-line characters of code page 437. The top edge has 1 + 12 + 14 +
    // 13 + 1 = 41 cells from column 19, which puts the right edge at column 59, where the bottom
    // corner is looked up below.
    EXPECT_EQ(t.m.cells(19, 7, 41),
              "\xC9" + std::string(12, '\xCD') + " Program Info " + std::string(13, '\xCD') + "\xBB");
    EXPECT_EQ(t.m.attr(32, 7), 0x70);
    EXPECT_EQ(t.m.cells(26, 9, 26), "CD-R TEST Program Ver 0.98");
    EXPECT_EQ(t.m.cells(26, 11, 18), "  Date : '96.10.08");
    EXPECT_EQ(t.m.video.peek(59, 17).ch, 0xBC);
    EXPECT_EQ(t.m.cells(20, 8, 39), std::string(39, ' ')); // cleared inside
    t.p.screen.CloseWin();
    std::vector<platform::Cell> after;
    for (int r = 0; r < 25; ++r)
        for (int c = 0; c < 80; ++c)
            after.push_back(t.m.video.peek(c, r));
    EXPECT_EQ(before, after);
    // With a key to end it, the screen closes its own window; above, CloseWin had to do it.
    t.m.keys({'x'});
    atp::ShowProgramInfo(t.p);
    EXPECT_EQ(t.p.screen.OpenWindows(), 0);
}

TEST_F(Dialogs, TestSettingScreen) {
    // With 2 in both settings this window reads AUTO and ON, while the mode line reads STEP and
    // HIDDEN for the same values. The two displays don't share one rule.
    t.p.settings.ExecMode = 2;
    t.p.settings.DataSave = 2;
    t.p.settings.SelectTest = 0;
    std::strcpy(t.p.settings.Vendor, "KRZ     ");
    t.p.settings.FullCDLoopX4 = 12;
    t.p.settings.PKTSizeX2 = 30;
    t.p.settings.RndCDLoopX1 = 5;
    openAndHold(atp::ShowTestSetting);
    // Turns window positions into screen positions: at(1, 4, 20) reads 20 cells from column 6 of
    // row 3.
    auto at = [&](int row, int col, int n) { return t.m.cells(col + 2, row + 2, n); };
    EXPECT_EQ(t.m.cells(32, 2, 14), " Test Setting ");
    EXPECT_EQ(at(1, 4, 20), "Excute Mode   : AUTO");
    EXPECT_EQ(at(2, 4, 19), "Data save     : ON ");
    EXPECT_EQ(at(3, 4, 17), "Initiator ID  : 7");
    EXPECT_EQ(at(6, 4, 24), "    Vender    : KRZ     ");
    EXPECT_EQ(at(10, 52, 20), "Ful CD  Cnt(MAX=  12");
    EXPECT_EQ(at(12, 2, 20), std::string(20, ' ')); // no random rows with the 22-item list
    EXPECT_EQ(at(18, 38, 24), "Packet Size  (x2) =   30");
    t.p.screen.CloseWin();
    t.p.settings.SelectTest = 1;
    openAndHold(atp::ShowTestSetting);
    EXPECT_EQ(at(12, 2, 20), "Rnd CD  Cnt(x1)=   5");
    t.p.screen.CloseWin();
}

TEST_F(Dialogs, DriveSpecScreenAndTheTwoKeyPresses) {
    t.p.settings.SelectTest = 1;
    t.p.settings.SpinDownX4 = 2500;
    t.p.settings.RndCDAveX4 = 333;
    t.p.settings.Eject = 4000;
    t.m.keys({'a'});
    openAndHold(atp::ShowSettingsScreens); // the first key closes Test Setting
    auto at = [&](int row, int col, int n) { return t.m.cells(col + 2, row + 2, n); };
    EXPECT_EQ(t.m.cells(32, 2, 13), " Drive Spec. ");
    EXPECT_EQ(at(1, 50, 23), "Spin dn Tim(x4)= 2500ms");
    EXPECT_EQ(at(9, 50, 23), "Rnd CD  Ave(MX)=  333ms");
    EXPECT_EQ(at(18, 2, 23), "Eject  Time   =  4000ms");
    // One open window means that Test Setting was closed and not left beneath Drive Spec.
    EXPECT_EQ(t.p.screen.OpenWindows(), 1);
    t.p.screen.CloseWin();
}

} // namespace
