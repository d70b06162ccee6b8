/*
 * Runs RunTestSequence and TestRun on a test machine whose items are scripted functions, and
 * checks the calls made, the text screen, the CSV log and the JSON records. A test fills the
 * global cue with results and keys, calls run(), then reads back what was called and written.
 * cuedItem takes its verdict from the cue and types the keys that the driver reads afterwards. The
 * cue counts items from 0, while the screen and the records count from 1. Within one test, the
 * files and the drive counter carry on from run to run.
 */
#include <deque>
#include <utility>
#include <map>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <cstring>
#include <fstream>
#include <iterator>

#include "atp/core/run_driver.h"
#include "atp/core/station_notes.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

using atp::ItemOp;
using platform::key::Enter;
using platform::key::Esc;
using platform::key::Space;

// Results on cue: per item index a queue of results (1 fails), pass when empty. Every call is
// recorded; seek-like items log a pair of values.
struct Cue {
    std::map<int, std::deque<int>> results;
    // Item indexes in the order of the calls; a retry adds its index again, so {4, 4, 4} is one
    // item with two retries.
    std::vector<int> calls;
    std::map<int, std::deque<std::vector<uint16_t>>> keysDuring; // typed while item n runs
    platform::Keyboard* keyboard = nullptr;
    // Null after resetCue. An item function that queues bus replies needs the test to set this
    // first.
    platform::TestBus* bus = nullptr;
};
// Global because an item function gets only the program, its index and its arguments, and so has
// no way to the test object. SetUp resets it, which keeps one test's script out of the next.
Cue cue;

// Each call uses up one entry of the item's two queues, so the n-th entry belongs to the n-th
// attempt. With results {1, 0} the first call fails, the second passes, and later calls pass
// because the queue is empty.
int cuedItem(atp::AtpProgram& p, int n, const atp::ItemArgs&) {
    cue.calls.push_back(n);
    atp::PutResult(p, n, "Start         ");
    int r = 0;
    auto it = cue.results.find(n);
    if (it != cue.results.end() && !it->second.empty()) {
        r = it->second.front();
        it->second.pop_front();
    }
    auto k = cue.keysDuring.find(n);
    if (k != cue.keysDuring.end() && !k->second.empty()) {
        // The keys are pushed while the item runs, so they are waiting when the driver prompts
        // after a failure. Pushed before the run, an Esc would be taken by the check between items
        // instead.
        for (uint16_t key : k->second.front())
            cue.keyboard->push(key);
        k->second.pop_front();
    }
    // Index 4 logs three values (704, 104, 204) and indexes 5 to 9 two each (105, 205 and so on).
    // Since the index is part of the value, the expected log lines show which item filled which
    // column.
    if (n == 4) atp::LogValue(p, 700 + n);
    if (n >= 4 && n <= 9) atp::LogPair(p, 100 + n, 200 + n);
    atp::PutResult(p, n, r == 1 ? "Fail " : "Pass ");
    return r;
}

class RunDriver : public testing::Test {
  protected:
    void SetUp() override {
        resetCue();
        t.p.fixture.FixtureEnabled = false;
        // Every operation from 1 up gets the same function, so the order of calls depends on the
        // driver's item list alone. A test that needs another behaviour adds or removes a single
        // operation afterwards.
        for (int op = 1; op < int(ItemOp::Count); ++op)
            t.p.items.add(ItemOp(op), &cuedItem);
        t.p.settings.SelectTest = 1;
        t.p.settings.ExecMode = 1;
        t.p.settings.DataSave = 2;
        t.p.screen.InitScreen();
        t.p.screen.DrawMainScreen(atp::kBanner);
    }
    void resetCue() {
        cue = Cue();
        cue.keyboard = &t.m.keyboard;
    }
    // One run with the log and the records open as the main loop has them.
    void run() {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on to its
        // own checks. Both files are closed at the end, before a test reads them back.
        ASSERT_TRUE(t.p.log.Open());
        t.p.records.setPath(atp::RecordPathFor(t.p.log.path()));
        ASSERT_TRUE(t.p.records.Open());
        atp::RunTestSequence(t.p);
        ASSERT_TRUE(t.p.records.Close());
        ASSERT_TRUE(t.p.log.Close());
    }
    // The drive records written so far, one per line.
    std::vector<nlohmann::json> records() {
        // Without a record file the stream fails at once and the list is empty, so a test can
        // count records before its first run. A line that is not valid JSON makes parse throw,
        // which fails the test.
        std::vector<nlohmann::json> out;
        std::ifstream in(atp::RecordPathFor(t.logPath));
        for (std::string line; std::getline(in, line);)
            out.push_back(nlohmann::json::parse(line));
        return out;
    }
    std::vector<int> range(int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i)
            v.push_back(i);
        return v;
    }
    bool ejected() {
        // Looks through all commands the bus has seen for START STOP UNIT (0x1B) with the
        // load/eject bit set and the start bit clear in byte 4. The list is not reset between
        // runs, so an eject in an earlier run of the same test counts too.
        for (const auto& s : t.m.bus.seen())
            if (s.request.cdb[0] == 0x1B && s.request.cdb[4] == 0x02) return true;
        return false;
    }
    std::string judgeRow(int r) { return t.m.cells(66, r, 13); }
    atp_test::TestProgram t;
};

TEST_F(RunDriver, AutoModeStopsAtTheFirstFailure) {
    // Index 2 fails, so indexes 0 to 2 are called and nothing after them. The log line keeps its
    // serial number but has XXXXX in place of values, and the verdict field shows the top row of
    // "NG" in colour 12.
    cue.results[2] = {1};
    run();
    EXPECT_EQ(cue.calls, range(0, 2));
    EXPECT_EQ(t.logText(), "       1, XXXXX \n");
    EXPECT_EQ(judgeRow(16), std::string(" \xDB   \xDB  \xDB\xDB\xDB  "));
    EXPECT_EQ(t.m.attr(67, 16), 12);
    EXPECT_TRUE(ejected());
    EXPECT_EQ(t.m.cells(0, 24, 11), "Now Started");
}

TEST_F(RunDriver, AllPassGivesOkAndCountsSerials) {
    t.p.beep = true;
    run();
    // The second run shows that the counter goes from 1 to 2 and that no values are left over from
    // the first. Two runs of 24 items give the 48 calls, and each passing run rings the bell once.
    run();
    EXPECT_EQ(cue.calls.size(), 48u);
    const std::string values =
        "  704,  104,  204,  105,  205,  106,  206,  107,  207,  108,  208,  109,  209,\n";
    EXPECT_EQ(t.logText(), "       1, " + values + "       2, " + values);
    EXPECT_EQ(judgeRow(16), std::string("  \xDB\xDB\xDB  \xDB   \xDB "));
    EXPECT_EQ(judgeRow(18), std::string(" \xDB   \xDB \xDB\xDC\xDB   "));
    EXPECT_EQ(t.m.attr(66, 16), 11);
    EXPECT_EQ(t.m.bells, 2);
    EXPECT_FALSE(ejected()); // the eject item ends the run, not the driver
}

TEST_F(RunDriver, StepModeRetryNextAndStop) {
    t.p.settings.ExecMode = 0;
    cue.results[4] = {1, 1, 0}; // fails twice after logging its values, passes on the second RETRY
    cue.results[5] = {1};       // failure passed over with ENTER
    // The "x" is a key the prompt does not know: it is passed over and the Space behind it starts
    // the retry. The second failure takes the second Space, and the third attempt passes without a
    // prompt.
    cue.keysDuring[4] = {{'x', Space}, {Space}};
    cue.keysDuring[5] = {{Enter}};
    run();
    std::vector<int> expected = {0, 1, 2, 3, 4, 4, 4};
    for (int i = 5; i < 24; ++i)
        expected.push_back(i);
    EXPECT_EQ(cue.calls, expected);
    EXPECT_EQ(judgeRow(16), std::string("  \xDB\xDB\xDB  \xDB   \xDB ")); // OK although item 6 failed
    // The retries' values replace the failed attempts': one value per column.
    EXPECT_EQ(t.logText(), "       1,   704,  104,  204,  105,  205,  106,  206,  107,  207,  108,  208,  109,  209,\n");

    // Only the cue starts afresh; the log and the counter go on, hence the check of the log's end
    // for drive 2. The status line still shows the prompt that Esc left.
    resetCue();
    cue.results[1] = {1};
    cue.keysDuring[1] = {{Esc}};
    run();
    EXPECT_EQ(cue.calls, range(0, 1));
    EXPECT_TRUE(t.logText().ends_with("       2, XXXXX \n"));
    EXPECT_EQ(t.m.row(24).substr(0, 34), "STEP_MODE  NEXT[RET] RETRY[SPACE] ");
}

TEST_F(RunDriver, RetryShowsTheLabelAgainInTheMessageWindow) {
    t.p.settings.ExecMode = 0;
    cue.results[0] = {1, 0};
    // One Space is enough, for the single failure of the only item switched on. Both attempts
    // print the label, so it stands on two rows of the window, 21 and 22.
    t.m.keys({Space});
    t.p.settings.itemOff.fill(true);
    t.p.settings.itemOff[0] = false;
    run();
    EXPECT_EQ(t.m.cells(1, 21, 23), " 1.Inquiry Test        ");
    EXPECT_EQ(t.m.cells(1, 22, 23), " 1.Inquiry Test        ");
}

TEST_F(RunDriver, EscBetweenItemsAsksFirst) {
    // The driver looks for Esc after the first item and then reads the answer. "n" lets all 24
    // items run; "Y" in the second run stops after index 0, marks the line XXXXX and ejects the
    // disc.
    t.m.keys({Esc, 'n'});
    cue.results[0] = {0};
    run();
    EXPECT_EQ(cue.calls.size(), 24u); // "n": the run goes on, the key was seen after item 1
    resetCue();
    t.m.keys({Esc, 'Y'});
    run();
    EXPECT_EQ(cue.calls, range(0, 0));
    EXPECT_TRUE(t.logText().ends_with("       2, XXXXX \n"));
    EXPECT_TRUE(ejected());
}

TEST_F(RunDriver, SwitchedOffItemsAndTheShortList) {
    t.p.settings.SelectTest = 0;
    t.p.settings.itemOff[4] = true;
    atp::DrawItemList(t.p);
    EXPECT_EQ(t.m.attr(1, 5), 1);
    EXPECT_EQ(t.m.attr(1, 4), 7);
    // The right column starts with item 14 on row 1, so item 22 stands on row 9. Row 10 must be
    // empty where the arrow of an item 23 would be, since the short list ends at 22.
    EXPECT_EQ(t.m.cells(40, 9, 23), "22.Disc Eject  (Auto)  ");
    EXPECT_EQ(t.m.cells(63, 10, 2), "  ");
    run();
    std::vector<int> expected = {0, 1, 2, 3};
    for (int i = 5; i < 22; ++i)
        expected.push_back(i);
    EXPECT_EQ(cue.calls, expected);
    // Index 4 is off, so its three values 704, 104 and 204 are missing and the line starts with
    // 105. No empty columns are left in their place.
    EXPECT_EQ(t.logText(), "       1,   105,  205,  106,  206,  107,  207,  108,  208,  109,  209,\n");
}

TEST_F(RunDriver, DrawItemListEjectLabelAndClearedFields) {
    t.p.settings.LastEject = 1;
    // Old texts are put into the result field and the verdict area first, so that the blanks
    // checked below prove that drawing the list clears them.
    t.p.screen.PutTextAt(26, 3, "Pass          ", 15);
    t.p.screen.PutTextAt(66, 17, "XXXXXXXXXXXXX", 12);
    atp::DrawItemList(t.p);
    EXPECT_EQ(t.m.cells(40, 11, 25), "24.Disc Eject  (Manual)->");
    EXPECT_EQ(t.m.cells(26, 3, 14), std::string(14, ' '));
    EXPECT_EQ(t.m.cells(66, 17, 13), std::string(13, ' '));
    EXPECT_EQ(t.m.cells(1, 1, 25), " 1.Inquiry Test        ->");
    EXPECT_EQ(t.m.cells(40, 1, 25), "14.Disc Insert         ->");
}

TEST_F(RunDriver, SerialNumberTyped) {
    t.p.settings.DataSave = 1;
    t.p.settings.itemOff.fill(true);
    t.m.typeText("A1");
    // One Backspace more than there are characters: the third meets an empty entry and must do no
    // harm. "Z9x" is then what remains, set right in a field of 8.
    t.m.keys({platform::key::Backspace, platform::key::Backspace, platform::key::Backspace});
    t.m.typeText("Z9-x"); // "-" lies below the accepted codes
    t.m.keys({Enter});
    run();
    // No Enter follows. The entry ends by itself at the ninth character; if it waited for another
    // key, the keyboard would throw KeysExhausted. Nine characters are also wider than the field
    // of 8 and are logged in full.
    t.m.typeText("123456789");
    run();
    t.m.keys({Enter});
    run();
    EXPECT_EQ(t.logText(), "     Z9x, \n123456789, \n        , \n");
}

TEST_F(RunDriver, MissingItemFailsPlainly) {
    // Index 2 has no function now, so the run stops there after two calls and names the operation
    // in the message window.
    t.p.items.remove(ItemOp::DiagnosticTest);
    run();
    EXPECT_EQ(cue.calls, range(0, 1));
    EXPECT_EQ(t.m.cells(26, 3, 14), "Not built     ");
    const std::string message = " Error! DiagnosticTest is not in this program.";
    EXPECT_EQ(t.m.cells(1, 22, int(message.size())), message);
}

TEST_F(RunDriver, ADriveTheStationKeepsOutOfReachGetsNoVerdictAndNoDriveLine) {
    std::vector<std::string> notes = {"/dev/sg1: permission denied; the device is left out. It needs read and "
                                      "write access to /dev/sg1 for this user (the group of ls -l /dev/sg1, or "
                                      "a udev rule)."};
    bool refused = true;
    // std::exchange hands the notes over once and leaves the list empty, so a second request gets
    // nothing. The refusal reads the local flag by reference, which lets the test set the station
    // up between two runs.
    t.p.machine.stationNotes = [&] { return std::exchange(notes, {}); };
    t.p.machine.stationRefuses = [&](uint8_t target) { return refused && target == 6; };
    run();
    EXPECT_TRUE(cue.calls.empty());
    EXPECT_EQ(t.logText(), "");
    EXPECT_EQ(judgeRow(16), std::string(13, ' '));
    EXPECT_EQ(t.m.cells(26, 1, 14), "Not set up    ");
    // Rows are joined with a line break, so a text is found only if it stands whole on one row.
    // The texts searched for are short enough not to be wrapped.
    std::string window;
    for (int r = 16; r <= 22; ++r)
        window += t.m.cells(1, r, 64) + "\n";
    EXPECT_NE(window.find("/dev/sg1: permission denied; the device is left out."), std::string::npos) << window;
    EXPECT_NE(window.find("Station not set up for the drive at ID 6: nothing logged."), std::string::npos)
        << window;
    EXPECT_NE(t.m.row(24).find("Station not set up"), std::string::npos);
    // Set up now: the drive is tested, and its line is the first.
    refused = false;
    run();
    // The refused run used up no serial number: the first drive tested afterwards is number 1.
    EXPECT_EQ(cue.calls.size(), 24u);
    EXPECT_EQ(t.logText().substr(0, 10), "       1, ");
}

TEST_F(RunDriver, ANoteOfTheStationIsShownAndTheRunGoesOn) {
    std::vector<std::string> notes = {"/dev/sg1: the device reset was refused (z47reset: lacks CAP_SYS_ADMIN)"};
    t.p.machine.stationNotes = [&] { return std::exchange(notes, {}); };
    t.p.machine.stationRefuses = [](uint8_t) { return false; };
    cue.results[0] = {1}; // the drive's own failure: judged as ever, with the note above it
    run();
    EXPECT_EQ(cue.calls, range(0, 0));
    EXPECT_EQ(t.logText(), "       1, XXXXX \n");
    std::string window;
    for (int r = 16; r <= 22; ++r)
        window += t.m.cells(1, r, 64) + "\n";
    EXPECT_NE(window.find("the device reset was refused"), std::string::npos) << window;
}

TEST(StationNotes, LinesFitTheMessageWindow) {
    // The path with 80 letters is longer than a line can be, so it has to be broken inside the
    // word. Wrapping may drop blanks at a line break, which is why blanks are removed from both
    // sides before comparing.
    const std::string note = "/dev/sg1: permission denied; the device is left out. It needs read and write access "
                             "to /dev/sg1 for this user /a/path/" + std::string(80, 'x') + " end";
    std::vector<std::string> lines = atp::StationNoteLines(note);
    std::string joined;
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 62u) << line;
        EXPECT_EQ(line[0], ' ');
        joined += line.substr(1);
    }
    std::string words = note;
    std::erase(words, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, words); // nothing lost
}

TEST(LogHeader, BothListsAndSwitchedOffGroups) {
    atp_test::TestProgram t;
    ASSERT_TRUE(t.p.log.Open());
    t.p.settings.SelectTest = 1;
    atp::WriteLogHeader(t.p);
    t.p.settings.SelectTest = 0;
    atp::WriteLogHeader(t.p);
    // Index 4 takes four columns with it (spin up, spin down, average and maximum), index 17 the
    // two of the first CD-R seek, and index 21, the last of the short list, the eject column.
    t.p.settings.itemOff[4] = true;
    t.p.settings.itemOff[17] = true;
    t.p.settings.itemOff[21] = true;
    atp::WriteLogHeader(t.p);
    t.p.log.Close();
    const std::string cd = "\"SpinUp (x1)\",\"SpinDown (x1)\",\"Full Seek CD (x1) Ave\",\"Max\","
                           "\"SpinUp (x2)\",\"SpinDown (x2)\",\"Full Seek CD (x2) Ave\",\"Max\","
                           "\"SpinUp (x4)\",\"SpinDown (x4)\",\"Full Seek CD (x4) Ave\",\"Max\","
                           "\"1/3 Seek CD (x1) Ave\",\"Max\",\"1/3 Seek CD (x2) Ave\",\"Max\","
                           "\"1/3 Seek CD (x4) Ave\",\"Max\",";
    const std::string rnd = "\"Random Seek CD (x1) Ave\",\"Max\",\"Random Seek CD (x2) Ave\",\"Max\","
                            "\"Random Seek CD (x4) Ave\",\"Max\",";
    const std::string cdr = "\"Full Seek CD-R (x1) Ave\",\"Max\",\"Full Seek CD-R (x2) Ave\",\"Max\","
                            "\"1/3 Seek CD-R (x1) Ave\",\"Max\",\"1/3 Seek CD-R (x2) Ave\",\"Max\",";
    const std::string rndr = "\"Random Seek CD-R (x1) Ave\",\"Max\",\"Random Seek CD-R (x2) Ave\",\"Max\",";
    const std::string line24 = "\"Serial\"," + cd + rnd + cdr + rndr + "\"Eject\", \n";
    const std::string line22 = "\"Serial\"," + cd + cdr + "\"Eject\", \n";
    std::string off22 = line22;
    off22.erase(off22.find("\"SpinUp (x1)\""),
                std::string("\"SpinUp (x1)\",\"SpinDown (x1)\",\"Full Seek CD (x1) Ave\",\"Max\",").size());
    off22.erase(off22.find("\"Full Seek CD-R (x1) Ave\""),
                std::string("\"Full Seek CD-R (x1) Ave\",\"Max\",").size());
    // Only the quoted word goes; the comma and blank behind it stay, so the expected header ends
    // in ",, ".
    off22.replace(off22.find("\"Eject\""), 7, "");
    EXPECT_EQ(t.logText(), line24 + line22 + off22);
}

} // namespace

// Every run leaves one record beside its CSV line that says how the run ended and where.
TEST_F(RunDriver, TheRecordSaysHowTheRunEnded) {
    struct Case {
        const char* name;
        int execMode;
        std::map<int, std::deque<int>> results;
        std::vector<uint16_t> keys;
        std::map<int, std::deque<std::vector<uint16_t>>> keysDuring;
        const char* outcome;
        // Counted from 1, so a failure cued at index 2 is expected as 3. The record must lack the
        // field altogether when the run was not stopped.
        int stopItem; // 0: none
        size_t items;
        const char* lineEnd;
    } cases[] = {
        {"auto failure", 1, {{2, {1}}}, {}, {}, "failed", 3, 3, "XXXXX \n"},
        {"all passed", 1, {}, {}, {}, "passed", 0, 24, ",\n"},
        {"esc between items", 1, {}, {Esc, 'Y'}, {}, "aborted", 1, 1, "XXXXX \n"},
        {"esc at the step prompt", 0, {{1, {1}}}, {}, {{1, {{Esc}}}}, "failed", 2, 2, "XXXXX \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetCue();
        t.p.settings.ExecMode = int16_t(c.execMode);
        cue.results = c.results;
        cue.keysDuring = c.keysDuring;
        for (uint16_t k : c.keys)
            t.m.keys({k});
        // All cases share one program, so records pile up: each run must add exactly one, and its
        // counter is the number of earlier records plus 1.
        const size_t before = records().size();
        run();
        const std::vector<nlohmann::json> all = records();
        ASSERT_EQ(all.size(), before + 1);
        const nlohmann::json& r = all.back();
        EXPECT_EQ(r["record"], "krz47r-drive");
        EXPECT_EQ(r["version"], 1);
        EXPECT_EQ(r["outcome"], c.outcome);
        EXPECT_EQ(r.contains("stop_item"), c.stopItem != 0);
        if (c.stopItem != 0) {
            EXPECT_EQ(r["stop_item"], c.stopItem);
        }
        EXPECT_EQ(r["items"].size(), c.items);
        EXPECT_EQ(r["counter"], int(before + 1));
        EXPECT_TRUE(t.logText().ends_with(c.lineEnd));
    }
}

TEST_F(RunDriver, TheRecordKeepsValuesLimitsRetriesAndTimes) {
    t.p.settings.ExecMode = 0;
    t.p.settings.SpinUpX1 = 800;
    // The limit does not decide the verdict. 104 against 100 is recorded with "within" false, yet
    // the attempt counts as a pass because the item function returned 0.
    t.p.settings.SpinDownX1 = 100; // 104 is over it
    t.p.settings.FullCDAveX1 = 300;
    cue.results[4] = {1, 0}; // fails, passes on RETRY
    cue.results[6] = {1};    // failure passed over with ENTER
    cue.keysDuring[4] = {{Space}};
    cue.keysDuring[6] = {{Enter}};
    run();
    const nlohmann::json r = records().at(0);
    EXPECT_EQ(r["outcome"], "passed");
    EXPECT_EQ(r["failed_passed_over"], nlohmann::json::array({7}));
    const nlohmann::json& items = r["items"];
    // 24 items and one retry. The failed attempt stays in the record at position 4 and the retry
    // follows at 5, which shifts later items by one, whereas the CSV line keeps only the last
    // attempt's values.
    ASSERT_EQ(items.size(), 25u); // item 5 twice
    EXPECT_EQ(items[4]["item"], 5);
    EXPECT_EQ(items[4]["verdict"], "fail");
    EXPECT_EQ(items[5]["attempt"], 2);
    EXPECT_EQ(items[5]["verdict"], "pass");
    EXPECT_EQ(items[5]["label"], "Full Seek CD (x1)");
    EXPECT_EQ(items[5]["result"], "Pass");
    const nlohmann::json& v = items[5]["values"];
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0], nlohmann::json({{"name", "SpinUp (x1)"}, {"value", 704}, {"limit", 800}, {"within", true}}));
    EXPECT_EQ(v[1], nlohmann::json({{"name", "SpinDown (x1)"}, {"value", 104}, {"limit", 100}, {"within", false}}));
    EXPECT_EQ(v[2]["name"], "Full Seek CD (x1) Ave");
    // Times of the program's clock: the items follow each other within the drive's start and end.
    EXPECT_LE(r["start"].get<std::string>(), items[0]["start"].get<std::string>());
    EXPECT_LE(items[0]["end"].get<std::string>(), items[1]["start"].get<std::string>());
    EXPECT_LE(items[23]["end"].get<std::string>(), r["end"].get<std::string>());
    EXPECT_EQ(r["start"].get<std::string>().size(), 23u); // 1997-06-02T08:30:00.000
}

// A record that cannot be written keeps the drive's CSV line out, and a CSV line that cannot be
// written takes its record back: the two files always name the same drives.
TEST_F(RunDriver, RecordAndLineAreWrittenBothOrNeither) {
    for (const bool recordFails : {true, false}) {
        SCOPED_TRACE(recordFails);
        // A program of its own for each pass gives empty files, so any text found afterwards comes
        // from this run.
        atp_test::TestProgram u;
        u.p.fixture.FixtureEnabled = false;
        u.p.settings.DataSave = 2;
        u.p.settings.itemOff.fill(true);
        u.p.screen.InitScreen();
        // TestRun opens the files itself; the failing writer goes on the one that is to fail.
        auto full = [](int, const void*, size_t) -> ssize_t {
            errno = ENOSPC;
            return -1;
        };
        if (recordFails)
            u.p.records.setWriter(full);
        else
            u.p.log.setWriter(full);
        testing::internal::CaptureStdout();
        atp::TestRun(u.p);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(u.logText(), "");
        std::ifstream in(atp::RecordPathFor(u.logPath));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "");
        EXPECT_NE(u.m.row(24).find("not logged"), std::string::npos) << u.m.row(24);
        // The record file's name may stand in the status line only when the record failed; this
        // tells the two failures apart.
        EXPECT_EQ(u.m.row(24).find(".jsonl: No space left on device") != std::string::npos, recordFails)
            << u.m.row(24);
    }
}

int identityItem(atp::AtpProgram& p, int, const atp::ItemArgs&) {
    // INQUIRY data with bytes that are no text: quotes, control characters, invalid UTF-8.
    uint8_t inquiry[36] = {0x05, 0x80, 0, 0, 31, 0, 0, 0};
    // The vendor field holds a quote, a control character, 0xFF, which never occurs in UTF-8, and
    // 0xC3 followed by "(", a two-byte sequence that is broken off.
    std::memcpy(inquiry + 8, "TA\"O\x01\xff\xc3(", 8);
    std::memcpy(inquiry + 16, "CD-R KRZ47R     ", 16);
    std::memcpy(inquiry + 32, "1.08", 4);
    platform::TestBus::Reply page;
    page.data = {0x05, 0x80, 0x00, 0x0B, ' ', 'K', '7', '\\', '0', '1', 0xe9, 'x', ' ', ' ', ' '};
    // The reply must be queued before NoteDriveIdentity, which asks the drive for this page. Its
    // length byte 0x0B covers the 11 characters that follow, blanks included.
    cue.bus->queueReply(0, 6, page);
    atp::NoteDriveIdentity(p, inquiry);
    p.screen.PutMessage(2, 7, "\x1b[2J bell\x07", 15);
    return 0;
}

TEST_F(RunDriver, DriveTextsAreEscapedWhateverBytesTheyHold) {
    cue.bus = &t.m.bus;
    // Takes the place of the cued item for this operation, and index 0 is the only one left on, so
    // the record holds a single item.
    t.p.items.add(ItemOp::InquiryTest, &identityItem);
    t.p.settings.itemOff.fill(true);
    t.p.settings.itemOff[0] = false;
    run();
    std::ifstream in(atp::RecordPathFor(t.logPath));
    const std::string line(std::istreambuf_iterator<char>(in), {});
    ASSERT_TRUE(line.ends_with("}\n"));
    EXPECT_EQ(line.find('\n'), line.size() - 1); // one line, whatever the texts held
    const nlohmann::json r = nlohmann::json::parse(line); // valid JSON and UTF-8
    EXPECT_EQ(r["drive"]["vendor_hex"], "5441224f01ffc328");
    EXPECT_EQ(r["drive"]["product"], "CD-R KRZ47R     ");
    // A text that is plain throughout gets no hex twin; the vendor above has one because of its
    // odd bytes.
    EXPECT_FALSE(r["drive"].contains("product_hex"));
    EXPECT_EQ(r["drive"]["unit_serial"].get<std::string>().substr(0, 5), "K7\\01");
    // The blanks around the serial number are gone and 0xE9 is kept as it came. The text form is
    // compared only up to the five characters before that byte.
    EXPECT_EQ(r["drive"]["unit_serial_hex"], "4b375c3031e978");
    EXPECT_EQ(r["items"][0]["messages"][0]["text_hex"], "1b5b324a2062656c6c07");
    // The page was asked for with EVPD: INQUIRY 12 01 80.
    bool asked = false;
    for (const auto& s : t.m.bus.seen())
        if (s.request.cdb[0] == 0x12 && s.request.cdb[1] == 0x01 && s.request.cdb[2] == 0x80) asked = true;
    EXPECT_TRUE(asked);
}
