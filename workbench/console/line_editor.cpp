/*
 * Edits one line of text in place, using a blank-padded copy of fixed width. Each pass of EditLine
 * redraws the whole copy, sets the cursor, reads a key and changes the copy, so an edit shows on
 * the next pass. The caller's string is written only on Enter. Editing keys are compared by their
 * full key code; other keys count only if their character passes Accepted.
 */
#include "workbench/console/line_editor.h"

#include "workbench/console/help_window.h"
#include "workbench/console/keys.h"
#include "workbench/console/text_output.h"

namespace xcdb {

namespace {

constexpr uint16_t kEsc = 0x011B, kEnter = 0x1C0D, kLeft = 0x4B00, kCtrlS = 0x1F13, kRight = 0x4D00,
                   kCtrlD = 0x2004, kDelete = 0x5300, kCtrlG = 0x2207, kBackspace = 0x0E08, kCtrlH = 0x2308,
                   kInsert = 0x5200, kCtrlV = 0x2F16, kF1 = 0x3B00;

bool Accepted(char ch) {
    // In ASCII the colon follows 9, so the range from 0 to the colon takes both.
    return ch == ',' || ch == '-' || ch == '.' || (ch >= '0' && ch <= ':') || (ch >= 'A' && ch <= 'Z') ||
           ch == '\\' || ch == '_' || (ch >= 'a' && ch <= 'z');
}

void ShowModeCursor(Console& c, bool insert) {
    if (insert)
        c.screen.setCursorShape(5, 7);
    else
        c.screen.setCursorShape(0, 7);
}

void LineEditHelp(Console& c) {
    static constexpr KeyHelp kKeys[] = {
        {"  Insert", ":Insert/Overwrite mode"},
        {"  Delete", ":Delete char\r\n"},
        {"  BackSpace", ":Back space char"},
        {"  Esc", ":Exit\r\n"},
    };
    ShowKeyHelp(c, 2, 2, 60, 6, " Line edit ", kKeys, "               Hit any key to return",
                HelpCursor::HiddenWhileShown);
}

// Keeps the field's width: the tail moves left and a blank fills the end, so ABC at 1 becomes AC
// and a blank. A field of no cells is left alone.
void DeleteAt(std::string& field, size_t at) {
    if (at >= field.size()) return;
    field.erase(at, 1);
    field.push_back(' ');
}

} // namespace

bool EditLine(Console& c, std::string& text, int length, int column, int row) {
    const size_t width = length > 1 ? size_t(length - 1) : 0;
    std::string field = text.substr(0, width);
    field.resize(width, ' ');
    size_t cursor = 0;
    bool insert = true;
    ShowModeCursor(c, insert);

    for (;;) {
        PrintAt(c, column, row, 0, 15, 0, "%s", field.c_str());
        platform::TextWindow w = c.text.currentWindow();
        // Turns window positions into zero-based screen coordinates: window left 2, column 3 and
        // cursor 0 give 3, the fourth screen column.
        c.screen.setCursorPos(w.left + column - 2 + int(cursor), w.top + row - 2);

        uint16_t key = ReadKeyCode(c);
        switch (key) {
        case kEsc:
            return false;
        case kEnter:
            text = field;
            return true;
        case kLeft:
        case kCtrlS:
            if (cursor > 0) --cursor;
            continue;
        case kRight:
        case kCtrlD:
            if (cursor + 1 < width) ++cursor;
            continue;
        case kDelete:
        case kCtrlG:
            DeleteAt(field, cursor);
            continue;
        case kBackspace:
        case kCtrlH:
            if (cursor > 0) --cursor;
            DeleteAt(field, cursor);
            continue;
        case kInsert:
        case kCtrlV:
            insert = !insert;
            ShowModeCursor(c, insert);
            continue;
        case kF1:
            LineEditHelp(c);
            continue;
        default:
            break;
        }

        // Special keys have 00h here, which Accepted refuses.
        char ch = char(key & 0xFF);
        if (!Accepted(ch) || width == 0) continue;
        if (cursor + 1 == width) {
            field[cursor] = ch; // the last cell takes the character, the cursor stays
        } else {
            if (insert) {
                // Inserting pushes the last character out: in four cells, AB with X at 1 becomes
                // AXB and a blank.
                field.insert(cursor, 1, ch);
                field.pop_back();
            } else {
                field[cursor] = ch;
            }
            ++cursor;
        }
    }
}

} // namespace xcdb
