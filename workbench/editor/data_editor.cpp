/*
 * A hex editor over the caller's buffer: the loop places the cursor, reads one key and lets it
 * act, until Esc. The position is a top line plus a window row, a column and a nibble flag, and
 * every move must keep column and nibble in agreement. Typed digits go straight into the buffer,
 * so Esc has nothing to save and undoes nothing. Reading a file or filling replaces the whole
 * buffer, and the view then restarts at the top.
 */
#include "platform/keyboard/keyboard.h"
#include "workbench/editor/editor.h"
#include "workbench/popup.h"

namespace xcdb {

namespace {

namespace k = platform::key;

constexpr int kRows = 16;
// Byte b has its high digit at 13 + 3 * b, so byte 15 takes columns 58 and 59. The 13 is
// kLineColumn plus the 11 characters of the offset part.
constexpr int kFirstDigit = 13, kLastDigit = 59; // window columns of byte 0's high and byte 15's low digit
constexpr int kLineColumn = 2;                   // dump lines start here
// The offset part and the hex part of a dump line take 60 characters, and 2 + 60 is 62. A change
// to the layout in DumpLine must be followed here.
constexpr int kCharColumn = 62;                  // the character of byte 0

// The editor's position over the buffer; reset at every opening.
struct EditorView {
    Xcdb& x;
    uint8_t* buffer;
    int32_t lineCount;
    int32_t topLine = 0;
    int cursorRow = 1;
    int cursorColumn = kFirstDigit;
    int nibble = 1; // 1 high digit, 2 low digit

    // The highest top line that still fills the window: 256 lines give 240, and 16 lines or fewer
    // give 0, so nothing scrolls.
    int32_t lastTop() const { return lineCount > kRows ? lineCount - kRows : 0; }
    uint32_t byteOffset() const {
        // The division by 3 gives both digits of a byte the same index: columns 16 and 17 are byte
        // 1. With topLine 2, row 3 and column 17 the offset is 16 * 4 + 1 = 65.
        return uint32_t(16 * (topLine + cursorRow - 1) + (cursorColumn - kFirstDigit) / 3);
    }

    void drawRow(int row) {
        const int32_t line = topLine + row - 1;
        if (line < lineCount) PrintDumpLine(x, kLineColumn, row, buffer + 16 * line, uint32_t(16 * line));
    }
    void redraw() {
        SetCursorVisible(x.console, false);
        for (int row = 1; row <= kRows; ++row)
            drawRow(row);
        SetCursorVisible(x.console, true);
    }
    void home() {
        cursorRow = 1;
        cursorColumn = kFirstDigit;
        nibble = 1;
    }
    void homeAndRedraw(int32_t top) {
        topLine = top;
        home();
        redraw();
    }
    // One line back or forward: the other 15 rows move, only the new row is drawn.
    bool lineBack() {
        if (topLine <= 0) return false;
        // topLine changes before drawRow, which works out the line to print from it.
        --topLine;
        x.console.text.scrollWindowDown();
        drawRow(1);
        return true;
    }
    bool lineForward() {
        if (topLine >= lastTop()) return false;
        ++topLine;
        x.console.text.scrollWindowUp();
        drawRow(kRows);
        return true;
    }

    // The column and nibble stay as they are; on the first row the text scrolls instead, and at
    // the top of the buffer nothing happens.
    void up() {
        if (cursorRow > 1)
            --cursorRow;
        else
            lineBack();
    }
    void down() {
        if (cursorRow < kRows)
            ++cursorRow;
        else
            lineForward();
    }
    void left() {
        if (nibble == 2) {
            --cursorColumn;
            nibble = 1;
            return;
        }
        if (cursorColumn > kFirstDigit) {
            // Two columns back skip the separator: from 16, the high digit of byte 1, to 14, the
            // low digit of byte 0.
            cursorColumn -= 2;
        } else {
            // From the first digit of a line the cursor goes to the last digit of the line above.
            // At the start of the buffer the return comes before column or nibble has changed.
            if (cursorRow > 1)
                --cursorRow;
            else if (!lineBack())
                return;
            cursorColumn = kLastDigit;
        }
        nibble = 2;
    }
    void right() {
        if (nibble == 1) {
            ++cursorColumn;
            nibble = 2;
            return;
        }
        if (cursorColumn < kLastDigit) {
            cursorColumn += 2;
        } else {
            // The mirror of left(): past the last digit comes the first digit of the next line,
            // and at the end of the buffer the cursor stays put.
            if (cursorRow < kRows)
                ++cursorRow;
            else if (!lineForward())
                return;
            cursorColumn = kFirstDigit;
        }
        nibble = 1;
    }

    void editDigit(int value) {
        const uint32_t offset = byteOffset();
        uint8_t& byte = buffer[offset];
        if (nibble == 1) {
            // Only the high half is replaced: 3Ah with digit 5 becomes 0Ah + 50h = 5Ah.
            byte = uint8_t((byte & 0x0F) + 16 * value);
            PrintAt(x.console, cursorColumn, cursorRow, 7, 0, 0, "%02X", byte);
        } else {
            byte = uint8_t((byte & 0xF0) + value);
            // The whole byte is reprinted, so from its low digit the print starts one column to
            // the left.
            PrintAt(x.console, cursorColumn - 1, cursorRow, 7, 0, 0, "%02X", byte);
        }
        // The same printable range as in DumpLine, so a later redraw shows the same character.
        const char shown = byte >= 0x20 && byte <= 0x7E ? char(byte) : ' ';
        PrintAt(x.console, kCharColumn + int(offset % 16), cursorRow, 7, 0, 0, "%c", shown);
        // Typing does not scroll the window: on its last digit the cursor stays, and a further
        // digit replaces the same low half.
        if (!(cursorRow == kRows && cursorColumn == kLastDigit)) right();
    }
};

void editorHelp(Xcdb& x) {
    ShowHelpWindow(x, 1, 18, 80, 23, " Help ",
                   {{14, "  F2"},
                    {15, ":Read data from file"},
                    {14, "  F3"},
                    {15, ":Write data to file"},
                    {14, "  F4"},
                    {15, ":Fill FFh data\r\n"},
                    {14, "  Home"},
                    {15, ":Top"},
                    {14, "  End"},
                    {15, ":Bottom"},
                    {14, "  PageUp"},
                    {15, ":Page up\r\n"},
                    {14, "  PageDn"},
                    {15, ":Page down"},
                    {14, "  Ctrl-PageUp"},
                    {15, ":Scroll up"},
                    {14, "  Ctrl-PageDn"},
                    {15, ":Scroll down"},
                    {14, "  Esc"},
                    {15, ":Exit\r\n"},
                    {12, "                           Hit any key to return"}});
}

int hexValue(uint16_t key) {
    // Only the low byte, the character, is compared; -1 tells handleKey to ignore the key.
    const char ch = char(key & 0xFF);
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    return -1;
}

constexpr uint16_t kCtrlE = 0x1205, kCtrlX = 0x2D18, kCtrlS = 0x1F13, kCtrlD = 0x2004, kCtrlR = 0x1312,
                   kCtrlW = 0x1117, kCtrlZ = 0x2C1A;

// One key of the editor; false when the editor ends.
bool handleKey(EditorView& v, uint32_t size, uint16_t key) {
    Xcdb& x = v.x;
    switch (key) {
    case k::Esc:
        return false;
    case k::Up:
    case kCtrlE:
        v.up();
        break;
    case k::Down:
    case kCtrlX:
        v.down();
        break;
    case k::Left:
    case kCtrlS:
    case k::Backspace:
        v.left();
        break;
    case k::Right:
    case kCtrlD:
        v.right();
        break;
    case k::PgUp:
    case kCtrlR:
        if (v.topLine > 0) v.homeAndRedraw(v.topLine > kRows ? v.topLine - kRows : 0);
        break;
    case k::PgDn:
    case k::CtrlC:
        // A page forward stops at lastTop(): with 240 as the limit, 230 goes to 240. On the last
        // page even the cursor stays where it is.
        if (v.topLine < v.lastTop())
            v.homeAndRedraw(v.topLine + kRows < v.lastTop() ? v.topLine + kRows : v.lastTop());
        break;
    case k::CtrlPgUp:
    case kCtrlW:
        // Scrolling keeps the cursor's window row, so it then stands on a byte 16 lower, or 16
        // higher with the scroll down below.
        v.lineBack();
        break;
    case k::CtrlPgDn:
    case kCtrlZ:
        v.lineForward();
        break;
    case k::Home:
        v.homeAndRedraw(0);
        break;
    case k::End:
        v.homeAndRedraw(v.lastTop());
        break;
    case k::F1:
        editorHelp(x);
        break;
    case k::F2:
        // After a failed read the buffer is unchanged, so view and cursor are kept.
        if (ReadDataFile(x, v.buffer, size)) v.homeAndRedraw(0);
        break;
    case k::F3:
        WriteDataFile(x, v.buffer, size);
        break;
    case k::F4:
        FillBuffer(v.buffer, 0xFF, size);
        v.homeAndRedraw(0);
        break;
    default:
        if (const int value = hexValue(key); value >= 0) v.editDigit(value);
        break;
    }
    return true;
}

} // namespace

void DataEditor(Xcdb& x, uint8_t* buffer, uint32_t size) {
    // A refused window is not looked at here: the editor has nothing to fall back to.
    OpenWin(x.console, 1, 3, 80, 20, 15, 0, 7, 0, " Data ", 15, 0);
    EditorView view{x, buffer, int32_t(size / 16)};
    view.redraw();
    for (;;) {
        // Printing and pop-ups can leave the text position elsewhere, so it is set again before
        // each key.
        x.console.text.gotoXY(view.cursorColumn, view.cursorRow);
        if (!handleKey(view, size, ReadKeyCode(x.console))) break;
    }
    CloseWin(x.console);
    SetCursorVisible(x.console, false);
}

} // namespace xcdb
