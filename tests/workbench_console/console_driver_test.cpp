/*
 * Checks how a console kind is chosen from the machine's answers, which code a frame set gives for
 * an index, and what the operation table does to text memory and keyboard. The kind and frame
 * tests call FindConsoleKind and FrameCode directly and need no screen. The others use the
 * fixture's console, which InitConsole has already cleared, and read the outcome back with at()
 * and rowText(). Those two count columns and rows from 1, while the screen's own cursor calls
 * count from 0.
 */
#include <gtest/gtest.h>

#include "tests/workbench_console/console_fixture.h"
#include "workbench/console/console_kind.h"
#include "workbench/console/console_ops.h"

namespace xcdb::testing {
namespace {

struct KindCase {
    const char* what;
    ConsoleProbe probe;
    ConsoleKind kind;
};

// Only biosWords[3] is filled here, so the case "all words 0" relies on ConsoleProbe starting the
// other words at zero.
ConsoleProbe Probe(bool bios, bool combination, uint16_t firstWord, bool bx1, int version, bool leadBytes) {
    ConsoleProbe p;
    p.videoBios = bios;
    p.displayCombination = combination;
    p.biosWords[3] = firstWord;
    p.displayServiceBx1 = bx1;
    p.systemVersion = version;
    p.leadByteTable = leadBytes;
    return p;
}

TEST(ConsoleKindTest, FoundFromWhatTheMachineAnswers) {
    // Neighbouring rows separate the rules. With 1Ah answered, a lead-byte table gives DoubleByte
    // under version 5 but Ibm under 3. Without 1Ah, a nonzero BIOS word lets BX decide, and BX 1
    // gives Ibm even though a lead-byte table is present. With the words at 0 the same BX 1 no
    // longer counts and the result is DoubleByte.
    const KindCase cases[] = {
        {"terminal", TerminalProbe(), ConsoleKind::Ibm},
        {"no video BIOS", Probe(false, true, 0, false, 5, true), ConsoleKind::TextMemory},
        {"VGA, single-byte DOS 5", Probe(true, true, 0, false, 5, false), ConsoleKind::Ibm},
        {"VGA, lead-byte table", Probe(true, true, 0, false, 5, true), ConsoleKind::DoubleByte},
        {"VGA, DOS 3 ignores lead bytes", Probe(true, true, 0, false, 3, true), ConsoleKind::Ibm},
        {"no 1Ah, BIOS word, BX 1", Probe(true, false, 0x1234, true, 5, true), ConsoleKind::Ibm},
        {"no 1Ah, BIOS word, BX not 1", Probe(true, false, 0x1234, false, 5, false), ConsoleKind::OwnDisplay},
        {"no 1Ah, all words 0", Probe(true, false, 0, true, 5, true), ConsoleKind::DoubleByte},
        {"acknowledged 1Ah ignores words", Probe(true, true, 0x1234, false, 5, false), ConsoleKind::Ibm},
    };
    for (const KindCase& c : cases)
        EXPECT_EQ(FindConsoleKind(c.probe), c.kind) << c.what;
}

TEST(FrameCodeTest, SetsHoldTheirCodes) {
    const uint8_t set1[16] = {0xC9, 0xBB, 0xCD, 0xCD, 0xBA, 0xBA, 0xCE, 0xCC,
                              0xB9, 0xCB, 0xCA, 0xC8, 0xBC, 0x1A, 0x1B, 0x20};
    // Comparing all sixteen indices catches exchanged entries, except where two hold the same
    // code, as indices 2 and 3 do with 0xCD.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(FrameCode(1, i), set1[i]) << i;
    EXPECT_EQ(FrameCode(0, frame::TopLeft), 0x01);
    EXPECT_EQ(FrameCode(0, frame::BottomRight), 0x04);
    EXPECT_EQ(FrameCode(2, frame::TopLeft), 0x15);
    EXPECT_EQ(FrameCode(2, frame::BottomLeft), 0x18);
    EXPECT_EQ(FrameCode(frame::kSetB, frame::Top), 0x95);
    EXPECT_EQ(FrameCode(frame::kSetB, frame::Blank), 0x00);
    // Index 16 is one past the last entry and must give the blank of set 1, not a read beyond the
    // table.
    EXPECT_EQ(FrameCode(1, 16), 0x20);
}

class ConsoleDriverTest : public ConsoleTest {};

TEST_F(ConsoleDriverTest, TerminalIsKindOneWithEveryOperation) {
    EXPECT_EQ(console.kind, ConsoleKind::Ibm);
    const ConsoleOps& ops = console.ops;
    // The array has the size of the whole table, and elements without an initialiser are false. A
    // slot added to kConsoleOpsSlots but not listed here therefore fails the loop below.
    const bool filled[kConsoleOpsSlots] = {
        bool(ops.GetMode),          bool(ops.SetMode),          bool(ops.WriteString),
        bool(ops.WriteRepeated),    bool(ops.WriteCell),        bool(ops.ReadCell),
        bool(ops.WriteBlock),       bool(ops.ReadBlock),        bool(ops.FrameChar),
        bool(ops.DrawBox),          bool(ops.ClearBlock),       bool(ops.ClearScreen),
        bool(ops.WriteDot),         bool(ops.ReadDot),          bool(ops.WriteDots),
        bool(ops.ReadDots),         bool(ops.DrawLine),         bool(ops.DrawRectangle),
        bool(ops.FillRectangle),    bool(ops.ConsoleCursorOff), bool(ops.CursorAt),
        bool(ops.SetCursorShape),   bool(ops.SetCursorPos),     bool(ops.GetCursor),
        bool(ops.ConsoleReadKey),   bool(ops.KeyIfReady),       bool(ops.ShiftState),
        bool(ops.ConsoleFlushKeys),
    };
    for (int slot = 0; slot < kConsoleOpsSlots; ++slot)
        EXPECT_TRUE(filled[slot]) << "slot " << slot;
}

TEST_F(ConsoleDriverTest, InitConsoleClearsTheScreenAndKeepsTheCursor) {
    // The fixture's constructor has already run InitConsole once, so the screen is dirtied first
    // to make the second call's clearing visible.
    fillPattern();
    screen.setCursorShape(0x20, 0x00);
    screen.setCursorPos(10, 4);
    InitConsole(console);
    EXPECT_EQ(at(1, 1), (platform::Cell{' ', 0x07}));
    EXPECT_EQ(at(80, 25), (platform::Cell{' ', 0x07}));
    EXPECT_EQ(screen.cursorShape(), 0x2000);
    EXPECT_EQ(screen.cursorCol(), 10);
    EXPECT_EQ(screen.cursorRow(), 4);
}

TEST_F(ConsoleDriverTest, WriteCellAndReadCellRoundTrip) {
    const struct {
        int col, row;
        uint8_t ch, attr;
    } cells[] = {{1, 1, 'A', 0x07},
                 {80, 1, 0xC9, 0x1F},
                 {1, 25, 0x00, 0x00},
                 {80, 25, 0xFF, 0xFF},
                 {40, 13, 'x', 0x8C}};
    for (const auto& c : cells) {
        console.ops.WriteCell(c.col, c.row, c.ch, c.attr, 1);
        uint8_t ch = 0, attr = 0;
        console.ops.ReadCell(c.col, c.row, ch, attr);
        EXPECT_EQ(ch, c.ch) << c.col << "," << c.row;
        EXPECT_EQ(attr, c.attr) << c.col << "," << c.row;
    }
    // A count of 3 fills columns 10 to 12. Reading five cells from column 9 also shows that both
    // neighbours stayed blank.
    console.ops.WriteCell(10, 5, '*', 0x4E, 3);
    EXPECT_EQ(rowText(5, 9, 5), " *** ");
    EXPECT_EQ(at(12, 5).attr, 0x4E);
}

TEST_F(ConsoleDriverTest, FrameCharUsesTheKindsSetOnlyInModeThree) {
    console.ops = MakeConsoleOpsSetA(screen, keyboard, ConsoleKind::DoubleByte);
    console.ops.FrameChar(5, 5, frame::TopLeft, 0x07);
    EXPECT_EQ(at(5, 5).ch, 0x01);
    // The table is not rebuilt after the mode change, yet the same call now gives the code of set
    // 1. FrameChar must therefore look at the mode when it is called, not when the table is made.
    screen.setMode(7);
    console.ops.FrameChar(5, 5, frame::TopLeft, 0x07);
    EXPECT_EQ(at(5, 5).ch, 0xC9);

    console.ops = MakeConsoleOpsSetA(screen, keyboard, ConsoleKind::OwnDisplay);
    screen.setMode(3);
    console.ops.FrameChar(6, 6, frame::Right, 0x1E);
    EXPECT_EQ(at(6, 6), (platform::Cell{0x14, 0x1E}));
}

TEST_F(ConsoleDriverTest, BoxesBlocksAndKeys) {
    console.ops.DrawBox(2, 2, 5, 4, 0x07);
    EXPECT_EQ(rowText(2, 2, 4), "\xC9\xCD\xCD\xBB");
    EXPECT_EQ(rowText(3, 2, 4), "\xBA  \xBA");
    EXPECT_EQ(rowText(4, 2, 4), "\xC8\xCD\xCD\xBC");
    // With top equal to bottom the box shrinks to one horizontal edge, without corners.
    console.ops.DrawBox(10, 10, 13, 10, 0x07);
    EXPECT_EQ(rowText(10, 10, 4), "\xCD\xCD\xCD\xCD");

    // Two columns by two rows, with a character and an attribute byte for each cell.
    uint8_t cells[2 * 2 * 2];
    console.ops.ReadBlock(2, 2, 3, 3, cells);
    // The last argument is the background: 1 in the high half over foreground 7 gives 0x17.
    console.ops.ClearBlock(2, 2, 3, 3, 1);
    EXPECT_EQ(at(2, 2), (platform::Cell{' ', 0x17}));
    console.ops.WriteBlock(2, 2, 3, 3, cells);
    EXPECT_EQ(rowText(2, 2, 2), "\xC9\xCD");

    // Pushed straight into the keyboard, so both keys are already waiting; KeyIfReady does not
    // wait and returns 0 when nothing is there.
    keyboard.push(platform::key::Up);
    keyboard.push(platform::biosKeyForChar('a'));
    EXPECT_EQ(console.ops.ConsoleReadKey(), 0x8048);
    EXPECT_EQ(console.ops.KeyIfReady(), 'a');
    EXPECT_EQ(console.ops.KeyIfReady(), 0);
}

} // namespace
} // namespace xcdb::testing
