/*
 * Probes the seven target IDs, shows one line for each and lets the user move a highlight to the
 * current target. The scan fills the records and text lines in x.selection, and drawing reads only
 * those lines, so a redraw needs no bus traffic. The window must be open before the scan, which
 * prints as it goes, and DataBuffer must be allocated, because the replies land there.
 */
#include <cstdio>
#include <cstring>

#include "platform/keyboard/keyboard.h"
#include "workbench/popup.h"
#include "workbench/targets/targets.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

namespace k = platform::key;

constexpr int kLineColumn = 19;
constexpr uint8_t kRequestSense23[6] = {0x03, 0x00, 0x00, 0x00, 0x17, 0x00};
constexpr uint8_t kInquiry36[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
constexpr uint16_t kCtrlE = 0x1205, kCtrlX = 0x2D18, kCtrlR = 0x1312, kCtrlQ = 0x1011, kCtrlD = 0x2004,
                   kCtrlW = 0x1117;

// The IDs sit on every second row: ID 0 on row 1, ID 6 on row 13.
int rowOf(int id) {
    return 2 * id + 1;
}

void printLine(Xcdb& x, int id, int background) {
    PrintAt(x.console, kLineColumn, rowOf(id), 15, background, 0, "%s", x.selection.TargetLine[id]);
}

void resetSelection(Xcdb& x) {
    for (int id = 0; id < kTargetIds; ++id) {
        x.selection.targets[id] = TargetRecord{};
        // 3 + 42 + 3 characters match the 48 of a formatted line, so the later text covers this
        // one fully.
        std::snprintf(x.selection.TargetLine[id], sizeof x.selection.TargetLine[id], "---%42s---", "");
    }
}

void fillRecord(TargetRecord& record, const uint8_t* inquiry) {
    record.deviceType = inquiry[0];
    // The copies stop short of each array's last byte, which keeps the terminator from the
    // record's initialiser.
    std::memcpy(record.vendor, inquiry + 8, 8);
    std::memcpy(record.product, inquiry + 16, 16);
    std::memcpy(record.revision, inquiry + 32, 4);
}

void targetHelp(Xcdb& x) {
    ShowHelpWindow(x, 1, 18, 80, 22, " Help ",
                   {{14, "Enter"},
                    {15, " :Select Target ID "},
                    {14, "Esc"},
                    {15, " :Exit "},
                    {14, "CTRL+Q"},
                    {15, " :Enter Select Host Adapter Window \n"},
                    {14, "CTRL+D"},
                    {15, " :Select Host Adapter Number 1  "},
                    {14, "CTRL+W"},
                    {15, " :Select Host Adapter Number 0\n"},
                    {12, "                            Hit any key to return "}});
}

void closeScreen(Xcdb& x) {
    CloseWin(x.console);
    SetCursorVisible(x.console, false);
}

// Ctrl-D and Ctrl-W: the new adapter number on the last text row, which goes with the window.
void changeAdapter(Xcdb& x, uint8_t adapter) {
    x.currentAdapter = adapter;
    PrintAt(x.console, 70, 13, 10, 0, 0, "CHANGE %u", unsigned(adapter));
}

} // namespace

void ScanTargets(Xcdb& x) {
    uint8_t* data = x.DataBuffer.get();
    for (int id = 0; id < kTargetIds; ++id) {
        printLine(x, id, 4);
        // The outcome and the sense bytes are ignored, and INQUIRY reuses the same buffer.
        ExecuteCdb(x, uint8_t(id), kRequestSense23, 6, data, 26, kDataIn);
        if (ExecuteCdb(x, uint8_t(id), kInquiry36, 6, data, 36, kDataIn) == result::Good) {
            x.currentTarget = uint8_t(id);
            fillRecord(x.selection.targets[id], data);
        }
        // An ID that failed keeps its record; after resetSelection that is type FFh with blanks,
        // so its line reads NoConnect.
        FormatTargetLine(x.selection.targets[id], x.selection.TargetLine[id]);
        printLine(x, id, 0);
    }
}

int TargetScreen(Xcdb& x) {
    OpenPopup(x, 1, 3, 80, 17, " Target ID ");
    SetCursorVisible(x.console, false);
    for (int id = 0; id < kTargetIds; ++id)
        PrintAt(x.console, 1, rowOf(id), 7, 0, 0, "ID = %1d : ", id);
    resetSelection(x);
    ScanTargets(x);
    for (int id = 0; id < kTargetIds; ++id)
        printLine(x, id, 0);
    // Taken after the scan, which may have moved currentTarget, so Esc returns to the ID the scan
    // left, not to the one from before the screen opened.
    const uint8_t remembered = x.currentTarget;
    for (;;) {
        printLine(x, x.currentTarget, 1);
        switch (ReadKeyCode(x.console)) {
        case k::Enter:
            closeScreen(x);
            return 0;
        case k::Esc:
            x.currentTarget = remembered;
            closeScreen(x);
            return -1;
        case k::Up:
        case kCtrlE:
            // The old line is repainted plain before the index moves; the top of the loop then
            // highlights the new one, or the same one again at ID 0.
            printLine(x, x.currentTarget, 0);
            if (x.currentTarget > 0) --x.currentTarget;
            break;
        case k::Down:
        case kCtrlX:
            printLine(x, x.currentTarget, 0);
            if (x.currentTarget < kTargetIds - 1) ++x.currentTarget;
            break;
        case kCtrlR:
            ResetTarget(x, x.currentTarget);
            break;
        case kCtrlQ:
            // The adapter window opens over this one and both then close; the IDs are not scanned
            // again here for a newly chosen adapter.
            AdapterScreen(x);
            closeScreen(x);
            return 0;
        case kCtrlD:
            changeAdapter(x, 1);
            closeScreen(x);
            return 0;
        case kCtrlW:
            changeAdapter(x, 0);
            closeScreen(x);
            return 0;
        case k::F1:
            targetHelp(x);
            break;
        default:
            break;
        }
    }
}

} // namespace xcdb
