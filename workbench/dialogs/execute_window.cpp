#include "workbench/dialogs/execute_window.h"

#include "wiring/platform.h"
#include "workbench/transport/sense_window.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

constexpr int kLabelColumn = 2, kValueColumn = 13;
constexpr int kPrefillBytes = 0xA0; // what a Data In command's result window shows

void label(Xcdb& x, int row, const char* text) {
    PrintAt(x.console, kLabelColumn, row, 15, 0, 0, "%s ", text);
}

// These codes end a run whatever errorStop says, and no sense window is shown for them.
bool isBusError(uint16_t code) {
    return code == result::CamFailureFA || code == result::CamFailureFB || code == result::BusPhaseFailure ||
           code == result::CamFailureFD || code == result::RequestFailure;
}

} // namespace

void ShowExecuteFields(Xcdb& x) {
    Console& c = x.console;
    const CommandEntry& e = x.currentEntry();
    SetCursorVisible(c, false);
    label(x, 1, " Target ID");
    PrintAt(c, kValueColumn, 1, 7, 0, 0, "%01d", x.currentTarget);
    label(x, 2, "      Name");
    PrintAt(c, kValueColumn, 2, 7, 0, 0, "%s", e.name);
    label(x, 3, "CDB Length");
    PrintAt(c, kValueColumn, 3, 7, 0, 0, "%02d", e.cdbLen);
    // With a cdbLen of 0 there are no CDB bytes to list, so row 4 shows the first four bytes of
    // MapAddress. Byte i starts at column 13 + 3 * i, so byte 3 is at 22.
    if (e.cdbLen != 0) {
        label(x, 4, "       CDB");
        for (int i = 0; i < CdbBytesOf(e.cdbLen); ++i)
            PrintAt(c, kValueColumn + 3 * i, 4, 7, 0, 0, "%02X ", e.cdbBytes[i]);
    } else {
        label(x, 4, "   memQ88");
        for (int i = 0; i < 4; ++i)
            PrintAt(c, kValueColumn + 3 * i, 4, 7, 0, 0, "%02X ", x.map.MapAddress[i]);
    }
    label(x, 5, " Direction");
    // "Data In " is padded to the length of "Data Out", so a redraw leaves no old letter behind;
    // "ON " below does the same for "OFF".
    PrintAt(c, kValueColumn, 5, 7, 0, 0, "%s", e.direction == kDataIn ? "Data In " : "Data Out");
    label(x, 6, " DATA Size");
    PrintAt(c, kValueColumn, 6, 7, 0, 0, "%05lX h", static_cast<unsigned long>(e.dataSize));
    label(x, 7, "     Count");
    ShowExecuteCount(x);
    label(x, 8, "Error Stop");
    PrintAt(c, kValueColumn, 8, 7, 0, 0, "%s", e.errorStop ? "ON " : "OFF");
}

void ShowExecuteCount(Xcdb& x) {
    // Shown after every command of a run: five digits made here, not through printf.
    constexpr int kDigits = 5, kRow = 7, kColour = 7, kBackground = 0;
    char text[kDigits + 1];
    unsigned count = x.remainingCount;
    for (int i = kDigits - 1; i >= 0; --i, count /= 10)
        text[i] = char('0' + count % 10);
    text[kDigits] = '\0';
    // Inside the window the digits go straight into their cells (the screen leaves alone those that
    // show already): screen, position and colours end as writing the text leaves them.
    platform::TextLib& t = x.console.text;
    const platform::TextWindow w = t.currentWindow();
    if (kValueColumn + kDigits < w.right - w.left + 1 && kRow <= w.bottom - w.top + 1) {
        t.textColor(kColour);
        t.textBackground(kBackground);
        const uint8_t attr = t.attribute();
        const int row = w.top + kRow - 2, col = w.left + kValueColumn - 2;
        for (int i = 0; i < kDigits; ++i)
            x.console.screen.poke(col + i, row, platform::Cell{uint8_t(text[i]), attr});
        t.gotoXY(kValueColumn + kDigits, kRow);
        return;
    }
    PutTextAt(x.console, kValueColumn, kRow, kColour, kBackground, text);
}

void OpenExecuteWindow(Xcdb& x) {
    x.remainingCount = 1;
    if (OpenWin(x.console, 1, 3, 80, 12, 15, 0, 7, 0, " Execute ", 15, 0) != 0) x.exit(1);
    SetCursorVisible(x.console, false);
    ShowExecuteFields(x);
}

void CloseExecuteWindow(Xcdb& x) {
    SetCursorVisible(x.console, false);
    CloseWin(x.console);
}

void RunCurrentCommand(Xcdb& x) {
    CommandEntry& e = x.currentEntry();
    platform::Keyboard& keyboard = x.console.keyboard;
    // Within a run only the count changes: the other fields are drawn once, not per command.
    bool fieldsShown = false;
    // An entry whose direction contradicts the command's own would move data the wrong way on a
    // Linux host (a WRITE marked Data In writes whatever the adapter had): said, and not sent.
    if (x.remainingCount != 0 && e.dataSize != 0) {
        const int known = TableDirection(x, x.currentTarget, e.cdbBytes, e.cdbLen);
        if ((known == kDataIn || known == kDataOut) && (known == kDataIn) != (e.direction == kDataIn)) {
            x.lastResult = result::RequestFailure;
            ShowDirectionError(x, e.cdbBytes[0], known);
            return;
        }
    }
    while (x.remainingCount != 0) {
        if (e.direction == kDataIn && e.dataSize != 0)
            for (int i = 0; i < kPrefillBytes; ++i)
                x.DataBuffer[i] = 0xFF;
        x.lastResult =
            ExecuteCdb(x, x.currentTarget, e.cdbBytes, e.cdbLen, x.DataBuffer.get(), e.dataSize, e.direction);
        // Between commands only Esc counts; any other key is dropped.
        if (keyboard.keyWaiting() && (keyboard.readKey() & 0xFF) == 0x1B) {
            ShowErrorWindow(x, ErrorKind::KeyBreak);
            return;
        }
        if (fieldsShown) {
            SetCursorVisible(x.console, false);
            ShowExecuteCount(x);
        } else {
            ShowExecuteFields(x);
            fieldsShown = true;
        }
        if (x.lastResult != result::Good) {
            if (isBusError(x.lastResult)) {
                ShowErrorWindow(x, ErrorKind::BusError);
                return;
            }
            if (x.lastResult == result::SelectionTimeOut) {
                ShowErrorWindow(x, ErrorKind::SelectionError);
                return;
            }
            ShowSenseWindow(x);
            if (e.errorStop) return;
        }
        --x.remainingCount;
    }
}

} // namespace xcdb
