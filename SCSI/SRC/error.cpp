/*
 * Turns result codes, sense bytes and writer statuses into text and prints them as reports. The
 * free functions look a code up in constant tables and put the text in a buffer owned by the
 * caller, while ErrorReport combines them with sense data fetched through Adaptec. In err_scsi the
 * result code is printed first, and a low byte of 02h leads on to the sense report. The fetch can
 * reuse what the last request left in the adapter's block, so a report should follow the failed
 * command before another one is sent.
 */
#include "SCSI/SRC/error.h"

#include <cstdio>
#include <cstring>

namespace scsi_lib {

namespace {

struct CodeText {
    uint8_t code;
    const char* text;
};

// The order of entries is free, since find compares codes one by one. A text has to fit
// kAscTextSize with its terminator, because it is copied without a length check.
constexpr CodeText kAscTexts[] = {
    {0x00, "No addition sense information."},
    {0x1A, "Parameter List Length Error."},
    {0x20, "Invalid Command Operation Code."},
    {0x24, "Illegal Field In CDB."},
    {0x25, "Invalid LUN."},
    {0x26, "Invalid Field In Parameter List."},
    {0x29, "Power On Or Reset Or Bus Device Reset Occured."},
    {0x2A, "Mode Select Parameters Changed."},
    {0x39, "Saving Parameters not Supported."},
    {0x42, "Power On Diagnostic Failure."},
    {0x43, "Message Reject Error."},
    {0x44, "Internal Controller Error."},
    {0x47, "SCSI Interface Parity Error."},
    {0x48, "Initator Detected Error."},
    {0x49, "Inapporopriate / Illegal Message Error."},
    {0x80, "Writer completed writing operation."},
    {0x81, "Encoder not ready."},
    {0x82, "No writer is ready to write."},
    {0x83, "Some Writers fail writing, other writers continue to write."},
    {0x84, "WRITER ERROR/ABORT."},
    {0x85, "Writer Error / Complete."},
    {0x86, "The buffer of encoder is empty, maybe the initiator's transfer speed is not fast enough."},
    {0x87, "Check Writer Condition."},
    {0x88, "Illegal Cue Sheet."},
    {0x89, "Inappopriate Command Error."},
    {0xA1, "Nonrecoverd Data Error."},
    {0xA2, "No SYNC Pattern."},
    {0xA3, "No HEADER Address."},
    {0xA5, "No SUBCODE Address."},
};
constexpr const char* kAscUnknown = "Addition Sense Code not listed in document.";

constexpr CodeText kSenseKeyTexts[] = {
    {0x00, "No Sense."},        {0x02, "Not Ready."},      {0x04, "Hardware Error."},
    {0x05, "Illegal Request."}, {0x06, "Unit Attention."}, {0x0B, "Aborted Command."},
};

// Indexed by the error code, 00h to 21h.
constexpr const char* kWriterErrorTexts[] = {
    "No Error",
    "Illegal command",
    "Command busy",
    "Tray open error",
    "No disc error",
    "No ATIP error",
    "Focus Error",
    "Spindle Error",
    "Sled Error",
    "Seek Error",
    "Command Length Error",
    "Command Time Out Error",
    "Command Buffer Error",
    "Read/Write Abort Error",
    "APC Error",
    "OPC Error",
    "Illegal Parameter",
    "Open/Close Error",
    "Inappropriate Stop Command",
    "Tracking AGC Error",
    "EEPROM Read/Write Error",
    "Inappropriate Command",
    "Command Abort",
    "ATIP Continuity Error",
    "Illegal Value in EEPROM (WRQ-K1)",
    "Write Power Calibration Failure",
    "Reading TOC Failure",
    "Damaged Disc",
    "Not Enough Recordable Area",
    "No EFM",
    "EFM PLL Unlock Error",
    "No PCA",
    "Internal Controller Error",
    "Illegal Value in EEPROM",
};
// The position is the error code, so an entry dropped from the middle would shift the texts behind
// it; the assertion catches a changed count.
static_assert(std::size(kWriterErrorTexts) == 0x22);

// Result-code texts by the high byte, FAh first.
constexpr const char* kHighByteTexts[] = {
    "The Selected HBA is busy\n",
    "A time out occured on the selected unit\n",
    "The Target device has entered a SCSI phase\t\t\t\t\t\t\tthat the HBA considers invalid\n",
    "An unknown SCSI message was received by the HBA\n",
    "An unknown interrupt was encountered\n",
    "Unit not detected or not connected\n",
};

constexpr CodeText kLowByteTexts[] = {
    {0x02, "Check Condition\n"},
    {0x04, "Condition Met/Good\n"},
    {0x08, "Busy\n"},
    {0x18, "Reservation conflict\n"},
};

// The first match wins. A null result leaves the fallback to the caller: a default text, an
// untouched buffer or no output.
template <size_t N> const char* find(const CodeText (&table)[N], uint8_t code) {
    for (const CodeText& entry : table)
        if (entry.code == code) return entry.text;
    return nullptr;
}

} // namespace

// The high byte of code is dropped, so 1A24h looks up 24h. Some text is written for every value.
char* GetAdditionalSenseCode(uint16_t code, char* msg) {
    const char* text = find(kAscTexts, uint8_t(code));
    std::strcpy(msg, text ? text : kAscUnknown);
    return msg;
}

// A key without an entry, such as 03h, writes nothing, so a caller that prints msg has to
// initialise it.
char* GetSenseKey(uint16_t code, char* msg) {
    if (const char* text = find(kSenseKeyTexts, uint8_t(code))) std::strcpy(msg, text);
    return msg;
}

// Bit 5 means writing, bit 6 reading and bit 4 double speed: 30h gives "Encoder Writing, double
// speed", and 00h gives "Encoder Initializing, normal speed".
char* GetEncoderStatus(uint16_t code, char* msg) {
    const bool writing = (code & 0x20) != 0;
    const bool reading = (code & 0x40) != 0;
    if (writing && reading) return msg;
    const char* state = writing ? "Encoder Writing" : reading ? "Encoder Reading" : "Encoder Initializing";
    std::snprintf(msg, kShortTextSize, "%s, %s", state, (code & 0x10) ? "double speed" : "normal speed");
    return msg;
}

char* DisplayWriterError(uint8_t error, char* msg) {
    // The range test comes before the index: 21h is the last entry, and 22h gives an empty string.
    std::strcpy(msg, error < std::size(kWriterErrorTexts) ? kWriterErrorTexts[error] : "");
    return msg;
}

// The two bytes are looked up independently, so a code can print two texts, one or none: 0002h
// prints just "Check Condition", and 0000h prints nothing.
void ErrorReport::put_scsi_err(uint16_t code) {
    const uint8_t high = uint8_t(code >> 8);
    // FAh is index 0, so FC00h picks index 2, the phase error. FF00h and FFFFh both pick index 5.
    if (high >= 0xFA) std::fputs(kHighByteTexts[high - 0xFA], io_.err);
    if (const char* text = find(kLowByteTexts, uint8_t(code))) std::fputs(text, io_.err);
    std::fflush(io_.err);
}

uint8_t ErrorReport::err_scsi(uint8_t id, uint16_t code) {
    std::fputs("\n", io_.out);
    std::fflush(io_.out); // the line end comes before the error text on a terminal
    put_scsi_err(code);
    // The adapter's own failure codes end in 00h or FFh, so they leave here and no sense data is
    // requested for them.
    if (uint8_t(code) != 0x02) return 0;

    std::fputs("ISSUE REQUEST SENSE\n\n", io_.out);
    // Zeroed so that the report below has defined bytes to print even when the fetch delivers
    // nothing.
    uint8_t sense[kSenseLength] = {};
    const bool fetched = adaptec_.req_sense(id, sense) == 0;
    // Starts empty because GetSenseKey leaves it alone for an unlisted key.
    char keyText[kShortTextSize] = "";
    char ascText[kAscTextSize] = "";
    GetSenseKey(sense[2], keyText);
    GetAdditionalSenseCode(sense[12], ascText);
    // The highest offset used is 21, within the 23 bytes fetched. The report is printed after a
    // failed fetch too.
    std::fprintf(
        io_.out,
        "         Senskey        : 0x%02x  (%s)\n  Additional Sensecode  : 0x%02x  (%s)\n Additional "
        "Information : 0x%02x%02x%02x%02x\n",
        sense[2], keyText, sense[12], ascText, sense[18], sense[19], sense[20], sense[21]);
    std::fflush(io_.out);
    // A return of 0 covers three cases: no CHECK CONDITION, a failed fetch and an ASC of 00h.
    return fetched ? sense[12] : 0;
}

// Unlike err_scsi, this prints no sense values after a failed fetch and hands back the result code
// of the fetch instead.
uint16_t ErrorReport::print_sense(uint8_t id) {
    uint8_t sense[kSenseLength] = {};
    const uint16_t code = adaptec_.req_sense(id, sense);
    if (code != 0) {
        std::fputs("Failed at REQUEST SENSE\n", io_.out);
        return code;
    }
    std::fputs("ISSUE REQUEST SENSE\n\r", io_.out);
    std::fprintf(io_.out, "        SENSEKEY       : %08XH\n", sense[2]);
    std::fprintf(io_.out, " ADDITIONAL SENSECODE  : %08XH\n", sense[12]);
    // The four bytes are joined high byte first: 00h 01h 02h 03h prints as 00010203H.
    std::fprintf(io_.out, "ADDITIONAL INFORMATION : %02X%02X%02X%02XH\n", sense[18], sense[19], sense[20],
                 sense[21]);
    return 0;
}

void ErrorReport::PrintCheckResult(uint8_t wtid, const WrStatus& status) {
    char text[kShortTextSize];
    std::fprintf(io_.out, "\nWriter ID is %d              ", wtid);
    std::fputs("Check Writer Result-------------------\n", io_.out);
    std::fprintf(io_.out, "Return Code:%02xh  Error Code:%02xh  Status:%02xh  Disc Information:%02xh\n",
                 status.ret_c, status.error, status.status, status.discinfo);
    // DisplayWriterError fills text for any error value, so the buffer needs no initial contents.
    std::fprintf(io_.out, "Error is \"%s\"\n", DisplayWriterError(status.error, text));
}

void ErrorReport::WriteErrorLogData(const char* msg) {
    // The file is opened and closed for each line, so a line is handed to the system before the
    // call returns, and a changed logPath takes effect at the next call.
    FILE* log = std::fopen(logPath.c_str(), "a+");
    if (log == nullptr) return;
    std::fprintf(log, "%s\n", msg);
    std::fclose(log);
}

} // namespace scsi_lib
