// The error texts: one table per lookup, the result-code texts on the error stream, the sense
// reports on standard output, and the error log.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/scsi_lib/lib_fixture.h"

namespace scsi_lib::test {
namespace {

// Compares the error texts letter for letter, spelling included, because the expected strings are
// the contract. The small helpers fill the buffer with "untouched" before a lookup, so a code that
// writes nothing can be told from one that writes an empty text. The report tests use the fixture
// instead: sense data is scripted through manager_, and what was printed is read from out_ and
// err_, which are kept apart. Both streams pile up during a test, so later checks have to look
// past earlier output.
std::string asc(uint16_t code) {
    char msg[kAscTextSize] = "untouched";
    return GetAdditionalSenseCode(code, msg);
}
// The text is copied into the returned string before msg goes out of scope. A key without a text
// comes back as "untouched".
std::string key(uint16_t code) {
    char msg[kShortTextSize] = "untouched";
    return GetSenseKey(code, msg);
}
std::string encoder(uint16_t code) {
    char msg[kShortTextSize] = "untouched";
    return GetEncoderStatus(code, msg);
}
// Unlike the sense key and encoder lookups, an unknown code here empties the buffer.
std::string writer(uint8_t code) {
    char msg[kShortTextSize] = "untouched";
    return DisplayWriterError(code, msg);
}

TEST(ErrorTexts, AdditionalSenseCodes) {
    const std::pair<uint16_t, const char*> table[] = {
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
        {0x04, "Addition Sense Code not listed in document."},
        {0xA4, "Addition Sense Code not listed in document."},
        {0x1287, "Check Writer Condition."}, // the low 8 bits count
    };
    // A code without an entry still gets a text, the "not listed" one, so this lookup never shows
    // "untouched" here. 0x1287 is cut to 0x87.
    for (const auto& [code, text] : table)
        EXPECT_EQ(asc(code), text) << std::hex << code;
}

TEST(ErrorTexts, SenseKeysTakeByte2Whole) {
    const std::pair<uint16_t, const char*> table[] = {
        {0x00, "No Sense."},        {0x02, "Not Ready."},      {0x04, "Hardware Error."},
        {0x05, "Illegal Request."}, {0x06, "Unit Attention."}, {0x0B, "Aborted Command."},
        {0x01, "untouched"},        {0x03, "untouched"},       {0x62, "untouched"},
        {0x85, "untouched"},
    };
    // The byte is not masked to its low four bits: 0x62 would otherwise read as key 0x02, "Not
    // Ready.", and 0x85 as key 0x05.
    for (const auto& [code, text] : table)
        EXPECT_EQ(key(code), text) << std::hex << code;
}

TEST(ErrorTexts, EncoderStatus) {
    const std::pair<uint16_t, const char*> table[] = {
        {0x00, "Encoder Initializing, normal speed"},
        {0x10, "Encoder Initializing, double speed"},
        {0x20, "Encoder Writing, normal speed"},
        {0x30, "Encoder Writing, double speed"},
        {0x40, "Encoder Reading, normal speed"},
        {0x5F, "Encoder Reading, double speed"},
        {0x60, "untouched"},
        {0xF0, "untouched"},
    };
    // The high digit picks the text and the low one is ignored: 0x5F reads as 0x50. From 0x60 on
    // the buffer is left alone.
    for (const auto& [code, text] : table)
        EXPECT_EQ(encoder(code), text) << std::hex << code;
}

TEST(ErrorTexts, WriterErrors) {
    const char* const table[] = {"No Error",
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
                                 "Illegal Value in EEPROM"};
    // The position in the table is the error code, so the count matters: a lost comma would join
    // two strings into one and shift the codes after it. The last index is 33, or 0x21, so 0x22 is
    // the first code without a text.
    static_assert(std::size(table) == 34);
    for (size_t i = 0; i < std::size(table); ++i)
        EXPECT_EQ(writer(uint8_t(i)), table[i]) << i;
    EXPECT_EQ(writer(0x22), "");
    EXPECT_EQ(writer(0xFF), "");
}

class ErrorReportTest : public LibFixture {};

TEST_F(ErrorReportTest, ResultCodeTextsGoToTheErrorStream) {
    const std::pair<uint16_t, const char*> table[] = {
        {0xFA00, "The Selected HBA is busy\n"},
        {0xFB00, "A time out occured on the selected unit\n"},
        {0xFC00, "The Target device has entered a SCSI phase\t\t\t\t\t\t\tthat the HBA considers invalid\n"},
        {0xFD00, "An unknown SCSI message was received by the HBA\n"},
        {0xFE00, "An unknown interrupt was encountered\n"},
        {0xFF00, "Unit not detected or not connected\n"},
        {0xFFFF, "Unit not detected or not connected\n"},
        {0x0002, "Check Condition\n"},
        {0x0004, "Condition Met/Good\n"},
        {0x0008, "Busy\n"},
        {0x0018, "Reservation conflict\n"},
        {0xFE08, "An unknown interrupt was encountered\nBusy\n"},
        {0x0010, ""},
        {0xF900, ""},
    };
    size_t seen = 0;
    // The high and the low byte are looked up separately: 0xFE08 prints the text for 0xFE00 and
    // then the one for 0x08. Bytes without a text print nothing, so 0xFFFF reads like 0xFF00.
    for (const auto& [code, text] : table) {
        lib_.error.put_scsi_err(code);
        const std::string all = err_.text();
        // The error stream keeps the earlier texts; skipping the first seen characters leaves what
        // this code added.
        EXPECT_EQ(all.substr(seen), text) << std::hex << code;
        seen = all.size();
    }
    EXPECT_EQ(out_.text(), "");
}

TEST_F(ErrorReportTest, ErrScsiForAnUndetectedUnit) {
    // An undetected unit has no sense to give, so no REQUEST SENSE is posted and the returned code
    // is 0.
    EXPECT_EQ(lib_.error.err_scsi(6, 0xFF00), 0);
    EXPECT_EQ(out_.text(), "\n");
    EXPECT_EQ(err_.text(), "Unit not detected or not connected\n");
    EXPECT_TRUE(manager_.posted.empty());
}

TEST_F(ErrorReportTest, ErrScsiForACheckConditionPrintsTheSense) {
    manager_.queued.push_back(checkCondition(senseBytes(0x05, 0x24, 0x0000ABCD)));
    const uint8_t cdb[10] = {0x3B, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    // This call has to come first: it leaves the sense of target 6 held in the adapter layer, from
    // which err_scsi() then takes it.
    ASSERT_EQ(lib_.adaptec.scsi(6, cdb, 10, nullptr, 0, 1), 0x0002);

    // The return value is the additional sense code, byte 12 of the sense data, not the result
    // code passed in.
    EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), 0x24);
    EXPECT_EQ(err_.text(), "Check Condition\n");
    EXPECT_EQ(out_.text(), "\nISSUE REQUEST SENSE\n\n"
                           "         Senskey        : 0x05  (Illegal Request.)\n"
                           "  Additional Sensecode  : 0x24  (Illegal Field In CDB.)\n"
                           " Additional Information : 0x0000abcd\n");
}

TEST_F(ErrorReportTest, ErrScsiWithAKeyWithoutTextAndAFailedFetch) {
    // No CHECK CONDITION came before, so the sense is fetched by a command, and this reply answers
    // it. Key 0x62 has no text, and the brackets must then be empty, not filled with leftovers.
    manager_.queued.push_back(ManagerReply{0x01, 0, 0, {}, senseBytes(0x62, 0x04), 0});
    EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), 0x04);
    EXPECT_NE(out_.text().find("Senskey        : 0x62  ()\n"), std::string::npos);
    EXPECT_NE(out_.text().find("0x04  (Addition Sense Code not listed in document.)"), std::string::npos);

    // The fetch fails: the report still comes, and gives 0.
    ManagerReply gone;
    gone.status = 0x04;
    gone.haStatus = 0x11;
    // REQUEST SENSE is repeated on failure, so one queued reply would not do; the standing one
    // fails each try.
    manager_.standing = gone;
    EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), 0);
    // The failed fetch is reported as zeros, so the key 0x62 from the first report must not turn
    // up again as the current one.
    EXPECT_NE(out_.text().rfind("0x00  (No Sense.)"), std::string::npos);
}

TEST_F(ErrorReportTest, PrintSense) {
    manager_.queued.push_back(ManagerReply{0x01, 0, 0, {}, senseBytes(0x06, 0x29, 0x01020304), 0});
    // Here 0 means that the fetch worked, whereas err_scsi() returns the additional sense code.
    EXPECT_EQ(lib_.error.print_sense(3), 0);
    EXPECT_EQ(out_.text(), "ISSUE REQUEST SENSE\n\r"
                           "        SENSEKEY       : 00000006H\n"
                           " ADDITIONAL SENSECODE  : 00000029H\n"
                           "ADDITIONAL INFORMATION : 01020304H\n");
    ManagerReply gone;
    gone.status = 0x82;
    manager_.standing = gone;
    EXPECT_EQ(lib_.error.print_sense(3), 0xFF00);
    // The failure line follows the first report directly, so the "ISSUE REQUEST SENSE" heading is
    // printed only once a fetch has succeeded. The message goes to standard output, and the result
    // code 0xFF00 is handed back.
    EXPECT_NE(out_.text().find("01020304H\nFailed at REQUEST SENSE\n"), std::string::npos);
    EXPECT_EQ(err_.text(), "");
}

TEST_F(ErrorReportTest, PrintCheckResult) {
    // The printed fields are the first three bytes and the fifth; the 0x00 between them is not
    // shown. Error code 0x18 is 24, the entry at that position in the writer table.
    lib_.error.PrintCheckResult(3, WrStatus{0x01, 0x18, 0x2A, 0x00, 0x5C, 0, 0, 0});
    EXPECT_EQ(out_.text(), "\nWriter ID is 3              Check Writer Result-------------------\n"
                           "Return Code:01h  Error Code:18h  Status:2ah  Disc Information:5ch\n"
                           "Error is \"Illegal Value in EEPROM (WRQ-K1)\"\n");
}

TEST_F(ErrorReportTest, ErrorLogOnlyGrows) {
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("scsi_lib_error_log_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    lib_.error.logPath = (dir / kErrorLogName).string();
    lib_.error.WriteErrorLogData("first message");
    lib_.error.WriteErrorLogData("second");
    // Reading right after the second call also shows that each message has reached the file by the
    // time the call returns.
    std::ifstream log(lib_.error.logPath);
    std::string content((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(content, "first message\nsecond\n");

    // The folder does not exist, so the log cannot be opened. The failure must stay silent on both
    // streams, since the log is written while other errors are being reported.
    lib_.error.logPath = (dir / "missing" / kErrorLogName).string();
    lib_.error.WriteErrorLogData("nowhere"); // says nothing
    EXPECT_EQ(out_.text() + err_.text(), "");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace scsi_lib::test
