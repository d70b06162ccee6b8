/*
 * Checks StartUp's failure exits, its finished state and how ShutDown undoes it. The fixture's
 * fakes decide whether the ASPI manager opens and count the calls, which shows how far StartUp
 * came before it returned. Each failure returns 1 with no window left open, so nothing has to be
 * shut down after it.
 */
#include <gtest/gtest.h>

#include "tests/workbench_menu/xcdb_fixture.h"
#include "workbench/startup.h"

namespace xcdb::testing {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

class StartUpTest : public XcdbTest {};

TEST_F(StartUpTest, AspiManagerThatDoesNotOpenEndsWithStatusOne) {
    writeCommandFile(commandLines(3));
    aspiOpens = false;
    CaptureStdout();
    EXPECT_EQ(StartUp(*x), 1);
    EXPECT_EQ(GetCapturedStdout(), "ASPI Open Error !!");
    EXPECT_EQ(calls["OpenAspiManager"], 1);
    // The manager is opened before the buffer is allocated and before any window is drawn, so a
    // failure leaves neither behind.
    EXPECT_FALSE(x->DataBuffer);
    EXPECT_TRUE(x->console.windows.empty());
    EXPECT_EQ(at(1, 1).ch, ' '); // the screen untouched
}

TEST_F(StartUpTest, CamOpensNothing) {
    writeCommandFile(commandLines(3));
    // With this set, StartUp would fail if it asked for the manager, so a result of 0 shows that
    // CAM skips it.
    aspiOpens = false;
    x->interfaceKind = InterfaceKind::Cam;
    EXPECT_EQ(StartUp(*x), 0);
    EXPECT_EQ(calls["OpenAspiManager"], 0);
}

TEST_F(StartUpTest, CommandFileErrorsOnRow24) {
    struct {
        const char* what;
        bool write;
        int lines;
        const char* message;
    } cases[] = {
        {"missing", false, 0, "Error : Cannot open 'scsi.cmd'."},
        {"181 lines", true, 181, "Error : Illegal format 'scsi.cmd'."},
    };
    for (const auto& c : cases) {
        // Each case starts without a file, whatever ran before it.
        std::filesystem::remove("scsi.cmd");
        if (c.write) writeCommandFile(commandLines(c.lines));
        EXPECT_EQ(StartUp(*x), 1) << c.what;
        int length = int(std::strlen(c.message));
        EXPECT_EQ(rowText(24, 2, length), c.message) << c.what;
        EXPECT_EQ(at(2, 24).attr, 0x14) << c.what;
        EXPECT_TRUE(x->console.windows.empty()) << c.what;
        // The command file is read before the target scan, so a bad file means no scan.
        EXPECT_EQ(calls["TargetScreen"], 0) << c.what;
    }
}

TEST_F(StartUpTest, ReadyWithTheMainWindowAndABufferOfFFh) {
    writeCommandFile(commandLines(45));
    // Gives the cursor a shape first, so that finding it hidden is StartUp's doing.
    screen().setCursorShape(6, 7);
    ASSERT_EQ(StartUp(*x), 0);
    EXPECT_EQ(x->commandCount, 45);
    EXPECT_EQ(x->console.kind, ConsoleKind::Ibm);
    EXPECT_FALSE(screen().cursorVisible());
    ASSERT_EQ(x->console.windows.size(), 1u);

    // Frame 7 on 0, title on green from column 26.
    EXPECT_EQ(at(1, 1), (platform::Cell{0xC9, 0x07}));
    EXPECT_EQ(at(80, 1), (platform::Cell{0xBB, 0x07}));
    EXPECT_EQ(at(1, 25), (platform::Cell{0xC8, 0x07}));
    EXPECT_EQ(at(80, 25), (platform::Cell{0xBC, 0x07}));
    EXPECT_EQ(rowText(1, 26, 29), " SCSI Workbench version 2.04 ");
    EXPECT_EQ(at(26, 1).attr, 0x2F);
    // The key hint on the window's row 23: "F1" at column 70 in 14, ":HELP" at 72 in 15.
    EXPECT_EQ(rowText(24, 71, 7), "F1:HELP");
    EXPECT_EQ(at(71, 24).attr, 0x0E);
    EXPECT_EQ(at(73, 24).attr, 0x0F);

    EXPECT_EQ(calls["TargetScreen"], 1);
    ASSERT_TRUE(x->DataBuffer);
    // The fake scan puts 0x12 into byte 5 when it finds a buffer. Seeing FFh there too means the
    // fill comes after the scan; filling earlier would leave scan data behind.
    for (uint32_t i = 0; i < kDataBufferSize; ++i)
        ASSERT_EQ(x->DataBuffer[i], 0xFF) << i;
}

TEST_F(StartUpTest, ShutDownGivesTheScreenBack) {
    writeCommandFile(commandLines(1));
    ASSERT_EQ(StartUp(*x), 0);
    ShutDown(*x);
    EXPECT_TRUE(x->console.windows.empty());
    EXPECT_FALSE(x->DataBuffer);
    // peek counts from 0, unlike at(): cell 81 is column 1 of row 1, the second cell of the second
    // row.
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(screen().peek(i % 80, i / 80).ch, ' ') << i;
    // The high four bits are the background, which must be black; the text colour is left open.
    EXPECT_EQ(at(40, 12).attr & 0xF0, 0x00);
    EXPECT_EQ(screen().cursorShape(), 0x0708);
    EXPECT_EQ(screen().cursorCol(), 0);
    EXPECT_EQ(screen().cursorRow(), 0);
}

} // namespace
} // namespace xcdb::testing
