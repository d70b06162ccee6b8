#include "workbench/transport/sense_window.h"

#include "workbench/popup.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

constexpr uint8_t kRequestSense26[6] = {0x03, 0x00, 0x00, 0x00, 0x1A, 0x00};
constexpr uint8_t kRequestSense255[6] = {0x03, 0x00, 0x00, 0x00, 0xFF, 0x00};

// Two rows of 8 + 8 and 8 + 2 bytes. The ASPI layout writes "%02X " and " %02X", which puts the
// second group's digits one column further right than the CAM layout.
void showSenseBytes(Xcdb& x, const uint8_t* s, bool aspiLayout) {
    Console& c = x.console;
    const int colour = c.text.textColour(), background = c.text.background();
    const char* first = aspiLayout ? "%02X " : "%02X";
    const char* second = aspiLayout ? " %02X" : "%02X";
    for (int row = 0; row < 2; ++row) {
        // Row 0 starts at byte 0 and row 1 at byte 16; with 8 + 2 bytes the second row ends at
        // byte 25, the last of the 26.
        const uint8_t* bytes = s + 16 * row;
        for (int i = 0; i < 8; ++i)
            PrintAt(c, 2 + 3 * i, row + 1, colour, background, 0, first, bytes[i]);
        PrintAt(c, 26, row + 1, colour, background, 0, "-");
        const int count = row == 0 ? 8 : 2;
        for (int i = 0; i < 8; ++i) {
            if (i < count)
                PrintAt(c, 27 + 3 * i, row + 1, colour, background, 0, second, bytes[8 + i]);
            else
                PrintAt(c, 27 + 3 * i, row + 1, colour, background, 0, "   ");
        }
    }
}

void openSenseWindow(Xcdb& x) {
    OpenPopup(x, 14, 11, 66, 15, " Sense Data ");
}

void hitAnyKeyLine(Xcdb& x) {
    PrintAt(x.console, 15, 3, 12, 0, 0, "     Hit Any Key !");
}

} // namespace

// The place of the ASPI sense depends on the current entry's CDB length, so currentEntry must
// still be the command that failed: a 10-byte CDB puts the sense at 40h + 10 = 4Ah.
void ShowSenseWindow(Xcdb& x) {
    const bool cam = x.interfaceKind == InterfaceKind::Cam;
    // Only CAM sends a command here; under ASPI another CDB would reuse ExecSrb and overwrite the
    // sense bytes about to be shown.
    if (cam) ExecuteCdb(x, x.currentTarget, kRequestSense26, 6, x.transport.CamSense, kSenseLength, kDataIn);
    openSenseWindow(x);
    // With ASPI the sense bytes stand right behind the CDB of the command that failed.
    const uint8_t* sense =
        cam ? x.transport.CamSense : x.transport.ExecSrb + srb::Cdb + CdbBytesOf(x.currentEntry().cdbLen);
    showSenseBytes(x, sense, !cam);
    hitAnyKeyLine(x);
    FlushKeys(x.console);
    if (x.remainingCount == 1 || x.currentEntry().errorStop) WaitKey(x.console);
    CloseWin(x.console);
}

void ShowErrorWindow(Xcdb& x, ErrorKind kind) {
    const char* title = kind == ErrorKind::SelectionError ? " Selection Error "
                        : kind == ErrorKind::BusError     ? " Bus Error "
                                                          : " Key Break ";
    const char* text =
        kind == ErrorKind::SelectionError ? "             Hit Any Key !" : "                   Hit Any Key !";
    OpenPopup(x, 14, 11, 66, 13, title);
    PrintAt(x.console, 1, 1, 12, 0, 0, "%s", text);
    FlushKeys(x.console);
    WaitKey(x.console);
    CloseWin(x.console);
}

void ShowDirectionError(Xcdb& x, uint8_t opcode, int tableDirection) {
    const bool out = tableDirection == kDataOut;
    OpenPopup(x, 14, 11, 66, 14, " Direction Error ");
    PrintAt(x.console, 2, 1, 15, 0, 0, "%02Xh moves data %s; the entry says %s: not sent", opcode, out ? "Out" : "In",
            out ? "In" : "Out");
    PrintAt(x.console, 1, 2, 12, 0, 0, "%s", "                   Hit Any Key !");
    FlushKeys(x.console);
    WaitKey(x.console);
    CloseWin(x.console);
}

void ShowRequestSense(Xcdb& x) {
    // Allocation length 255 in the CDB, 26 bytes given to the transport.
    ExecuteCdb(x, x.currentTarget, kRequestSense255, 6, x.transport.RequestSenseData, kSenseLength, kDataIn);
    openSenseWindow(x);
    // The CAM layout is used here whichever interface fetched the bytes.
    showSenseBytes(x, x.transport.RequestSenseData, false);
    hitAnyKeyLine(x);
    FlushKeys(x.console);
    WaitKey(x.console);
    CloseWin(x.console);
}

} // namespace xcdb
