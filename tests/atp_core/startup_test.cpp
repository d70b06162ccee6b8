/*
 * Checks what happens between launching atpZ47 with a setup file and leaving its main loop,
 * against a simulated machine. A test writes a setup text, queues any keys it needs, runs start-up
 * with standard output captured, then looks at the return code, the printed text, the screen
 * cells, the settings and the log. Start-up returns -1 when the program may go on and 1 when it
 * has to end; the main-loop tests depend on that -1 before they queue keys and enter the loop. The
 * last tests cover output that is held back while standard output and the screen are the same
 * device.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "atp/core/startup.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

using platform::key::Enter;
using platform::key::Esc;

// GoogleTest builds a new fixture for each test, so the simulated program, its screen, keys and
// log start afresh every time.
class StartUp : public testing::Test {
  protected:
    // A test that already deleted its file is fine here: the failed remove is ignored.
    void TearDown() override { std::remove(setupPath.c_str()); }
    void writeSetup(const std::string& text) {
        std::ofstream out(setupPath);
        out << text;
    }
    // Runs start-up on the fixture's program and hands back its return code, with the printed text
    // in out if asked for. Keys and settings of t must be prepared before the call.
    int start(std::vector<std::string> args, std::string* out = nullptr) {
        // Start-up expects the program name as the first argument, as in argv, so the tests list
        // just the switches.
        args.insert(args.begin(), "atpZ47");
        testing::internal::CaptureStdout();
        int rc;
        try {
            rc = atp::StartUp(t.p, args);
        } catch (...) {
            // GoogleTest allows one capture of stdout at a time. A test that runs out of keys
            // leaves through here, and without ending the capture the next CaptureStdout would
            // abort the test program.
            testing::internal::GetCapturedStdout();
            throw;
        }
        std::string text = testing::internal::GetCapturedStdout();
        if (out) *out = text;
        return rc;
    }
    // The process id keeps test processes running side by side from overwriting each other's setup
    // file.
    std::string setupPath = ::testing::TempDir() + "atp_startup_test_" + std::to_string(getpid()) + ".set";
    std::string setupArg() { return "/F:" + setupPath; }
    atp_test::TestProgram t;
};

// The version history's last lines, after which start-up says what it makes of the setup file.
const char* kLastHistoryLines = "M  0.99  Oct.08'96   KRZ47R Preproduction with Mech Beta\n\n";

const char* kBaseSetup = "ExecMode = 1\n"
                         "DataSave = 0\n"
                         "Vendor   = \"KRZ     \"\n"
                         "Product  = \"CDR-47R         \"\n"
                         "Revision = \"1.0a\"\n"
                         "SelectTest = 1\n";

TEST_F(StartUp, TextsAndTheMainScreen) {
    writeSetup(kBaseSetup);
    std::string out;
    ASSERT_EQ(start({setupArg()}, &out), -1);
    EXPECT_NE(out.find("       System Requirements\n"), std::string::npos);
    EXPECT_NE(out.find("M  0.99  Oct.08'96   KRZ47R Preproduction with Mech Beta\n\n"), std::string::npos);
    EXPECT_NE(out.find("ASPI_ent seg = "), std::string::npos);
    EXPECT_EQ(t.m.cells(16, 0, 44), atp::kBanner);
    // The prompt is shorter than the screen row, so just its own length is compared.
    EXPECT_EQ(t.m.row(24).substr(0, strlen(atp::kMainPrompt)), atp::kMainPrompt);
    EXPECT_EQ(t.m.cells(1, 22, 48), "[Exec_Mode:AUTO| Data_Save:OFF| I.ID:7 | T.ID:6]");
    EXPECT_EQ(t.m.cells(1, 1, 25), " 1.Inquiry Test        ->");
    EXPECT_FALSE(t.m.video.cursorVisible());
    EXPECT_EQ(t.logText(), ""); // DataSave 0: the log is not touched
    EXPECT_EQ(t.p.settings.Vendor, std::string("KRZ     "));
}

TEST_F(StartUp, WhatCannotBeReadToItsEndIsNoSetupFile) {
    // A FIFO nobody writes and /dev/zero would never end start-up; a folder, the process's own
    // memory at address 0 (an I/O error on the first read) and a file far longer than any setup
    // never give one. Each is refused in one line that says why.
    const std::string dir = ::testing::TempDir();
    const std::string fifo = dir + "atp_startup_fifo_" + std::to_string(getpid());
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = dir + "atp_startup_big_" + std::to_string(getpid()) + ".set";
    // One byte over the limit: the filler is 1048576 minus the setup's length plus 1, giving
    // 1048577 bytes in all. The temporary stream closes at the end of the statement, so the file
    // is complete before start-up reads it.
    std::ofstream(big) << kBaseSetup << std::string((1 << 20) - std::strlen(kBaseSetup) + 1, '#');
    const struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"/F:/nonexistent/x.set"}, "Can't open file[/nonexistent/x.set]: No such file or directory\n"},
        {{"/B"}, "Can't open file[]: No such file or directory\n"},
        {{"/F:" + dir}, "Can't open file[" + dir + "]: not a regular file\n"},
        {{"/F:" + fifo}, "Can't open file[" + fifo + "]: not a regular file\n"},
        {{"/F:/dev/zero"}, "Can't open file[/dev/zero]: not a regular file\n"},
        {{"/F:/proc/self/mem"}, "Can't open file[/proc/self/mem]: Input/output error\n"},
        {{"/F:" + big}, "Can't open file[" + big + "]: longer than 1 MiB\n"},
    };
    // Each case gets its own program, so nothing an earlier refusal left behind can affect the
    // next.
    for (const Case& c : cases) {
        atp_test::TestProgram fresh;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "atpZ47");
        testing::internal::CaptureStdout();
        int rc = atp::StartUp(fresh.p, args);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, 1) << c.message;
        // Matching the end of the output together with the last history lines proves that the
        // refusal is the sole text after the history.
        EXPECT_TRUE(out.ends_with(kLastHistoryLines + c.message)) << out;
        EXPECT_EQ(fresh.m.video.peek(0, 0).ch, ' ') << "ended before the screen";
    }
    std::remove(fifo.c_str());
    std::remove(big.c_str());
    // A file of exactly 1 MiB is still read.
    std::ofstream(setupPath) << kBaseSetup << std::string((1 << 20) - std::strlen(kBaseSetup), '#');
    EXPECT_EQ(start({setupArg()}), -1);
    EXPECT_EQ(t.p.settings.SelectTest, 1);
}

TEST_F(StartUp, ASetupFileOnAPathOfAnyLength) {
    // Build trees and packages put setup files deep: no DOS limit on the name.
    const std::string dir = ::testing::TempDir() + "atp_startup_" + std::string(100, 'd');
    // create_directories returns false when the folder is already there, for example after an
    // interrupted run, hence the second check.
    ASSERT_TRUE(std::filesystem::create_directories(dir) || std::filesystem::is_directory(dir));
    // Redirecting setupPath is enough: writeSetup, setupArg and TearDown all use it.
    setupPath = dir + "/z47r.set";
    writeSetup(kBaseSetup);
    std::string out;
    EXPECT_EQ(start({setupArg()}, &out), -1) << out;
    EXPECT_EQ(t.p.settings.SelectTest, 1);
    std::filesystem::remove_all(dir);
}

TEST_F(StartUp, LinesThatLookLikeAKeyButAreNoneAreNamed) {
    // A misspelt key leaves its setting at 0 (every drive would fail on it): start-up names the
    // line; a file that names no key at all is told too. Nothing else changes.
    const std::string ignored = " is no setup key, the line is ignored\n";
    const std::string noKey = "] names no setup key: every setting is 0\n"; // after the name
    const struct Case {
        std::string text;
        std::string told; // "@" stands for "Setup file [NAME"
        int execMode;
    } cases[] = {
        {std::string(kBaseSetup) + "# SpinUp = comment\nNotes: none\nSeeks on the CD = below\n", "", 1},
        {std::string(kBaseSetup) + "SpinDwn(x1) = 1100 ;\n  ExecMode = 0\nExecmode=0\n",
         "Setup file line 7: SpinDwn(x1)" + ignored + "Setup file line 8: ExecMode" + ignored +
             "Setup file line 9: Execmode" + ignored,
         1},
        // A long line comes in pieces and counts as one.
        {"#" + std::string(100, '-') + "\nEjct = 3500\nExecMode = 1\n", "Setup file line 2: Ejct" + ignored, 1},
        {"", "@" + noKey, 0},
        {"execmode = 1\n", "Setup file line 1: execmode" + ignored + "@" + noKey, 0},
    };
    for (const Case& c : cases) {
        atp_test::TestProgram fresh;
        writeSetup(c.text);
        testing::internal::CaptureStdout();
        int rc = atp::StartUp(fresh.p, {"atpZ47", setupArg()});
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1) << c.text;
        // Cuts out what was printed between the history and the ASPI line, so an unexpected extra
        // message fails the comparison too.
        std::string told = out.substr(out.find(kLastHistoryLines) + std::strlen(kLastHistoryLines));
        told = told.substr(0, told.find("ASPI_ent"));
        std::string expected = c.told;
        // The path is known at run time only, so the table holds a mark; noKey begins with the
        // bracket that closes the name.
        if (size_t at = expected.find('@'); at != std::string::npos)
            expected.replace(at, 1, "Setup file [" + setupPath);
        EXPECT_EQ(told, expected) << c.text;
        EXPECT_EQ(fresh.p.settings.ExecMode, c.execMode) << c.text;
    }
}

TEST_F(StartUp, ValuesNoItemCanUseDoNotStopStartUp) {
    // They fail the items that use them, when those run.
    writeSetup(std::string(kBaseSetup) + "PKTSize(x1) = 31\nPKTSize(x2) = -1\nPKTLoop(x1) = 0\nAudioM = 33\n");
    ASSERT_EQ(start({setupArg()}), -1);
    EXPECT_EQ(t.p.settings.PKTSizeX1, 31);
    EXPECT_EQ(t.p.settings.AudioM, 33);
}

TEST_F(StartUp, NamesOnTheCommandLineForceTheHiddenLog) {
    writeSetup(kBaseSetup);
    ASSERT_EQ(start({setupArg(), "/N:LINE1,KRZ47R"}), -1);
    // The file says 0, so the 2 can come only from the names given with /N.
    EXPECT_EQ(t.p.settings.DataSave, 2);
    std::string log = t.logText();
    EXPECT_TRUE(log.starts_with("\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:0")) << log;
    // The stamp takes 24 characters, as in "Mon Jun 02 08:30:00 1997", and the line ends right
    // after it. The check above leaves the last digit of the seconds open.
    EXPECT_EQ(log.find('\n'), std::string("\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:").size() + 24);
    EXPECT_NE(log.find("\n\"Serial\",\"SpinUp (x1)\""), std::string::npos);
    EXPECT_TRUE(log.ends_with("\"Eject\", \n"));
}

TEST_F(StartUp, NamePrompts) {
    // DataSave now appears twice, 0 and then 1. The later line wins, otherwise no prompt would
    // come up.
    writeSetup(std::string(kBaseSetup) + "DataSave = 1\n");
    t.m.keys({Enter});    // ENTER on an empty field is not taken
    t.m.typeText("ST-1"); // "-" is not a letter or digit
    t.m.keys({Enter});
    // Ten characters fit: K takes the place of J, giving ABCDEFGHIK. Two backspaces leave ABCDEFGH
    // and the X makes ABCDEFGHX; a field that had grown to eleven would end as ABCDEFGHIX.
    t.m.typeText("ABCDEFGHIJK"); // the eleventh replaces the tenth
    t.m.keys({platform::key::Backspace, platform::key::Backspace});
    t.m.typeText("X");
    t.m.keys({Enter});
    ASSERT_EQ(start({setupArg()}), -1);
    EXPECT_EQ(t.p.station, "ST1");
    EXPECT_EQ(t.p.product, "ABCDEFGHX");
    EXPECT_TRUE(t.logText().starts_with("\"ST1\",\"ABCDEFGHX\",'Z47R DATA StartTime:"));
}

TEST_F(StartUp, PromptScreenBeforeTheMainScreen) {
    writeSetup(std::string(kBaseSetup) + "DataSave = 1\n");
    t.m.typeText("AB");
    // Running out of keys is the way to stop at the prompt: the exception leaves the screen as it
    // was after the B.
    EXPECT_THROW(start({setupArg()}), atp_test::KeysExhausted);
    EXPECT_EQ(t.m.cells(0, 0, 44), atp::kBanner);
    EXPECT_EQ(t.m.attr(0, 0), 15); // colour 120 shows as white
    EXPECT_EQ(t.m.cells(1, 2, 35), "Compare INQUIRY Vendor   : KRZ     ");
    EXPECT_EQ(t.m.cells(1, 4, 31), "                Revision : 1.0a");
    EXPECT_EQ(t.m.cells(1, 7, 25), "STATION NAME [AB        ]");
    EXPECT_TRUE(t.m.video.cursorVisible());
    // "STATION NAME [" takes columns 1 to 14, so A is in 15, B in 16 and the cursor waits in 17.
    EXPECT_EQ(t.m.video.cursorCol(), 17);
}

TEST_F(StartUp, MainLoopKeys) {
    writeSetup(kBaseSetup);
    ASSERT_EQ(start({setupArg(), "/C", "/N:L,P"}), -1);
    t.p.fixture.FixtureEnabled = false;
    // Drops the commands start-up sent, so the count below covers the main loop alone.
    t.m.bus.clearSeen();
    // The first Esc is answered with n and the loop goes on; the last one is confirmed with y and
    // ends it. Alt+E acts here because of /C, and switches SelectTest from 1 to 0.
    t.m.keys({Esc, 'n', 'i', platform::key::Insert, platform::key::Keypad0, platform::biosKeyForAlt('E'), Esc,
              'y'});
    EXPECT_EQ(atp::MainLoop(t.p), 0);
    // Opcode 0x1B is SCSI START STOP UNIT; the three expected match the keys i, Insert and keypad
    // 0.
    int ejects = 0;
    for (const auto& s : t.m.bus.seen())
        ejects += s.request.cdb[0] == 0x1B;
    EXPECT_EQ(ejects, 3);
    EXPECT_EQ(t.p.settings.SelectTest, 0);
    std::string log = t.logText();
    EXPECT_TRUE(log.ends_with("\"1/3 Seek CD (x4) Ave\",\"Max\",\"Full Seek CD-R (x1) Ave\",\"Max\","
                              "\"Full Seek CD-R (x2) Ave\",\"Max\",\"1/3 Seek CD-R (x1) Ave\",\"Max\","
                              "\"1/3 Seek CD-R (x2) Ave\",\"Max\",\"Eject\", \n"));
    // The blanks after the text matter: they show that the longer main prompt is gone from these
    // columns.
    EXPECT_EQ(t.m.row(24).substr(0, 43), "Exit Z47R PrePro Program.                  ");
    EXPECT_TRUE(t.m.video.cursorVisible());
}

TEST_F(StartUp, AltEWithoutChangeDisplayDoesNothing) {
    writeSetup(kBaseSetup);
    ASSERT_EQ(start({setupArg(), "/N:L,P"}), -1);
    // Taken before the keys, so that even one line added by Alt+E would show.
    const std::string log = t.logText();
    t.m.keys({platform::biosKeyForAlt('E'), Esc, 'y'});
    EXPECT_EQ(atp::MainLoop(t.p), 0);
    EXPECT_EQ(t.p.settings.SelectTest, 1);
    EXPECT_EQ(t.logText(), log);
}

} // namespace

namespace {

// Adds nothing to the fixture; TEST_F uses the class name as the suite name, so these tests get a
// suite of their own.
class HeldOutput : public StartUp {};

TEST_F(HeldOutput, MessagesAfterTheScreenIsTakenWaitForItsReturn) {
    writeSetup(kBaseSetup);
    t.p.stdoutIsScreen = true;
    // Without this device opening ASPI fails, which makes start-up end with 1 after it has taken
    // the screen.
    t.m.dos.removeDevice("SCSIMGR$");
    std::string out;
    EXPECT_EQ(start({setupArg()}, &out), 1);
    EXPECT_NE(out.find("       System Requirements\n"), std::string::npos); // before the screen: as it is
    EXPECT_EQ(out.find("ASPI Open Error"), std::string::npos);
    // Compared whole, so the order of the two messages and the lack of a newline at the end are
    // fixed as well.
    EXPECT_EQ(t.p.heldOutput, "\nSCSIMGR$ Open Error 0002ASPI Open Error !!");
}

TEST_F(HeldOutput, ASuccessfulStartUpDropsWhatTheMainScreenCovers) {
    writeSetup(kBaseSetup);
    t.p.stdoutIsScreen = true;
    std::string out;
    EXPECT_EQ(start({setupArg()}, &out), -1);
    // TextsAndTheMainScreen finds this line in the output when stdoutIsScreen is not set; here it
    // is neither printed nor kept for later.
    EXPECT_EQ(out.find("ASPI_ent"), std::string::npos);
    EXPECT_EQ(t.p.heldOutput, "");
}

} // namespace
