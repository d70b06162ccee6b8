// The pop-up information screens: the test settings, the drive data and the program info.
#include "atp/core/dialogs.h"

namespace atp {

namespace {

// Opens the window that the at() calls then write into; each openInfo needs one closeInfo after
// the last text.
void openInfo(AtpProgram& p, int left, int top, int right, int bottom, const char* title) {
    p.screen.OpenWin(left, top, right, bottom, 7, 0, 7, 0, title, 0, 7);
}

void closeInfo(AtpProgram& p) {
    // Holds the window until a key is pressed. That key is used up here and does not reach the
    // main loop as a command.
    p.screen.ReadKey();
    p.screen.CloseWin();
}

// Formatted text at a row and column of the open window (1-based inside it).
template <typename... Args> void at(AtpProgram& p, int row, int col, const char* format, Args... args) {
    // at() takes the row first, GotoXY the column first; the swap happens here.
    p.screen.GotoXY(col, row);
    // Without arguments the text is printed as data, so a percent sign in it would come out as it
    // stands. With arguments it is a real printf format, and the callers must pass values that
    // match its conversions.
    if constexpr (sizeof...(args) == 0) p.screen.text().printf("%s", format); // plain text, no conversions
    else p.screen.text().printf(format, args...);
}

} // namespace

void ShowProgramInfo(AtpProgram& p) {
    openInfo(p, 20, 8, 60, 18, " Program Info ");
    at(p, 2, 7, "CD-R TEST Program Ver 0.98");
    at(p, 4, 7, "  Date : '96.10.08");
    closeInfo(p);
}

// The second window opens only after a key has closed the first, because each screen waits in
// closeInfo.
void ShowSettingsScreens(AtpProgram& p) {
    ShowTestSetting(p);
    ShowDriveSpec(p);
}

// Shows the settings without changing them and returns after a key. Row and column numbers are
// fixed, so a new line needs a free row.
void ShowTestSetting(AtpProgram& p) {
    const TestSettings& s = p.settings;
    // The 22-item list has no random seek items, so with SelectTest 0 their rows (12 and 16) stay
    // blank and the rows below do not move up.
    const bool random = s.SelectTest != 0;
    openInfo(p, 3, 3, 77, 23, " Test Setting ");
    at(p, 1, 4, s.ExecMode != 0 ? "Excute Mode   : AUTO" : "Excute Mode   : STEP");
    // This screen knows two states only: DataSave 2 reads ON here, while the mode line shows it as
    // HIDDEN.
    at(p, 2, 4, s.DataSave != 0 ? "Data save     : ON" : "Data save     : OFF");
    at(p, 3, 4, "Initiator ID  : %d", s.initiatorId);
    at(p, 4, 4, "Target    ID  : %d", s.targetId);
    at(p, 5, 4, "Inquiry Data ");
    at(p, 6, 4, "    Vender    : %s", s.Vendor);
    at(p, 7, 4, "    Product   : %s", s.Product);
    at(p, 8, 4, "    Revistion : %s", s.Revision);
    // Three columns start at 2, 27 and 52. A text is 16 cells plus a 4-digit number, 20 in all,
    // which leaves 5 blanks before the next column.
    at(p, 10, 2, "Ful CD  Cnt(x1)=%4d", s.FullCDLoopX1);
    at(p, 10, 27, "Ful CD  Cnt(x2)=%4d", s.FullCDLoopX2);
    // "(MAX=" is as wide as "(x1)=", so the numbers line up. The value comes from the X4 field, as
    // speed 4 is the maximum speed.
    at(p, 10, 52, "Ful CD  Cnt(MAX=%4d", s.FullCDLoopX4);
    at(p, 11, 2, "1/3 CD  Cnt(x1)=%4d", s.OneThirdCDLoopX1);
    at(p, 11, 27, "1/3 CD  Cnt(x2)=%4d", s.OneThirdCDLoopX2);
    at(p, 11, 52, "1/3 CD  Cnt(MAX=%4d", s.OneThirdCDLoopX4);
    if (random) {
        at(p, 12, 2, "Rnd CD  Cnt(x1)=%4d", s.RndCDLoopX1);
        at(p, 12, 27, "Rnd CD  Cnt(x2)=%4d", s.RndCDLoopX2);
        at(p, 12, 52, "Rnd CD  Cnt(MAX=%4d", s.RndCDLoopX4);
    }
    // The CD-R counts exist for x1 and x2 only, in line with the item lists, which have no CD-R
    // seek at maximum speed.
    at(p, 14, 2, "Ful CDR Cnt(x1)=%4d", s.FullCDRLoopX1);
    at(p, 14, 27, "Ful CDR Cnt(x2)=%4d", s.FullCDRLoopX2);
    at(p, 15, 2, "1/3 CDR Cnt(x1)=%4d", s.OneThirdCDRLoopX1);
    at(p, 15, 27, "1/3 CDR Cnt(x2)=%4d", s.OneThirdCDRLoopX2);
    if (random) {
        at(p, 16, 2, "Rnd CDR Cnt(x1)=%4d", s.RndCDRLoopX1);
        at(p, 16, 27, "Rnd CDR Cnt(x2)=%4d", s.RndCDRLoopX2);
    }
    at(p, 18, 4, "Packet Size  (x1) = %4d", s.PKTSizeX1);
    at(p, 18, 38, "Packet Size  (x2) = %4d", s.PKTSizeX2);
    at(p, 19, 4, "Packet Count (x1) = %4d", s.PKTLoopX1);
    at(p, 19, 38, "Packet Count (x2) = %4d", s.PKTLoopX2);
    closeInfo(p);
}

// Shows the time values of the settings in milliseconds, laid out like the test settings: a row
// per kind of value, a column per speed.
void ShowDriveSpec(AtpProgram& p) {
    const TestSettings& s = p.settings;
    const bool random = s.SelectTest != 0;
    openInfo(p, 3, 3, 77, 23, " Drive Spec. ");
    // A text is 16 cells, 5 digits and "ms", 23 in all, and the columns are 24 apart. That leaves
    // one blank; a six-digit time would use it up.
    at(p, 1, 2, "Spin dn Tim(x1)=%5dms", s.SpinDownX1);
    at(p, 1, 26, "Spin dn Tim(x2)=%5dms", s.SpinDownX2);
    at(p, 1, 50, "Spin dn Tim(x4)=%5dms", s.SpinDownX4);
    at(p, 2, 2, "Spin up Tim(x1)=%5dms", s.SpinUpX1);
    at(p, 2, 26, "Spin up Tim(x2)=%5dms", s.SpinUpX2);
    at(p, 2, 50, "Spin up Tim(x4)=%5dms", s.SpinUpX4);
    // The maximum stands above the average here, while LogPair and the log header put the average
    // first.
    at(p, 4, 2, "Ful CD  Max(x1)=%5dms", s.FullCDMaxX1);
    at(p, 4, 26, "Ful CD  Max(x2)=%5dms", s.FullCDMaxX2);
    at(p, 4, 50, "Ful CD  Max(x4)=%5dms", s.FullCDMaxX4);
    at(p, 5, 2, "Ful CD  Ave(x1)=%5dms", s.FullCDAveX1);
    at(p, 5, 26, "Ful CD  Ave(x2)=%5dms", s.FullCDAveX2);
    at(p, 5, 50, "Ful CD  Ave(x4)=%5dms", s.FullCDAveX4);
    at(p, 6, 2, "1/3 CD  Max(x1)=%5dms", s.OneThirdCDMaxX1);
    at(p, 6, 26, "1/3 CD  Max(x2)=%5dms", s.OneThirdCDMaxX2);
    at(p, 6, 50, "1/3 CD  Max(x4)=%5dms", s.OneThirdCDMaxX4);
    at(p, 7, 2, "1/3 CD  Ave(x1)=%5dms", s.OneThirdCDAveX1);
    at(p, 7, 26, "1/3 CD  Ave(x2)=%5dms", s.OneThirdCDAveX2);
    at(p, 7, 50, "1/3 CD  Ave(x4)=%5dms", s.OneThirdCDAveX4);
    // Rows 8, 9, 15 and 16 are for the 24-item list only. "(MX)" keeps the width of "(x1)" and
    // shows the X4 field.
    if (random) {
        at(p, 8, 2, "Rnd CD  Max(x1)=%5dms", s.RndCDMaxX1);
        at(p, 8, 26, "Rnd CD  Max(x2)=%5dms", s.RndCDMaxX2);
        at(p, 8, 50, "Rnd CD  Max(MX)=%5dms", s.RndCDMaxX4);
        at(p, 9, 2, "Rnd CD  Ave(x1)=%5dms", s.RndCDAveX1);
        at(p, 9, 26, "Rnd CD  Ave(x2)=%5dms", s.RndCDAveX2);
        at(p, 9, 50, "Rnd CD  Ave(MX)=%5dms", s.RndCDAveX4);
    }
    at(p, 11, 2, "Ful CDR Max(x1)=%5dms", s.FullCDRMaxX1);
    at(p, 11, 26, "Ful CDR Max(x2)=%5dms", s.FullCDRMaxX2);
    at(p, 12, 2, "Ful CDR Ave(x1)=%5dms", s.FullCDRAveX1);
    at(p, 12, 26, "Ful CDR Ave(x2)=%5dms", s.FullCDRAveX2);
    at(p, 13, 2, "1/3 CDR Max(x1)=%5dms", s.OneThirdCDRMaxX1);
    at(p, 13, 26, "1/3 CDR Max(x2)=%5dms", s.OneThirdCDRMaxX2);
    at(p, 14, 2, "1/3 CDR Ave(x1)=%5dms", s.OneThirdCDRAveX1);
    at(p, 14, 26, "1/3 CDR Ave(x2)=%5dms", s.OneThirdCDRAveX2);
    if (random) {
        at(p, 15, 2, "Rnd CDR Max(x1)=%5dms", s.RndCDRMaxX1);
        at(p, 15, 26, "Rnd CDR Max(x2)=%5dms", s.RndCDRMaxX2);
        at(p, 16, 2, "Rnd CDR Ave(x1)=%5dms", s.RndCDRAveX1);
        at(p, 16, 26, "Rnd CDR Ave(x2)=%5dms", s.RndCDRAveX2);
    }
    at(p, 18, 2, "Eject  Time   = %5dms", s.Eject);
    closeInfo(p);
}

} // namespace atp
