/*
 * Holds the 25 rows of text that a freshly started program must show, so that the simulated run
 * and the real terminal are held against one table. The simulated run compares each row exactly;
 * the terminal test first cuts the blanks at the end of both sides, because capture-pane drops
 * them. Both also compare row 1 alone after a dialog has closed. The mode line in row 22 is part
 * of the table, so it matches only while the IDs are still 7 and 6.
 */
#pragma once
// The main screen of atpZ47 right after start-up with examples/z47r.set and /N: (code page 437
// shown as Unicode, as the screen file and a terminal show it).
namespace atp_scenario {

// The index is the screen row, counted from 0. Each string covers 80 columns with its trailing
// blanks, but a frame character takes three bytes in UTF-8, so a byte offset into a row is not a
// column.
inline const char* const kMainScreen[25] = {
    "╔═══════════════CD-R TEST Program for KRZ47R PrePro Ver 0.98═══════════════════╗",
    "║ 1.Inquiry Test        ->              14.Disc Insert         ->              ║",
    "║ 2.Disc Insert         ->              15.Write & Verify (x1) ->              ║",
    "║ 3.Diagnostic Test     ->              16.Write & Verify (x2) ->              ║",
    "║ 4.TOC read Test       ->              17.Disc Insert         ->              ║",
    "║ 5.Full Seek CD   (x1) ->              18.Full Seek CD-R (x1) ->              ║",
    "║ 6.Full Seek CD   (x2) ->              19.Full Seek CD-R (x2) ->              ║",
    "║ 7.Full Seek CD   (MAX ->              20.1/3  Seek CD-R (x1) ->              ║",
    "║ 8.1/3  Seek CD   (x1) ->              21.1/3  Seek CD-R (x2) ->              ║",
    "║ 9.1/3  Seek CD   (x2) ->              22.Random    CD-R (x1) ->              ║",
    "║10.1/3  Seek CD   (MAX ->              23.Random    CD-R (x2) ->              ║",
    "║11.Random    CD   (x1) ->              24.Disc Eject  (Auto)  ->              ║",
    "║12.Random    CD   (x2) ->                                                     ║",
    "║13.Random    CD   (MAX ->                                                     ║",
    "╠════════════════════════════ Result ════════════════════════════╦═══ Judge ═══╣",
    "║                                                                ║             ║",
    "║                                                                ║             ║",
    "║                                                                ║             ║",
    "║                                                                ║             ║",
    "║                                                                ║             ║",
    "║                                                                ║             ║",
    "║                                                                ║             ║",
    "║[Exec_Mode:AUTO| Data_Save:HIDDEN| I.ID:7 | T.ID:6]             ║             ║",
    "╚════════════════════════════════════════════════════════════════╩═════════════╝",
    "Select EXEC[SPACE],DSP_SPEC[ALT-S],CHG_ID[ALT-I],EJECT[KEYPAD0],EXIT[ESC]       ",
};

} // namespace atp_scenario
