/*
 * Waits for a suitable CD-R to be inserted, or checks that the disc comes out. Both waits poll the
 * drive with RequestSense and act on the sense key and code, within a limited number of rounds.
 * CdrInsertTest ejects first, prompts while the drive is empty, and checks the mode page once the
 * sense key is 0. EjectTest times one eject command or waits for the operator, depending on
 * LastEject. Both items return 0 for a pass and 1 otherwise.
 */
#include "atp/items/cdr_insert_eject.h"

#include "atp/core/atp_program.h"
#include "atp/core/dialogs.h"
#include "atp/core/run_driver.h"
#include "atp/items/item_steps.h"

namespace atp {

namespace {

// With the 500 ms delay in each round this is about 1000 s; the 200 eject rounds make about 100 s.
// A refused disc uses up a round without the delay.
constexpr int kInsertAttempts = 2000;
constexpr int kEjectAttempts = 200;
constexpr int kEjectKey = 0x0A00;
constexpr int kWaitColour = 143; // shows as steady white
constexpr uint8_t kModeSense23[6] = {0x1A, 0x00, 0x23, 0x00, 0x30, 0x00};
constexpr uint8_t kEjectCdb[6] = {0x1B, 0x00, 0x00, 0x00, 0x02, 0x00};

int Fail(AtpProgram& p, int n, const char* message) {
    p.screen.PutMessage(2, 7, message, 15);
    PutResult(p, n, "Fail          ");
    return 1;
}

// Byte 16 must not be 80h; stage 1 wants byte 17, stage 2 byte 19 non-zero.
bool Accepted(const uint8_t* page, int stage) {
    // Checked first, so 0x80 here refuses the disc whatever bytes 17 and 19 hold.
    if (page[16] == 0x80) return false;
    return stage == 1 ? page[17] != 0 : page[19] != 0;
}

int EjectByCommand(AtpProgram& p, int n) {
    uint8_t scratch[kShortTransfer] = {};
    if (!RunCommand(p, kEjectCdb, 6, scratch, kShortTransfer)) {
        p.screen.PutMessage(2, 7, " Error! Eject Command", 15);
        return 1;
    }
    const int16_t time = p.CommandTimeMs();
    std::string text = FormatText("Eject[%4dms] ", time);
    PutResult(p, n, text);
    // Logged before the limit is applied, so a time over the limit is recorded too.
    if (p.LogWanted()) LogValue(p, time);
    // Compared unsigned; equal passes.
    const bool over = uint16_t(time) > uint16_t(p.settings.Eject);
    // With a limit of 3000, 3000 passes and 3001 fails. The result column keeps the measured time
    // either way.
    p.screen.PutMessage(2, 7, over ? " Spec. Over!  " : text, 15);
    return over ? 1 : 0;
}

int EjectByOperator(AtpProgram& p, int n) {
    uint8_t sense[kShortTransfer] = {};
    for (int attempt = 0; attempt < kEjectAttempts; ++attempt) {
        if (p.screen.KeyWaiting()) {
            int key = p.screen.ReadKey();
            if (key == 27) {
                if (ConfirmQuitTest(p) != 0) {
                    PutResult(p, n, "Key break!    ");
                    return 1;
                }
            } else if (key == kEjectKey) {
                uint8_t scratch[kShortTransfer] = {};
                if (!RunCommand(p, kEjectCdb, 6, scratch, kShortTransfer)) {
                    p.screen.PutMessage(2, 7, " Error! Eject Command", 15);
                    return 1;
                }
                PutResult(p, n, "Pass          ");
                return 0;
            }
        }
        if (p.drive.RequestSense(p.settings.targetId, sense) != 0) return Fail(p, n, " Error Request Sense command");
        // Key 2 with code 3Ah is SCSI's medium not present: the disc is out, so the item passes
        // however it was ejected.
        if (SenseKeyOf(sense) == 2 && AscOf(sense) == 0x3A) {
            p.fixture.FixtureClearTray();
            PutResult(p, n, "Pass          ");
            return 0;
        }
        p.drive.DelayMs(500);
        if (SenseKeyOf(sense) == 0) PutResult(p, n, "Push [EJECT]", kWaitColour);
    }
    return Fail(p, n, " Time Over!!");
}

} // namespace

int CdrInsertTest(AtpProgram& p, int n, const ItemArgs& args) {
    const int stage = args.stage;
    // Begins with an eject so that a disc left in the drive is not taken for the one to be
    // inserted.
    EjectDisc(p, p.settings.targetId);
    PutResult(p, n, "Start         ");
    uint8_t sense[kShortTransfer] = {};
    for (int attempt = 0; attempt < kInsertAttempts; ++attempt) {
        // Short-circuiting reads a key only when one waits; keys other than Escape are dropped.
        if (p.screen.KeyWaiting() && p.screen.ReadKey() == 27 && ConfirmQuitTest(p) != 0) {
            PutResult(p, n, "Key break!    ");
            return 1;
        }
        if (p.drive.RequestSense(p.settings.targetId, sense) != 0) return Fail(p, n, " Error Request Sense command");
        if (SenseKeyOf(sense) == 0) {
            if (!RunCommand(p, kModeSense23, 6, p.ModeBuffer.data(), kShortTransfer))
                return Fail(p, n, " Error! Mode Sense 23H ");
            if (Accepted(p.ModeBuffer.data(), stage)) {
                PutResult(p, n, "Pass          ");
                return 0;
            }
            // The refused disc goes out, and a later round prompts again once the drive reports no
            // medium.
            EjectDisc(p, p.settings.targetId);
            continue;
        }
        p.drive.DelayMs(500);
        if (SenseKeyOf(sense) == 2 && AscOf(sense) == 0x3A) {
            PutResult(p, n, stage == 1 ? "Ins. Bef. CD-R" : "Ins. Aft. CD-R", kWaitColour);
            p.fixture.FixtureLoadDisc(stage == 1 ? disc_kind::CdrBefore : disc_kind::CdrAfter);
        } else if (SenseKeyOf(sense) == 2 && AscOf(sense) == 0x04) {
            PutResult(p, n, "Disc Checking ", kWaitColour);
        }
    }
    return Fail(p, n, " Time Over!!");
}

int EjectTest(AtpProgram& p, int n, const ItemArgs&) {
    PutResult(p, n, "Start         ");
    return p.settings.LastEject == 0 ? EjectByCommand(p, n) : EjectByOperator(p, n);
}

} // namespace atp
