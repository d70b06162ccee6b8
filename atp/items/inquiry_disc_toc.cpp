/*
 * Brings a drive from power-on to a recognised disc in four items: wait for it to report empty and
 * check its identity, wait for a disc to become ready, run its self-test, and check the track
 * numbers on the disc. The two waits poll REQUEST SENSE and branch on the sense key and code, and
 * the other steps send one command each through RunCommand. InquiryTest rejects a drive that
 * already holds a disc, so it has to come before DiscInsertTest, and TocReadTest needs the disc in
 * place. Errors leave through Fail, which shows the message and gives the item's return value.
 */
#include "atp/items/inquiry_disc_toc.h"

#include <cstring>
#include <string>

#include "atp/core/atp_program.h"
#include "atp/core/dialogs.h"
#include "atp/fixture/fixture.h"
#include "atp/items/item_steps.h"

namespace atp {

namespace {

// With the 500 ms delay in each failed attempt this comes to at least 1000 seconds of waiting.
constexpr int kInsertAttempts = 2000;
constexpr int kWaitColour = 143; // shows as steady white
constexpr const char* kCheckPower = " Error! Check POWER SWITCH,ID and CABLE.";
// The 0x24 asks for 36 bytes, just enough to reach data[35], the last one InquiryTest uses.
constexpr uint8_t kInquiryCdb[6] = {0x12, 0x00, 0x00, 0x00, 0x24, 0x00};
constexpr uint8_t kSelfTestCdb[6] = {0x1D, 0x04, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kReadTocCdb[10] = {0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x00};

// Returns 1 so that an item can return the call directly. The five-character texts end before
// column offset 7, where InquiryTest writes the revision.
int Fail(AtpProgram& p, int n, const std::string& message, const char* failText) {
    p.screen.PutMessage(2, 7, message, 15);
    PutResult(p, n, failText);
    return 1;
}

// ShowSenseKey explains the sense of Request; REQUEST SENSE leaves Request alone, so the sense the
// drive has just given is put there first, or the text would be that of an older command.
void ShowSense(AtpProgram& p, const uint8_t* sense) {
    ScsiRequest& r = p.Request();
    // The upper half of this byte holds flags, so only the low four bits are the key.
    r.senseKey = sense[2] & 0x0F;
    r.asc = sense[12];
    r.ascq = sense[13];
    // Four bytes, highest first: 00 01 02 03 becomes 0x00010203.
    r.information = uint32_t(sense[3]) << 24 | uint32_t(sense[4]) << 16 | uint32_t(sense[5]) << 8 | sense[6];
    // The caller's buffer must hold at least 18 bytes plus the size of senseBytes.
    std::memcpy(r.senseBytes.data(), sense + 18, r.senseBytes.size());
    p.drive.ShowSenseKey();
}

// Empty is the state wanted and Undecided asks for another pass; Loaded and Failed both end the
// item with the message PowerOnStep has set.
enum class PowerOn { Empty, Loaded, Failed, Undecided };

// One pass of the power-on wait: the drive must come up without a disc.
PowerOn PowerOnStep(AtpProgram& p, uint8_t* sense, const char*& message) {
    const uint8_t target = p.settings.targetId;
    // Set before the first command because the Failed returns all use it; only Loaded replaces it.
    message = kCheckPower;
    if (p.drive.RequestSense(target, sense) != 0) return PowerOn::Failed;
    // After a reset the drive reports its pending conditions one per REQUEST SENSE: first the
    // reset (6/29h), then the possible disc change (6/28h), then no disc (2/3Ah). Another answer
    // in the second or third place is Undecided, and the next pass starts again from whatever the
    // drive reports then.
    if (SenseKeyOf(sense) == 6 && AscOf(sense) == 0x29) {
        if (p.drive.RequestSense(target, sense) != 0) return PowerOn::Failed;
        if (SenseKeyOf(sense) != 6 || AscOf(sense) != 0x28) return PowerOn::Undecided;
        if (p.drive.RequestSense(target, sense) != 0) return PowerOn::Failed;
        return sense[2] == 2 && AscOf(sense) == 0x3A ? PowerOn::Empty : PowerOn::Undecided;
    }
    // With a flag bit set, such as 0x22, the byte matches none of the tests below and ends as
    // Failed.
    const uint8_t key = sense[2]; // taken whole here
    if (key == 2 && AscOf(sense) == 0x3A) return PowerOn::Empty;
    if (key == 2 && AscOf(sense) == 0x04) return PowerOn::Undecided;
    // Key 6 with code 29h was dealt with above, so a key 6 here has another cause and, like key 0,
    // is taken as a disc in the drive.
    if (key == 6 || key == 0) {
        message = " Error! Eject Caddy and try again. ";
        return PowerOn::Loaded;
    }
    ShowSense(p, sense);
    return PowerOn::Failed;
}

// Looks at width characters and not at a terminator: a zero byte within the width is not a blank
// and gives false.
bool AllBlank(const char* text, int width) {
    for (int i = 0; i < width; ++i)
        if (text[i] != ' ') return false;
    return true;
}

} // namespace

int InquiryTest(AtpProgram& p, int n, const ItemArgs&) {
    PutResult(p, n, "Start         ");
    uint8_t sense[kShortTransfer] = {};
    // The drive may keep answering "becoming ready" for ever; the wait is bounded.
    const int64_t deadline = p.machine.clock.calendarTime() + kPowerOnWaitSeconds;
    for (;;) {
        const char* message = nullptr;
        const PowerOn state = PowerOnStep(p, sense, message);
        if (state == PowerOn::Empty) break;
        if (state != PowerOn::Undecided) return Fail(p, n, message, "Fail ");
        // Tested only after an undecided pass, so the drive gets at least one pass, and an empty
        // drive is accepted even when the time has run out.
        if (p.machine.clock.calendarTime() > deadline)
            return Fail(p, n, " Error! Power On Time Over!!", "Fail ");
    }

    uint8_t data[kShortTransfer] = {};
    if (!RunCommand(p, kInquiryCdb, 6, data, kShortTransfer))
        return Fail(p, n, " Error! Inquiry Command", "Fail ");
    // Done before the comparison, so the identity of a drive that then fails is noted too.
    NoteDriveIdentity(p, data);
    const auto c = [&](int i) { return char(data[i]); };
    // Vendor is bytes 8 to 15, product 16 to 31 and revision 32 to 35. The fields touch and have
    // no terminators, so they are printed by character; %s would run from one into the next.
    p.screen.PutMessageF(
        2, 7, 15, " Inquiry Data  [%c%c%c%c%c%c%c%c %c%c%c%c%c%c%c%c%c%c%c%c%c%c%c%c %c%c%c%c]", c(8), c(9),
        c(10), c(11), c(12), c(13), c(14), c(15), c(16), c(17), c(18), c(19), c(20), c(21), c(22), c(23),
        c(24), c(25), c(26), c(27), c(28), c(29), c(30), c(31), c(32), c(33), c(34), c(35));
    p.screen.PutTextAtF(ResultColumn(n) + 7, ResultRow(n), 15, "[%c%c%c%c]\n", c(32), c(33), c(34), c(35));

    const TestSettings& s = p.settings;
    // The check is skipped only when all three settings are blank. One filled setting turns it on
    // for all, and a blank one then matches only a field of spaces.
    const bool compare = !(AllBlank(s.Vendor, kVendorWidth) && AllBlank(s.Product, kProductWidth) &&
                           AllBlank(s.Revision, kRevisionWidth));
    // The full widths are compared, so the padding spaces of a setting count as well.
    if (compare && (std::memcmp(data + 8, s.Vendor, kVendorWidth) != 0 ||
                    std::memcmp(data + 16, s.Product, kProductWidth) != 0 ||
                    std::memcmp(data + 32, s.Revision, kRevisionWidth) != 0))
        return Fail(p, n,
                    FormatText(" Check Data is [%s %s %s]\n\r  Error! Illegal Data ", s.Vendor, s.Product,
                               s.Revision),
                    "Fail ");
    PutResult(p, n, "Pass ");
    return 0;
}

int DiscInsertTest(AtpProgram& p, int n, const ItemArgs&) {
    PutResult(p, n, "Start         ");
    uint8_t sense[kShortTransfer] = {};
    for (int attempt = 0; attempt < kInsertAttempts; ++attempt) {
        if (OperatorBreak(p)) {
            PutResult(p, n, "Key break!    ");
            return 1;
        }
        if (p.drive.RequestSense(p.settings.targetId, sense) != 0)
            return Fail(p, n, " Error Request Sense command", "Fail          ");
        // Tested before the delay, so a drive that is ready passes without waiting another 500 ms.
        if (SenseKeyOf(sense) == 0) {
            PutResult(p, n, "Pass          ");
            return 0;
        }
        p.drive.DelayMs(500);
        // Still the sense read before the delay. Prompt and fixture calls are repeated on each
        // attempt that finds no disc, the tray being cleared before a disc is loaded. A sense that
        // fits neither branch leaves the text alone and just uses up an attempt.
        if (SenseKeyOf(sense) == 2 && AscOf(sense) == 0x3A) {
            PutResult(p, n, p.settings.SelectTest != 0 ? "Insert KPTD-77" : "Insert VMKT-33", kWaitColour);
            p.fixture.FixtureClearTray();
            p.fixture.FixtureLoadDisc(disc_kind::Reference);
        } else if (SenseKeyOf(sense) == 2 && AscOf(sense) == 0x04) {
            PutResult(p, n, "TOC reading   ", kWaitColour);
        }
    }
    return Fail(p, n, " Time Over!!", "Fail          ");
}

// The command's own success is the whole verdict; scratch only gives the transfer a buffer and is
// not looked at.
int DiagnosticTest(AtpProgram& p, int n, const ItemArgs&) {
    PutResult(p, n, "Start         ");
    uint8_t scratch[kShortTransfer] = {};
    if (!RunCommand(p, kSelfTestCdb, 6, scratch, kShortTransfer))
        return Fail(p, n, " Error! Send Diagnostic Command", "Fail ");
    PutResult(p, n, "Pass ");
    return 0;
}

int TocReadTest(AtpProgram& p, int n, const ItemArgs&) {
    PutResult(p, n, "Start         ");
    // The reply overwrites the start of the shared SectorBuffer, so data from an earlier read is
    // lost.
    if (!RunCommand(p, kReadTocCdb, 10, p.SectorBuffer.data(), kShortTransfer))
        return Fail(p, n, " Error! Read TOC Command", "Fail ");
    // SelectTest also chooses the disc name DiscInsertTest asks for, so the two places must stay
    // in step.
    const uint8_t lastTrack = p.settings.SelectTest != 0 ? 1 : 23;
    // Bytes 2 and 3 of the reply are the first and last track numbers. With SelectTest 0 a disc
    // with tracks 1 to 22 is refused.
    if (p.SectorBuffer[2] != 1 || p.SectorBuffer[3] != lastTrack)
        return Fail(p, n, " Error! Illegal DISC.", "Fail ");
    PutResult(p, n, "Pass ");
    return 0;
}

} // namespace atp
