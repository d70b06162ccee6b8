// The " Data " editor: drawing, moves, paging, scrolling, digit editing and the F2-F4 buffer keys.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/keyboard/keyboard.h"
#include "tests/workbench_transport/workbench_fixture.h"
#include "workbench/editor/editor.h"

namespace xcdb::test {
namespace {

namespace fs = std::filesystem;
namespace k = platform::key;

// BIOS key codes: the scan code in the high byte and the control character in the low one. Ctrl-E
// is scan code 12h with character 05h.
constexpr uint16_t kCtrlE = 0x1205, kCtrlX = 0x2D18, kCtrlR = 0x1312, kCtrlW = 0x1117, kCtrlZ = 0x2C1A;

// The editor window is columns 1-80, rows 3-20: editor row r is screen row 3 + r; a window column c
// is screen column 1 + c.
std::string offsetOnRow(const Snapshot& s, int row) {
    // Index 2 is window column 2, where the ten offset digits begin. Editor rows 1 to 16 hold the
    // data; row 17 is the bottom frame.
    return s.row(3 + row).substr(2, 10);
}
// The 76 characters match a whole DumpLine(). Byte k has its digits at index 11 + 3k and its
// character at 60 + k.
std::string editorLine(const Snapshot& s, int row) {
    return s.row(3 + row).substr(2, 76);
}
// The cursor as (window column, editor row).
std::pair<int, int> cursorOf(const Snapshot& s) {
    // The high digit of byte k is at window column 13 + 3k and the low digit one further. The
    // cursor therefore ranges from column 13 (byte 0, high) to 59 (byte 15, low).
    return {s.cursorCol - 1, s.cursorRow - 3};
}

class DataEditorTest : public WorkbenchTest {
  protected:
    void SetUp() override {
        start();
        uint8_t* d = x().DataBuffer.get();
        for (uint32_t i = 0; i < kDataBufferSize; ++i)
            d[i] = uint8_t(i / 16); // one value a line
    }
    // Adds the Esc that ends the editor, so a test lists just the keys before it. Answers queued
    // earlier are used first, which is why edit({}) can finish a longer script. A key left over
    // means that the editor waited less often than expected.
    void edit(std::initializer_list<uint16_t> keys) {
        answer(keys);
        answer({k::Esc});
        DataEditor(x(), x().DataBuffer.get(), kDataBufferSize);
        EXPECT_EQ(answersLeft(), 0u);
    }
    // A screen is kept at each wait, before the key is handled, so waits()[i] shows the effect of
    // the first i keys. The last one is the screen on which Esc was pressed.
    const Snapshot& last() const { return waits().back(); }
    // Runs a scene from the working folder, where the file names typed into the prompt live.
    struct InFolder {
        // `before` is set in the initialiser, ahead of the change of folder in the body; the other
        // way round the old folder would be lost.
        explicit InFolder(const fs::path& folder) : before(fs::current_path()) { fs::current_path(folder); }
        // Also runs when an ASSERT leaves the test early. The working folder belongs to the whole
        // process, so later tests would otherwise inherit it.
        ~InFolder() { fs::current_path(before); }
        fs::path before;
    };
};

TEST_F(DataEditorTest, OpensAtTheTopWithTheCursorHome) {
    edit({});
    const Snapshot& s = last();
    EXPECT_TRUE(s.contains(" Data "));
    EXPECT_EQ(editorLine(s, 1), DumpLine(x().DataBuffer.get(), 0));
    EXPECT_EQ(offsetOnRow(s, 16), "00000000F0");
    // Column 3 on row 4 is the first offset digit of the top line, and column 14 the first digit
    // of byte 0.
    EXPECT_EQ(s.attr(3, 4), 0x0F) << "offset white";
    EXPECT_EQ(s.attr(14, 4), 0x07) << "bytes grey";
    EXPECT_EQ(cursorOf(s), std::make_pair(13, 1));
    EXPECT_TRUE(s.cursorVisible);
    EXPECT_EQ(x().console.windows.size(), 1u);
    EXPECT_FALSE(platform().screen().cursorVisible()) << "hidden after Esc";
}

// Each key here moves up or back, by a digit, a row or a page. With the cursor home at offset 0
// none may change the view or the cursor.
TEST_F(DataEditorTest, NothingMovesAboveTheTop) {
    edit({k::Up, k::Left, k::PgUp, kCtrlR, k::CtrlPgUp, kCtrlW, kCtrlE});
    for (const Snapshot& s : waits()) {
        EXPECT_EQ(offsetOnRow(s, 1), "0000000000");
        EXPECT_EQ(cursorOf(s), std::make_pair(13, 1));
    }
}

TEST_F(DataEditorTest, CursorMovesDigitByDigitAndRowByRow) {
    edit({k::Right, k::Right, k::Right, k::Left, k::Left, k::Left, k::Down, k::Backspace, kCtrlX, k::Up});
    // One entry for the opening screen and one for each of the ten keys. Right goes from 14 to 16,
    // over the blank between two bytes. Backspace moves like Left: from column 13 of row 2 it
    // lands on the last digit of row 1.
    const std::pair<int, int> expected[] = {{13, 1}, {14, 1}, {16, 1}, {17, 1}, {16, 1}, {14, 1},
                                            {13, 1}, {13, 2}, {59, 1}, {59, 2}, {59, 1}};
    // Has to be an ASSERT, because the loop uses the same index for both lists and would read past
    // `expected` if there were more screens.
    ASSERT_EQ(waits().size(), std::size(expected));
    for (size_t i = 0; i < waits().size(); ++i)
        EXPECT_EQ(cursorOf(waits()[i]), expected[i]) << i;
}

TEST_F(DataEditorTest, ScrollingMovesTheRowsAndDrawsTheNewOne) {
    // Fifteen Downs take the cursor from row 1 to row 16 without scrolling. The sixteenth, whose
    // effect is in w[16], moves the view to offset 10h.
    std::vector<uint16_t> keys(15, k::Down);
    keys.push_back(k::Down); // row 16: one line on
    keys.push_back(kCtrlZ);  // another line on, the cursor stays
    keys.push_back(k::CtrlPgUp);
    keys.push_back(k::Up);
    answer({});
    for (uint16_t key : keys)
        answer({key});
    answer({k::Esc});
    DataEditor(x(), x().DataBuffer.get(), kDataBufferSize);
    const auto& w = waits();
    EXPECT_EQ(offsetOnRow(w[16], 1), "0000000010");
    EXPECT_EQ(offsetOnRow(w[16], 16), "0000000100");
    EXPECT_EQ(editorLine(w[16], 16), DumpLine(x().DataBuffer.get() + 0x100, 0x100));
    EXPECT_EQ(editorLine(w[16], 15), DumpLine(x().DataBuffer.get() + 0xF0, 0xF0)) << "moved, not lost";
    EXPECT_EQ(cursorOf(w[16]), std::make_pair(13, 16));
    EXPECT_EQ(offsetOnRow(w[17], 1), "0000000020");
    EXPECT_EQ(cursorOf(w[17]), std::make_pair(13, 16));
    // Ctrl-PageUp takes back one line, from 20h to 10h. The Up after it finds the cursor on row 16
    // and moves just the cursor, to row 15.
    EXPECT_EQ(offsetOnRow(w[18], 1), "0000000010");
    EXPECT_EQ(cursorOf(w[19]), std::make_pair(13, 15));
    // Screen row 20 is the bottom frame, and C8h is its lower left corner in the PC character set.
    // Scrolling one row too many would carry it off.
    for (const Snapshot& s : w)
        EXPECT_EQ(s.row(20)[0], char(0xC8)) << "the frame never scrolls";
}

// A page is 16 lines, or 100h bytes. The last page starts at 20000h - 100h = 1FF00h, which End
// shows and PageDown cannot pass; PageUp from there gives 1FE00h. The Right and Down in between
// move the cursor away, so its return home can be seen.
TEST_F(DataEditorTest, PagingHomeAndEnd) {
    edit({k::Right, k::PgDn, k::Down, 0x2E03 /* Ctrl-C */, k::End, k::PgDn, k::Right, k::Home, k::End,
          k::PgUp});
    const auto& w = waits();
    EXPECT_EQ(offsetOnRow(w[2], 1), "0000000100");
    EXPECT_EQ(cursorOf(w[2]), std::make_pair(13, 1)) << "paging puts the cursor home";
    EXPECT_EQ(offsetOnRow(w[4], 1), "0000000200");
    EXPECT_EQ(offsetOnRow(w[5], 1), "000001FF00");
    EXPECT_EQ(offsetOnRow(w[5], 16), "000001FFF0");
    EXPECT_EQ(offsetOnRow(w[6], 1), "000001FF00") << "PageDown at the end does nothing";
    EXPECT_EQ(offsetOnRow(w[8], 1), "0000000000");
    EXPECT_EQ(offsetOnRow(w[10], 1), "000001FE00");
}

// Each digit replaces one half of a byte and moves on: "4" and "1" turn 00h into 41h, then "e" and
// "F" turn the next byte into EFh. Small and capital letters both count as digits.
TEST_F(DataEditorTest, DigitsEditTheByteUnderTheCursor) {
    edit({platform::biosKeyForChar('4'), platform::biosKeyForChar('1'), platform::biosKeyForChar('e'),
          platform::biosKeyForChar('F')});
    const uint8_t* d = x().DataBuffer.get();
    EXPECT_EQ(d[0], 0x41);
    EXPECT_EQ(d[1], 0xEF);
    const Snapshot& s = waits()[2];
    EXPECT_EQ(editorLine(s, 1).substr(11, 2), "41");
    EXPECT_EQ(editorLine(s, 1)[60], 'A');
    EXPECT_EQ(cursorOf(s), std::make_pair(16, 1)) << "on the high digit of the next byte";
    EXPECT_EQ(editorLine(last(), 1)[61], ' ') << "EFh shows as a blank";
}

TEST_F(DataEditorTest, LastDigitOfTheWindowStaysAndRightScrolls) {
    // Brings the cursor from row 1 to row 16 without moving the view.
    const auto down15 = [this] {
        for (int i = 0; i < 15; ++i)
            answer({k::Down});
    };
    down15();
    answer({k::Left, k::Down, platform::biosKeyForChar('7'), k::Right, k::End});
    down15();
    answer({k::Left, k::Down, k::Right, k::Esc});
    DataEditor(x(), x().DataBuffer.get(), kDataBufferSize);
    const auto& w = waits();
    // One screen for each key: 15 + 5 + 15 + 4 = 39. The fixed indexes below depend on this
    // number.
    ASSERT_EQ(w.size(), 39u);
    EXPECT_EQ(cursorOf(w[16]), std::make_pair(59, 15)) << "Left from column 13 goes to the row above";
    EXPECT_EQ(cursorOf(w[17]), std::make_pair(59, 16));
    EXPECT_EQ(x().DataBuffer[255], 0x07);
    EXPECT_EQ(editorLine(w[18], 16).substr(56, 2), "07");
    EXPECT_EQ(cursorOf(w[18]), std::make_pair(59, 16)) << "a digit on the last place keeps the cursor";
    EXPECT_EQ(offsetOnRow(w[18], 1), "0000000000");
    EXPECT_EQ(cursorOf(w[19]), std::make_pair(13, 16)) << "Right there moves the view one line";
    EXPECT_EQ(offsetOnRow(w[19], 1), "0000000010");
    EXPECT_EQ(cursorOf(w[38]), std::make_pair(59, 16)) << "at the end Right does nothing";
    EXPECT_EQ(offsetOnRow(w[38], 1), "000001FF00");
}

TEST_F(DataEditorTest, F2ReadsAThousandByteFile) {
    InFolder here(folder());
    std::vector<char> content(1000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = char('a' + i % 26);
    // The temporary stream closes at the end of the statement, so the whole file is on disk before
    // the editor opens it.
    std::ofstream("short.bin", std::ios::binary).write(content.data(), 1000);
    // PageDown first, so that the return to offset 0 after the read can be told from a view that
    // never moved.
    answer({k::PgDn, k::F2});
    answerText("short.bin");
    answer({k::Enter});
    edit({});
    const uint8_t* d = x().DataBuffer.get();
    EXPECT_EQ(0, std::memcmp(d, content.data(), 1000));
    for (uint32_t i = 1000; i < kDataBufferSize; ++i)
        ASSERT_EQ(d[i], 0xFF) << i;
    const auto& w = waits();
    EXPECT_TRUE(w[2].contains(" Read file ")) << "the prompt";
    EXPECT_EQ(offsetOnRow(last(), 1), "0000000000") << "back at the top";
    EXPECT_EQ(editorLine(last(), 1).substr(60, 16), "abcdefghijklmnop");
    EXPECT_EQ(cursorOf(last()), std::make_pair(13, 1));

    // A byte count after a comma reads no more than that.
    answer({k::F2});
    answerText("short.bin,0x10");
    answer({k::Enter});
    edit({});
    EXPECT_EQ(d[15], 'p');
    // The earlier read left a "q" here, and the file has one at this place too. FFh shows that the
    // count stopped the read after 16 bytes and that the rest was filled again.
    EXPECT_EQ(d[16], 0xFF);
}

TEST_F(DataEditorTest, F2FailuresShowTheErrorWindowAndKeepTheBuffer) {
    InFolder here(folder());
    fs::create_directory("folder");
    std::fill_n(x().DataBuffer.get(), 16, 0x33);
    answer({k::PgDn, k::F2});
    answerText("missing.bin");
    // The first Enter ends the prompt, the second closes the error window. Too many or too few
    // would upset the rest of the script.
    answer({k::Enter, k::Enter});
    answer({k::F2, k::Esc, k::Enter});
    answer({k::F2});
    answerText("folder");
    answer({k::Enter, k::Enter});
    answer({k::F2});
    answerText("C:\\DATA.BIN");
    answer({k::Enter, k::Enter});
    // This file comes with Linux's /proc, so the read failure is tried only where it exists. The
    // typed name uses backslashes, which the editor takes as path separators.
    const bool unreadable = fs::exists("/proc/self/mem");
    if (unreadable) {
        answer({k::F2});
        answerText("\\proc\\self\\mem"); // opens, then the read fails
        answer({k::Enter, k::Enter});
    }
    edit({});
    // Pointers into waits() hold as long as nothing is added to it, so they are collected after
    // the editor has returned.
    std::vector<const Snapshot*> errors;
    for (const Snapshot& s : waits())
        if (s.contains("  File Open Error") || s.contains("  File Read Error")) errors.push_back(&s);
    ASSERT_EQ(errors.size(), unreadable ? 5u : 4u);
    EXPECT_EQ(errors[0]->row(6).substr(15, 17), "  File Open Error") << "columns 15-35, rows 5-7";
    EXPECT_TRUE(errors[0]->contains("Error"));
    EXPECT_TRUE(errors[1]->contains("  File Open Error")) << "Esc in the prompt: no name";
    EXPECT_EQ(errors[2]->row(6).substr(15, 17), "  File Open Error") << "a folder";
    EXPECT_EQ(errors[3]->row(6).substr(15, 17), "  File Open Error") << "a drive letter";
    if (unreadable) {
        EXPECT_EQ(errors[4]->row(6).substr(15, 17), "  File Read Error");
    }
    EXPECT_FALSE(errors[0]->cursorVisible);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(x().DataBuffer[i], 0x33) << i;
    // PageDown had moved the view to 100h. A successful read goes back to the top, a failed one
    // leaves the view alone.
    EXPECT_EQ(offsetOnRow(last(), 1), "0000000100") << "the view stays where it was";
}

// The parent folders do not exist. The write must fail without creating them, which the check for
// "NO" at the end confirms.
TEST_F(DataEditorTest, F3IntoAFileThatCannotBeMadeSaysSo) {
    InFolder here(folder());
    answer({k::F3});
    answerText("NO\\SUCH\\OUT.BIN");
    answer({k::Enter, k::Enter});
    edit({});
    bool shown = false;
    for (const Snapshot& s : waits())
        shown = shown || s.contains("  File Open Error");
    EXPECT_TRUE(shown);
    EXPECT_FALSE(fs::exists("NO"));
}

TEST_F(DataEditorTest, F3AppendsAndF4Fills) {
    InFolder here(folder());
    for (int i = 0; i < 2; ++i) {
        answer({k::F3});
        answerText("out.bin");
        answer({k::Enter});
    }
    answer({k::F3});
    answerText("part.bin,1000");
    answer({k::Enter});
    answer({k::PgDn, k::F4});
    edit({});
    // Two writes of the whole buffer, 2 * 131072 bytes. Had the second replaced the first, the
    // size would be half of that.
    EXPECT_EQ(fs::file_size("out.bin"), 262144u);
    EXPECT_EQ(fs::file_size("part.bin"), 1000u);
    std::ifstream in("out.bin", std::ios::binary);
    std::vector<char> back(kDataBufferSize);
    in.read(back.data(), kDataBufferSize);
    EXPECT_EQ(uint8_t(back[0x1FFF0]), 0xFF) << "line 1FFFh";
    // The files were written before F4, so they still hold the line pattern. The check at 1FFF0h
    // alone would not prove it, since that line is FFh in the pattern as well; 10h at offset 100h
    // does.
    EXPECT_EQ(uint8_t(back[0x100]), 0x10);
    for (uint32_t i = 0; i < kDataBufferSize; ++i)
        ASSERT_EQ(x().DataBuffer[i], 0xFF) << i;
    // F4 was pressed with the view at 100h, so offset 0 shows that the fill also goes back to the
    // top.
    EXPECT_EQ(offsetOnRow(last(), 1), "0000000000");
    EXPECT_EQ(editorLine(last(), 1).substr(11, 3), "FF ");
}

// waits()[1] is the screen after F1, with the help open. The Enter closes it, and waits()[2] has
// to be without its text.
TEST_F(DataEditorTest, HelpWindow) {
    edit({k::F1, k::Enter});
    const Snapshot& help = waits()[1];
    EXPECT_TRUE(help.contains("  F2:Read data from file  F3:Write data to file  F4:Fill FFh data"));
    EXPECT_TRUE(help.contains("  Home:Top  End:Bottom  PageUp:Page up"));
    EXPECT_TRUE(
        help.contains("  PageDn:Page down  Ctrl-PageUp:Scroll up  Ctrl-PageDn:Scroll down  Esc:Exit"));
    EXPECT_TRUE(help.contains("Hit any key to return"));
    EXPECT_FALSE(waits()[2].contains("Hit any key to return"));
}

} // namespace
} // namespace xcdb::test
