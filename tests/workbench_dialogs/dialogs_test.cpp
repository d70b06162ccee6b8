// The " Execute " window, its five dialogs, the flows that start a command and their result windows.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/keyboard/keyboard.h"
#include "tests/workbench_transport/workbench_fixture.h"
#include "workbench/dialogs/dialogs.h"
#include "workbench/dialogs/execute_window.h"
#include "workbench/transport/transport.h"

namespace xcdb::test {
namespace {

namespace k = platform::key;
using platform::TestBus;

constexpr uint16_t kCtrlS = 0x1F13, kCtrlD = 0x2004;

// The Execute window (columns 1-80, rows 3-12): window row r is screen row 3 + r, window column c
// is screen column 1 + c.
std::string field(const Snapshot& s, int windowRow, int windowColumn, size_t length) {
    // Snapshot rows are asked for from 1, but the string counts from 0, so window column c, which
    // is screen column 1 + c, sits at index c.
    return s.row(3 + windowRow).substr(size_t(windowColumn), length);
}
uint16_t key(char c) {
    return platform::biosKeyForChar(c);
}

// The window is opened once in SetUp and the dialogs are called on it one by one. In the tests
// below, waits() holds a snapshot for each key wait, taken before that key is handled, and it goes
// on growing over several dialogs in one test.
class DialogTest : public WorkbenchTest {
  protected:
    void SetUp() override {
        start();
        // The entry asks for 24h bytes with direction 0, which is data in.
        useCommand(0, "Inquiry", {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, 0x24, 0);
        OpenExecuteWindow(x());
    }
};

TEST_F(DialogTest, ExecuteWindowFields) {
    x().currentTarget = 6;
    x().currentEntry().errorStop = 0;
    // The fields are painted only on request, so this call must follow the changes to target and
    // error stop.
    ShowExecuteFields(x());
    const Snapshot s = screen();
    // Labels are padded so that the values start at window column 13, screen column 14. Data size
    // has five hex digits and count five decimal ones, both with leading zeros.
    EXPECT_EQ(field(s, 1, 2, 12), " Target ID 6");
    EXPECT_EQ(field(s, 2, 2, 20), "      Name Inquiry  ");
    EXPECT_EQ(field(s, 3, 2, 13), "CDB Length 06");
    EXPECT_EQ(field(s, 4, 2, 29), "       CDB 12 00 00 00 24 00 ");
    EXPECT_EQ(field(s, 5, 2, 19), " Direction Data In ");
    EXPECT_EQ(field(s, 6, 2, 18), " DATA Size 00024 h");
    EXPECT_EQ(field(s, 7, 2, 16), "     Count 00001");
    EXPECT_EQ(field(s, 8, 2, 14), "Error Stop OFF");
    EXPECT_EQ(s.attr(3, 4), 0x0F) << "labels white";
    EXPECT_EQ(s.attr(14, 4), 0x07) << "values grey";
    EXPECT_FALSE(platform().screen().cursorVisible());
}

TEST_F(DialogTest, HexBytesMoveOverBlanksAndTakeDigits) {
    uint8_t* cdb = x().currentEntry().cdbBytes;
    // Left at the first digit stays; Right jumps over the blank; a typed digit moves on like Right.
    answer({k::Left, k::Right, k::Right, key('a'), key('B'), kCtrlS, kCtrlS, kCtrlS, key('7'), kCtrlD});
    // Eight moves reach the last digit; the other twelve must have no effect, so that f lands
    // there and gives 0F.
    for (int i = 0; i < 20; ++i)
        answer({k::Right});
    answer({key('f'), k::Enter});
    EXPECT_EQ(EditHexBytes(x(), cdb, 6), DialogResult::Accepted);
    // The first snapshot shows the field before a key was handled; window row 4 is screen row 7.
    const auto& w = waits();
    EXPECT_EQ(w[0].row(7).substr(13, 17), "12 00 00 00 24 00");
    EXPECT_EQ(w[0].attr(14, 7), 0x70) << "the field in black on grey";
    const uint8_t expected[6] = {0x17, 0xAB, 0x00, 0x00, 0x24, 0x0F};
    EXPECT_EQ(0, std::memcmp(cdb, expected, 6));

    answer({key('9'), key('9'), k::Esc});
    EXPECT_EQ(EditHexBytes(x(), cdb, 6), DialogResult::Cancelled);
    EXPECT_EQ(0, std::memcmp(cdb, expected, 6)) << "Esc leaves the bytes";

    // F1 opens the help, the first Enter closes it and the second accepts the field. The wait
    // before the last one is therefore the one with the help on the screen.
    answer({k::F1, k::Enter, k::Enter});
    EditHexBytes(x(), cdb, 6);
    EXPECT_TRUE(waits()[waits().size() - 2].contains("   Esc:Cancel"));
}

TEST_F(DialogTest, HexBytesCursorStaysInsideTheAddress) {
    uint8_t address[4] = {0x00, 0x80, 0x00, 0x00};
    // Twelve keys give twelve waits, and the expected column at index i is where the cursor stands
    // before key i takes effect. Seven Rights reach the last digit at 24, two more stay there, and
    // Left steps back to 23.
    answer({k::Left, k::Right, k::Right, k::Right, k::Right, k::Right, k::Right, k::Right, k::Right, k::Right,
            k::Left, k::Enter});
    EditHexBytes(x(), address, 4);
    // Window columns 13-23 are screen columns 14-24; the blanks at 16, 19 and 22 are skipped.
    const int expected[] = {14, 14, 15, 17, 18, 20, 21, 23, 24, 24, 24, 23};
    // Must stop the test on a mismatch, because the loop uses the number of waits to index
    // expected.
    ASSERT_EQ(waits().size(), std::size(expected));
    for (size_t i = 0; i < waits().size(); ++i) {
        EXPECT_EQ(waits()[i].cursorCol, expected[i]) << i;
        EXPECT_EQ(waits()[i].cursorRow, 7) << i;
        EXPECT_TRUE(waits()[i].cursorVisible) << i;
    }
}

// Unlike the hex field, this dialog writes the choice into the entry at the key press, so Esc
// reports a cancel but does not bring the old direction back.
TEST_F(DialogTest, DirectionSetsAtOnceAndEscKeepsIt) {
    CommandEntry& e = x().currentEntry();
    answer({key('O'), k::Esc});
    EXPECT_EQ(EditDirection(x()), DialogResult::Cancelled);
    EXPECT_NE(e.direction, 0) << "O then Esc leaves Data Out";
    EXPECT_EQ(waits()[1].row(8).substr(13, 3), "Out");
    // Only the letter to press is highlighted: O at column 14 in black on grey, the u after it in
    // plain grey.
    EXPECT_EQ(waits()[1].attr(14, 8), 0x70);
    EXPECT_EQ(waits()[1].attr(15, 8), 0x07);
    // Waits 0 and 1 belong to the first dialog. Wait 3 follows the i and wait 4 has the help open.
    answer({key('i'), k::F1, k::Enter, k::Enter});
    EXPECT_EQ(EditDirection(x()), DialogResult::Accepted);
    EXPECT_EQ(e.direction, 0);
    EXPECT_TRUE(waits()[4].contains("   I:Data in    O:Data out   Esc:Cancel"));
    EXPECT_EQ(waits()[3].row(8).substr(13, 10), "In        ") << "the row was cleared first";
}

TEST_F(DialogTest, DataSizeDigitsAndLimit) {
    CommandEntry& e = x().currentEntry();
    struct Case {
        std::string keys;
        uint32_t expected;
    } cases[] = {{"FFFFF", 0x20000}, {"00000", 0}, {"1ffff", 0x1FFFF}, {"20001", 0x20000}, {"0a0", 0xA024}};
    for (const Case& c : cases) {
        // Set again for each case, because the field starts from the present size and short input
        // keeps its last digits.
        e.dataSize = 0x24;
        answerText(c.keys);
        answer({k::Enter});
        EXPECT_EQ(EditDataSize(x()), DialogResult::Accepted) << c.keys;
        EXPECT_EQ(e.dataSize, c.expected) << c.keys;
    }
    // Typing past the fifth digit stays on it; Backspace moves left; Esc changes nothing.
    e.dataSize = 0;
    // The 6 replaces the 5 and gives 12346; Backspace goes to the fourth digit without deleting,
    // and 9 makes it 12396.
    answer({key('1'), key('2'), key('3'), key('4'), key('5'), key('6'), k::Backspace, key('9'), k::Enter});
    EditDataSize(x());
    EXPECT_EQ(e.dataSize, 0x12396u);
    e.dataSize = 0x100;
    answer({key('F'), k::Esc});
    EXPECT_EQ(EditDataSize(x()), DialogResult::Cancelled);
    EXPECT_EQ(e.dataSize, 0x100u);
    answer({k::F1, k::Enter, k::Enter});
    EditDataSize(x());
    EXPECT_TRUE(waits()[waits().size() - 2].contains("   Data Size is Hex value from 0h to 20000h."));
    EXPECT_EQ(field(waits().back(), 6, 13, 7), "00100 h");
}

// A count out of range is refused, not lowered to the limit as the data size is, and the old 7
// stays. In 0012a3 the a is not a decimal digit and is skipped, which leaves 00123.
TEST_F(DialogTest, CountFromOneTo32768) {
    struct Case {
        const char* keys;
        DialogResult result;
        uint16_t count;
    } cases[] = {{"00000", DialogResult::Cancelled, 7},    {"40000", DialogResult::Cancelled, 7},
                 {"32768", DialogResult::Accepted, 32768}, {"32769", DialogResult::Cancelled, 7},
                 {"00001", DialogResult::Accepted, 1},     {"0012a3", DialogResult::Accepted, 123}};
    for (const Case& c : cases) {
        x().remainingCount = 7;
        answerText(c.keys);
        answer({k::Enter});
        EXPECT_EQ(EditCount(x()), c.result) << c.keys;
        EXPECT_EQ(x().remainingCount, c.count) << c.keys;
    }
    // One more than a signed 16-bit number can hold, so this fails if the count is ever shown as
    // signed.
    x().remainingCount = 32768;
    ShowExecuteFields(x());
    EXPECT_EQ(field(screen(), 7, 13, 5), "32768");
    answer({k::F1, k::Enter, k::Esc});
    EXPECT_EQ(EditCount(x()), DialogResult::Cancelled);
    EXPECT_TRUE(waits()[waits().size() - 2].contains("   Count is decimal number from 1 to 32767."));
}

TEST_F(DialogTest, ErrorStopOnAndOff) {
    CommandEntry& e = x().currentEntry();
    e.errorStop = 1;
    // Small f is accepted like F and takes effect at once; the blank after ON lets it cover all
    // three letters of OFF.
    answer({key('f'), k::Enter});
    EXPECT_EQ(EditErrorStop(x()), DialogResult::Accepted);
    EXPECT_EQ(e.errorStop, 0);
    EXPECT_EQ(waits()[0].row(11).substr(13, 3), "ON ");
    EXPECT_EQ(waits()[0].attr(15, 11), 0x70) << "N highlighted";
    EXPECT_EQ(waits()[1].row(11).substr(13, 3), "OFF");
    // As with the direction, Esc cancels the dialog but the value chosen before it stays.
    answer({key('N'), k::Esc});
    EXPECT_EQ(EditErrorStop(x()), DialogResult::Cancelled);
    EXPECT_EQ(e.errorStop, 1);
    answer({k::F1, k::Enter, k::Enter});
    EditErrorStop(x());
    EXPECT_TRUE(waits()[waits().size() - 2].contains("   N:ON   F:OFF   Esc:Cancel"));
    // The main window and the Execute window remain, so the help is closed. The error stop row is
    // the last one inside the frame, where writing too far would scroll the window and push Target
    // ID off the top.
    EXPECT_EQ(x().console.windows.size(), 2u) << "the scroll of the last row would show here";
    EXPECT_EQ(field(screen(), 1, 2, 10), " Target ID") << "the window did not scroll";
}

// Starts without the Execute window: the flows open their own and must close it, so the tests
// expect one window at the end.
class FlowTest : public WorkbenchTest {};

TEST_F(FlowTest, DialogsThenRunShowsTheResultData) {
    start();
    x().currentTarget = 6;
    useCommand(0, "Inquiry", {0x12, 0x00, 0x00, 0x00, 0x24, 0x00}, 0x24, 0);
    // CDB, direction, data size, count 2, error stop; then the result window.
    answer({k::Enter, k::Enter, k::Enter, key('0'), key('0'), key('0'), key('0'), key('2'), k::Enter,
            k::Enter, k::Enter});
    ExecuteWithDialogs(x());
    // One key was left for closing the result, so two executions must still show a single result
    // window.
    EXPECT_EQ(answersLeft(), 0u);
    const Snapshot& result = waits().back();
    // " Result Data ": columns 2-79, rows 11-23; dump lines from column 3, row 12.
    EXPECT_EQ(result.row(12).substr(2, 14), "0000000000 05 ");
    // Ten address digits and a blank take 11 columns and each byte takes 3, so byte 8 starts at 11
    // + 24 = 35.
    EXPECT_EQ(result.row(12).substr(2 + 35, 24), "54 41 56 4F 20 20 20 20 ") << "TAVO at bytes 8-15";
    EXPECT_EQ(result.row(12).substr(2 + 60, 16).substr(8), "TAVO    ");
    EXPECT_TRUE(result.row(13).find("CD-R KRZ47R") != std::string::npos);
    // The sixth line, at 5 * 10h, lies beyond the 24h bytes requested, so the dump does not end
    // with the data size.
    EXPECT_EQ(result.row(17).substr(2, 11), "0000000050 ");
    EXPECT_EQ(result.row(22).substr(33, 13), "Hit Any Key !");
    EXPECT_EQ(x().remainingCount, 0);
    EXPECT_EQ(x().console.windows.size(), 1u);
}

TEST_F(FlowTest, CancelledDialogSendsNothing) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 0);
    x().currentTarget = 0;
    CommandEntry& e = useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
    // The CDB is accepted, O sets the direction and Esc leaves the flow. Nothing may be sent, yet
    // the changed direction stays in the entry.
    answer({k::Enter, key('O'), k::Esc});
    ExecuteWithDialogs(x());
    EXPECT_TRUE(bus.seen().empty());
    EXPECT_NE(e.direction, 0);
    // No key is queued for the error stop dialog, since a count of 0 must end the flow before it.
    answer({k::Enter, k::Enter, k::Enter, key('0'), key('0'), key('0'), key('0'), key('0'), k::Enter});
    ExecuteWithDialogs(x());
    EXPECT_TRUE(bus.seen().empty()) << "count 0 abandons the execution";
    EXPECT_EQ(x().console.windows.size(), 1u);
}

TEST_F(FlowTest, ExecuteNowSendsOnceAndShowsTheSmallWindow) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 0);
    x().currentTarget = 0;
    useCommand(0, "Write Buffer", {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 0x10, 0}, 0x10, 1);
    // A leftover count that ExecuteNow must replace with 1; otherwise the bus would see nine
    // commands.
    x().remainingCount = 9;
    answer({k::Enter});
    ExecuteNow(x());
    EXPECT_EQ(bus.seen().size(), 1u) << "the count always starts at 1";
    ASSERT_EQ(waits().size(), 1u);
    // Columns 30-49, rows 5-7: "Hit Any Key !" at window column 3 of its one text row.
    EXPECT_EQ(waits()[0].row(6).substr(32, 13), "Hit Any Key !");
    EXPECT_EQ(waits()[0].attr(33, 6), 0x0C);

    // A failed command shows its error window and no result window.
    bus.removeTarget(0, 0);
    answer({k::Enter});
    ExecuteNow(x());
    ASSERT_EQ(waits().size(), 2u);
    EXPECT_TRUE(waits()[1].contains(" Selection Error "));
    EXPECT_EQ(answersLeft(), 0u);
}

// Host status 12h counts as success; when nothing moved at all in the direction the command was
// sent with, the result window says that its direction may be the wrong one. A short read or a
// Data Out that was taken is the usual over-run or under-run and says nothing.
TEST_F(FlowTest, ResultWindowHintsAtAWrongDirection) {
    struct Case {
        const char* what;
        uint16_t direction;
        uint8_t hostStatus;
        size_t replyBytes;
        bool hint;
    };
    const Case cases[] = {
        {"Data In, nothing came", kDataIn, 0x12, 0, true},
        {"Data In, short", kDataIn, 0x12, 4, false},
        {"Data In, all of it", kDataIn, 0x00, 16, false},
        {"Data Out, nothing taken", kDataOut, 0x12, 0, true},
        {"Data Out, taken", kDataOut, 0x00, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        TestBus& bus = useTestBus();
        TestBus::Reply reply;
        reply.hostStatus = c.hostStatus;
        reply.data.assign(c.replyBytes, 0x41);
        bus.addTarget(0, 0, reply);
        x().currentTarget = 0;
        // A vendor opcode: only the command file knows its direction.
        useCommand(0, "Vendor", {0xC9, 0, 0, 0, 0x10, 0}, 0x10, c.direction);
        answer({k::Enter});
        ExecuteNow(x());
        ASSERT_EQ(waits().size(), 1u);
        const Snapshot& s = waits()[0];
        if (c.direction == kDataIn) {
            EXPECT_TRUE(s.contains(" Result Data "));
            EXPECT_EQ(s.row(22).substr(2, 62) == "Nothing moved in (host status 12h): the direction may be wrong",
                      c.hint)
                << s.row(22);
            EXPECT_NE(s.row(22).find("Hit Any Key !"), std::string::npos);
        } else {
            EXPECT_EQ(s.contains("Nothing moved out (host status 12h): the direction may be wrong"), c.hint);
            EXPECT_TRUE(s.contains("Hit Any Key !"));
        }
    }
}

TEST_F(FlowTest, MemoryMapWithAddressEntryShowsTheFlashImage) {
    start();
    x().currentTarget = 6;
    // The drive's power-on unit attentions go first, as the target scan's REQUEST SENSE takes them.
    const uint8_t tur[6] = {0, 0, 0, 0, 0, 0};
    // Stops at the first TEST UNIT READY that returns 0, after four tries at most.
    for (int i = 0; i < 4 && ExecuteCdb(x(), 6, tur, 6, x().DataBuffer.get(), 0, kDataIn) != 0; ++i) {
    }
    useCommand(0, "Memory Map", {}, 0, 0);
    // The first Enter accepts the address as offered and the second closes the map.
    answer({k::Enter, k::Enter});
    MapMemoryAtAddress(x());
    ASSERT_EQ(waits().size(), 2u);
    EXPECT_EQ(field(waits()[0], 4, 2, 22), "   memQ88  00 80 00 00");
    const Snapshot& map = waits()[1];
    // " Mapping Memory ": columns 2-79, rows 7-25; 16 dump lines from row 8.
    EXPECT_TRUE(map.contains(" Mapping Memory "));
    // Sixteen lines of sixteen bytes cover the 256 addresses. The dump counts from 0, not from the
    // address on the drive, so the last line reads F0h.
    EXPECT_EQ(map.row(8).substr(2, 11), "0000000000 ");
    EXPECT_EQ(map.row(23).substr(2, 11), "00000000F0 ");
    EXPECT_EQ(map.row(24).substr(33, 13), "Hit Any Key !");
    // The same bytes as one memory read of the drive at 00800000h (reply data from byte 11).
    uint8_t reply[128];
    const uint8_t read[12] = {0xD7, 0x06, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0, 0, 0, 0};
    ASSERT_EQ(ExecuteCdb(x(), 6, read, 12, reply, 128, kDataIn), 0);
    // Of the 128 bytes of the reply, 11 come before the data, which leaves 117 to compare.
    EXPECT_EQ(0, std::memcmp(x().DataBuffer.get(), reply + 11, 117));
    // The address in the command has been counted up from 00800000h to 00800100h, one step for
    // each byte read.
    EXPECT_EQ(0, std::memcmp(x().map.MapCdb + 4, "\x00\x80\x01\x00", 4)) << "256 addresses on";
}

TEST_F(FlowTest, MemoryMapOfAnEntryReadsFromItsFirstFourBytes) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 6);
    // One reply for each address, with its only meaningful byte at offset 11. The values fall
    // while the index rises, so a byte from the wrong reply or offset does not match.
    for (int i = 0; i < 256; ++i) {
        TestBus::Reply r;
        r.data.assign(128, 0);
        r.data[11] = uint8_t(255 - i);
        bus.queueReply(0, 6, r);
    }
    x().currentTarget = 6;
    useCommand(0, "Map 801000", {0x00, 0x80, 0x10, 0x00}, 0x80, 0);
    answer({k::Enter});
    ExecuteNow(x());
    const auto seen = bus.seen();
    ASSERT_EQ(seen.size(), 256u);
    for (int i = 0; i < 256; ++i) {
        const auto& cdb = seen[size_t(i)].request.cdb;
        ASSERT_EQ(seen[size_t(i)].request.cdbLength, 12);
        EXPECT_EQ(cdb[0], 0xD7);
        EXPECT_EQ(cdb[1], 0x06);
        EXPECT_EQ(cdb[2], 0xFF);
        // The address goes into bytes 4 to 7 with the highest byte first and must rise by exactly
        // one per command, starting at the 00801000h held in the entry.
        const uint32_t address =
            uint32_t(cdb[4]) << 24 | uint32_t(cdb[5]) << 16 | uint32_t(cdb[6]) << 8 | cdb[7];
        EXPECT_EQ(address, 0x00801000u + uint32_t(i));
        // Each command adds one byte to the map: reply 3, for instance, puts 252 into
        // DataBuffer[3].
        EXPECT_EQ(x().DataBuffer[size_t(i)], uint8_t(255 - i));
    }
    // The address comes from the entry, so only the map itself waits for a key.
    ASSERT_EQ(waits().size(), 1u);
    EXPECT_TRUE(waits()[0].contains(" Mapping Memory "));
}

TEST_F(FlowTest, MemoryMapBelowTwelveBytesKeepsTheSizeAndReadsNothingOutside) {
    start();
    TestBus& bus = useTestBus();
    TestBus::Reply r;
    // Four bytes never reach offset 11, where the map byte is taken from. The map must then hold
    // 0, and no 0x55 may show up in it.
    r.data.assign(4, 0x55);
    bus.addTarget(0, 6, r);
    x().currentTarget = 6;
    useCommand(0, "Map short", {0x00, 0x80, 0x00, 0x00}, 4, 0);
    answer({k::Enter});
    ExecuteNow(x());
    const auto seen = bus.seen();
    ASSERT_EQ(seen.size(), 256u);
    // The entry's size of 4 is passed on as it is, not raised to a length that would contain the
    // map byte.
    EXPECT_EQ(seen[0].request.length, 4u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(x().DataBuffer[size_t(i)], 0x00) << i;
}

TEST_F(FlowTest, FailedMemoryMapShowsNothing) {
    start();
    // The bus has no target, so the first read fails and the map window must not open.
    useTestBus();
    x().currentTarget = 6;
    useCommand(0, "Memory Map", {}, 0, 0);
    answer({k::Enter});
    MapMemoryAtAddress(x());
    EXPECT_EQ(waits().size(), 1u) << "only the address entry waited";
    EXPECT_EQ(x().lastResult, 0xFF00);
    // Esc at the address entry ends the flow, and its Execute window must be closed on this path
    // too.
    answer({k::Esc});
    MapMemoryAtAddress(x());
    EXPECT_EQ(x().console.windows.size(), 1u);
}

} // namespace
} // namespace xcdb::test
