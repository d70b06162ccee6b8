// The error texts where they are shown: the result-code texts on the error stream, the sense
// report and the check result on standard output; the lookups' own rules; the error log.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/scsi_lib/lib_fixture.h"

namespace scsi_lib::test {
namespace {

// Checks the error texts in two ways: the lookups are called directly through small helpers, and
// the reports are run on a fixture that captures standard output and the error stream. The helpers
// fill the buffer with a marker word first, so a lookup that writes nothing shows up. In the
// report tests, replies are queued on the fixture's manager before the call that consumes them.
// Captured text piles up within a test, so loops remember its length or search from the end to
// look at the newest report.
std::string asc(uint16_t code) {
    char msg[kAscTextSize] = "untouched";
    return GetAdditionalSenseCode(code, msg);
}
// The text becomes a std::string before msg goes out of scope, so a result pointing into the
// buffer stays usable.
std::string key(uint16_t code) {
    char msg[kShortTextSize] = "untouched";
    return GetSenseKey(code, msg);
}
std::string encoder(uint16_t code) {
    char msg[kShortTextSize] = "untouched";
    return GetEncoderStatus(code, msg);
}

// What the lookups do beyond their tables; the texts themselves are checked where they are shown.
TEST(ErrorTexts, LookupRules) {
    EXPECT_EQ(asc(0x1287), asc(0x87)); // the low 8 bits count
    // An unknown additional code gets a sentence of its own, while an unknown key changes nothing.
    EXPECT_EQ(asc(0x04), "Addition Sense Code not listed in document.");
    EXPECT_EQ(key(0x85), "untouched"); // the whole byte is the key, flag bits included
    EXPECT_EQ(key(0x01), "untouched"); // no text: the caller's buffer is left alone
    char msg[kShortTextSize] = "untouched";
    // Codes past the table give an empty string here, the third way the lookups treat an unknown
    // code.
    EXPECT_STREQ(DisplayWriterError(0x22, msg), "");
    EXPECT_STREQ(DisplayWriterError(0xFF, msg), "");
}

TEST(ErrorTexts, EncoderStatus) {
    // The upper four bits choose the text and the lower four are ignored: 0x5F reads as reading at
    // double speed. From 0x60 on, the buffer is left alone.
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
    for (const auto& [code, text] : table)
        EXPECT_EQ(encoder(code), text) << std::hex << code;
}

// Each test gets a fresh fixture, so its captured text starts out empty.
class ErrorReportTest : public LibFixture {};

TEST_F(ErrorReportTest, ResultCodeTextsGoToTheErrorStream) {
    // The high byte's text comes first, then the low byte's, so 0xFE08 prints two lines. A byte
    // without a text adds nothing: 0xFFFF prints one line, 0x0010 none.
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
    // The captured stream keeps the output of earlier codes; only what lies past this offset
    // belongs to the current one.
    size_t seen = 0;
    for (const auto& [code, text] : table) {
        lib_.error.put_scsi_err(code);
        const std::string all = err_.text();
        EXPECT_EQ(all.substr(seen), text) << std::hex << code;
        seen = all.size();
    }
    EXPECT_EQ(out_.text(), "");
}

TEST_F(ErrorReportTest, ErrScsiForAnUndetectedUnit) {
    EXPECT_EQ(lib_.error.err_scsi(6, 0xFF00), 0);
    EXPECT_EQ(out_.text(), "\n");
    EXPECT_EQ(err_.text(), "Unit not detected or not connected\n");
    // With no unit there, no command may go out to ask for sense data, and the return value is 0.
    EXPECT_TRUE(manager_.posted.empty());
}

TEST_F(ErrorReportTest, ErrScsiForACheckConditionPrintsTheSense) {
    // Only one reply is queued and the scsi call below takes it. The report still shows its key
    // and code, so the sense data must outlast the failed command.
    manager_.queued.push_back(checkCondition(senseBytes(0x05, 0x24, 0x0000ABCD)));
    const uint8_t cdb[10] = {0x3B, 1, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(lib_.adaptec.scsi(6, cdb, 10, nullptr, 0, 1), 0x0002);

    // The return value is the additional sense code, not the key 0x05.
    EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), 0x24);
    EXPECT_EQ(err_.text(), "Check Condition\n");
    EXPECT_EQ(out_.text(), "\nISSUE REQUEST SENSE\n\n"
                           "         Senskey        : 0x05  (Illegal Request.)\n"
                           "  Additional Sensecode  : 0x24  (Illegal Field In CDB.)\n"
                           " Additional Information : 0x0000abcd\n");
}

// The sense report names the key and the code as the drive's manual spells them (so do the
// operators' notes: a corrected spelling would no longer match them).
TEST_F(ErrorReportTest, SenseReportTexts) {
    struct Case {
        uint8_t key, asc;
        const char* keyText;
        const char* ascText;
    };
    // The last row covers missing texts: key 0x03 leaves empty parentheses, and code 0xA4 gets the
    // general sentence.
    const Case cases[] = {
        {0x00, 0x00, "No Sense.", "No addition sense information."},
        {0x02, 0x81, "Not Ready.", "Encoder not ready."},
        {0x04, 0x44, "Hardware Error.", "Internal Controller Error."},
        {0x05, 0x20, "Illegal Request.", "Invalid Command Operation Code."},
        {0x06, 0x29, "Unit Attention.", "Power On Or Reset Or Bus Device Reset Occured."},
        {0x0B, 0x48, "Aborted Command.", "Initator Detected Error."},
        {0x0B, 0x49, "Aborted Command.", "Inapporopriate / Illegal Message Error."},
        {0x05, 0x89, "Illegal Request.", "Inappopriate Command Error."},
        {0x04, 0xA1, "Hardware Error.", "Nonrecoverd Data Error."},
        {0x04, 0x86, "Hardware Error.",
         "The buffer of encoder is empty, maybe the initiator's transfer speed is not fast enough."},
        {0x04, 0xA5, "Hardware Error.", "No SUBCODE Address."},
        {0x03, 0xA4, "", "Addition Sense Code not listed in document."},
    };
    for (const Case& c : cases) {
        manager_.queued.push_back(ManagerReply{0x01, 0, 0, {}, senseBytes(c.key, c.asc), 0});
        // Searching from here keeps the report of an earlier case from satisfying this one.
        const size_t seen = out_.text().size();
        EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), c.asc);
        // The longest pair needs under 200 characters. A longer text would be cut by snprintf, and
        // the search would then pass on the beginning alone.
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "         Senskey        : 0x%02x  (%s)\n  Additional Sensecode  : 0x%02x  (%s)\n",
                      c.key, c.keyText, c.asc, c.ascText);
        EXPECT_NE(out_.text().find(expected, seen), std::string::npos) << expected;
    }
}

// The writer's error code is named in the check result, first to last entry.
TEST_F(ErrorReportTest, CheckResultNamesTheWriterError) {
    // 0x22 lies just past the last entry and must give empty quotes, not a neighbour's text.
    const std::pair<uint8_t, const char*> table[] = {
        {0x00, "No Error"},
        {0x03, "Tray open error"},
        {0x12, "Inappropriate Stop Command"},
        {0x18, "Illegal Value in EEPROM (WRQ-K1)"},
        {0x1B, "Damaged Disc"},
        {0x21, "Illegal Value in EEPROM"},
        {0x22, ""},
    };
    for (const auto& [error, text] : table) {
        const size_t seen = out_.text().size();
        lib_.error.PrintCheckResult(3, WrStatus{0x01, error, 0x2A, 0x00, 0x5C, 0, 0, 0});
        // rfind picks the newest report. If a call printed nothing, it would find the one before,
        // which is why the length is compared as well.
        EXPECT_EQ(out_.text().substr(out_.text().rfind("Error is ")),
                  "Error is \"" + std::string(text) + "\"\n")
            << int(error);
        EXPECT_GT(out_.text().size(), seen);
    }
}

TEST_F(ErrorReportTest, ErrScsiWithAKeyWithoutTextAndAFailedFetch) {
    // Key 0x62 has no text, although its low four bits alone would mean Not Ready. The report must
    // print empty parentheses, not leftover buffer contents.
    manager_.queued.push_back(ManagerReply{0x01, 0, 0, {}, senseBytes(0x62, 0x04), 0});
    EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), 0x04);
    EXPECT_NE(out_.text().find("Senskey        : 0x62  ()\n"), std::string::npos);
    EXPECT_NE(out_.text().find("0x04  (Addition Sense Code not listed in document.)"), std::string::npos);

    // The fetch fails: the report still comes, and gives 0.
    ManagerReply gone;
    gone.status = 0x04;
    gone.haStatus = 0x11;
    // The queued reply is used up by now, so the next request gets this standing one. The second
    // report must show zeros and not the 0x62 and 0x04 from before.
    manager_.standing = gone;
    EXPECT_EQ(lib_.error.err_scsi(6, 0x0002), 0);
    EXPECT_NE(out_.text().rfind("0x00  (No Sense.)"), std::string::npos);
}

TEST_F(ErrorReportTest, PrintSense) {
    manager_.queued.push_back(ManagerReply{0x01, 0, 0, {}, senseBytes(0x06, 0x29, 0x01020304), 0});
    EXPECT_EQ(lib_.error.print_sense(3), 0);
    // Unlike err_scsi, this report prints numbers only, as eight upper-case hex digits, and its
    // heading ends in line feed, then carriage return.
    EXPECT_EQ(out_.text(), "ISSUE REQUEST SENSE\n\r"
                           "        SENSEKEY       : 00000006H\n"
                           " ADDITIONAL SENSECODE  : 00000029H\n"
                           "ADDITIONAL INFORMATION : 01020304H\n");
    ManagerReply gone;
    gone.status = 0x82;
    manager_.standing = gone;
    EXPECT_EQ(lib_.error.print_sense(3), 0xFF00);
    // The failure line follows the first report directly, so a failed fetch prints no heading. It
    // goes to standard output, and the error stream stays empty.
    EXPECT_NE(out_.text().find("01020304H\nFailed at REQUEST SENSE\n"), std::string::npos);
    EXPECT_EQ(err_.text(), "");
}

TEST_F(ErrorReportTest, PrintCheckResult) {
    // The values are return code, error code, status, one that is not printed (0x00), and disc
    // information.
    lib_.error.PrintCheckResult(3, WrStatus{0x01, 0x18, 0x2A, 0x00, 0x5C, 0, 0, 0});
    EXPECT_EQ(out_.text(), "\nWriter ID is 3              Check Writer Result-------------------\n"
                           "Return Code:01h  Error Code:18h  Status:2ah  Disc Information:5ch\n"
                           "Error is \"Illegal Value in EEPROM (WRQ-K1)\"\n");
}

TEST_F(ErrorReportTest, ErrorLogOnlyGrows) {
    // The process id keeps parallel runs apart. Clearing the folder first matters because the log
    // is appended to, so lines left from an earlier run would break the comparison.
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("scsi_lib_error_log_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    lib_.error.logPath = (dir / kErrorLogName).string();
    lib_.error.WriteErrorLogData("first message");
    lib_.error.WriteErrorLogData("second");
    // Read while the library object still exists, so each call must have got its line into the
    // file by the time it returns.
    std::ifstream log(lib_.error.logPath);
    std::string content((std::istreambuf_iterator<char>(log)), {});
    EXPECT_EQ(content, "first message\nsecond\n");

    // The parent folder does not exist and is not created, so the log cannot be opened; the call
    // must return without a word on either stream.
    lib_.error.logPath = (dir / "missing" / kErrorLogName).string();
    lib_.error.WriteErrorLogData("nowhere"); // says nothing
    EXPECT_EQ(out_.text() + err_.text(), "");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace scsi_lib::test
