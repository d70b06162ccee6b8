// The first four items against the simulated drive: the power-on wait and identification, the disc
// insert by the fixture or the operator, the self test and the table of contents.
#include <gtest/gtest.h>

#include <cstring>

#include "atp/items/inquiry_disc_toc.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_items/item_bench.h"

namespace items_test {
namespace {

using sim::DiscKind;

// No extra arguments: each item called here takes what it needs from the settings and the bench.
constexpr atp::ItemArgs kNoArgs{};

// Copies at most one byte less than each field holds and leaves the last byte as it was, so the
// text ends properly only because that byte is already zero. The callers pad with blanks to the
// full 8, 16 and 4 characters, as the drive reports them.
void SetIdentity(atp::TestSettings& s, const char* vendor, const char* product, const char* revision) {
    std::strncpy(s.Vendor, vendor, sizeof s.Vendor - 1);
    std::strncpy(s.Product, product, sizeof s.Product - 1);
    std::strncpy(s.Revision, revision, sizeof s.Revision - 1);
}

// StartRun has to come first, because on the station bench the drive gets its power through the
// fixture. ClearCommands then moves the mark, so the opcode string holds only what the item itself
// sent.
TEST(InquiryTest, PassesOnAFreshDriveInTheFixtureAndShowsItsIdentity) {
    ItemBench b(StationBench());
    b.StartRun();
    SetIdentity(b.p().settings, "TAVO    ", "CD-R KRZ47R     ", "1.08");
    b.ClearCommands();
    EXPECT_EQ(atp::InquiryTest(b.p(), 0, kNoArgs), 0);
    // Power-on reset, medium may have changed, no medium: then the identification.
    EXPECT_EQ(b.Opcodes(), "03 03 03 12 ");
    // The host buffer is 255 bytes, but the command asks for 0x24 = 36: the 8 leading bytes of the
    // INQUIRY data and the 8 + 16 + 4 = 28 identity bytes.
    EXPECT_EQ(b.Command(3).length, 255u);
    EXPECT_EQ(b.Command(3).cdb[4], 0x24);
    EXPECT_EQ(b.Result(0), "Pass   [1.08] ");
    EXPECT_EQ(b.Message(), " Inquiry Data  [TAVO     CD-R KRZ47R      1.08]");
}

// Each failing row differs from the drive's own identity in one field or in letter case only, so a
// comparison that skips a field or ignores case would let one of them through.
TEST(InquiryTest, IdentificationMustMatchAll28BytesLetterCaseIncluded) {
    const struct {
        const char *vendor, *product, *revision;
        bool passes;
    } cases[] = {
        {"TAVO    ", "CD-R KRZ47R     ", "1.08", true},
        {"        ", "                ", "    ", true}, // all blanks: no comparison
        {"TAVO    ", "CD-R KRZ47R     ", "1.0B", false},
        {"TAVO    ", "cd-r KRZ47R     ", "1.08", false},
        {"TAVX    ", "CD-R KRZ47R     ", "1.08", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.vendor) + c.product + c.revision);
        ItemBench b(ServiceBench());
        b.Settle(3000);
        SetIdentity(b.p().settings, c.vendor, c.product, c.revision);
        EXPECT_EQ(atp::InquiryTest(b.p(), 0, kNoArgs), c.passes ? 0 : 1);
        EXPECT_EQ(b.Result(0).substr(0, 5), c.passes ? "Pass " : "Fail ");
        if (!c.passes) {
            // A mismatch writes two lines: the expected identity comes first and has moved up one
            // line by the time the error text stands on the last one.
            EXPECT_EQ(b.Message(1),
                      std::string(" Check Data is [") + c.vendor + " " + c.product + " " + c.revision + "]");
            EXPECT_EQ(b.Message(), "  Error! Illegal Data");
        }
    }
}

TEST(InquiryTest, PowerOnWaitFailures) {
    const struct {
        std::string bench;
        const char* message;
    } cases[] = {
        // A disc left in the drive.
        {ServiceBench("disc = \"KPTD-77\"\n"), " Error! Eject Caddy and try again."},
        // Switched off: REQUEST SENSE gets no answer.
        {ServiceBench("powered = false\n"), " Error! Check POWER SWITCH,ID and CABLE."},
    };
    // The extra text follows the [targets.6] keys, so "disc" and "powered" apply to drive 6. The
    // 12 seconds let the disc that was left in become ready before the item looks at the drive.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ItemBench b(c.bench);
        b.Settle(12000);
        EXPECT_EQ(atp::InquiryTest(b.p(), 0, kNoArgs), 1);
        EXPECT_EQ(b.Message(), c.message);
        EXPECT_EQ(b.Result(0).substr(0, 5), "Fail ");
    }
}

// The bench runs on the virtual clock, so the minute passes without a real wait. The upper bound
// of 61.5 seconds leaves room for the last poll after the limit.
TEST(InquiryTest, DriveThatNeverDecidesFailsAfterSixtySeconds) {
    // The disc never becomes ready: "becoming ready" for ever.
    ItemBench b(ServiceBench("disc = \"KPTD-77\"\n[targets.6.faults]\nnever_ready = true\n"));
    const int64_t start = b.clock().nowUs();
    EXPECT_EQ(atp::InquiryTest(b.p(), 0, kNoArgs), 1);
    const double seconds = double(b.clock().nowUs() - start) / 1e6;
    EXPECT_GE(seconds, 60.0);
    EXPECT_LE(seconds, 61.5);
    EXPECT_EQ(b.Message(), " Error! Power On Time Over!!");
}

// SelectTest 1 expects the reference disc, which the fixture supplies without a pressed_disc line;
// 0 expects the audio disc, which the bench has to name. That line must stand before [targets.6]
// to belong to the fixture's table. InquiryTest runs first, as in a real run, and takes the
// power-on attentions.
TEST(DiscInsertTest, FixtureLoadsTheReferenceDiscOfTheList) {
    const struct {
        int16_t select;
        const char* fixture;
        DiscKind disc;
    } cases[] = {{1, "", DiscKind::PressedReference},
                 {0, "pressed_disc = \"VMKT-33\"\n", DiscKind::PressedAudio}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.select);
        ItemBench b("seed = 1997\n[fixture]\npressed = 5\n" + std::string(c.fixture) +
                    "[targets.6]\nmodel = \"KRZ47R\"\n");
        b.StartRun();
        b.p().settings.SelectTest = c.select;
        SetIdentity(b.p().settings, "TAVO    ", "CD-R KRZ47R     ", "1.08");
        ASSERT_EQ(atp::InquiryTest(b.p(), 0, kNoArgs), 0);
        EXPECT_EQ(atp::DiscInsertTest(b.p(), 1, kNoArgs), 0);
        EXPECT_EQ(b.Result(1), "Pass          ");
        EXPECT_EQ(b.drive().disc(), c.disc);
        auto* fixture = b.bench().fixture();
        // The stock began at 5, so 4 left means that one disc was taken and no second load was
        // tried.
        EXPECT_EQ(fixture->stockCount(1), 4); // loaded once
    }
}

// The operator acts at 20000 ms on the bench clock, which already includes the 3 seconds of
// settling. The final check therefore compares the clock itself with 20000000 us, not the time
// since the item began.
TEST(DiscInsertTest, WaitsForTheOperatorWithoutAFixture) {
    ItemBench b(ServiceBench("[[operator]]\nat_ms = 20000\naction = \"insert\"\ndisc = \"KPTD-77\"\n"));
    b.Settle(3000);
    b.ClearAttentions();
    EXPECT_EQ(atp::DiscInsertTest(b.p(), 1, kNoArgs), 0);
    EXPECT_EQ(b.Result(1), "Pass          ");
    EXPECT_GE(b.clock().nowUs(), 20000000);
}

// Pending attentions are taken beforehand, since one of them would answer the first REQUEST SENSE
// and cost another attempt. A single command within 50 ms then shows that the pause between
// attempts was not entered.
TEST(DiscInsertTest, ReadyDiscPassesAtTheFirstAttempt) {
    ItemBench b(ServiceBench("disc = \"KPTD-77\"\n"));
    b.Settle(12000);
    b.ClearAttentions();
    b.ClearCommands();
    const int64_t start = b.clock().nowUs();
    EXPECT_EQ(atp::DiscInsertTest(b.p(), 1, kNoArgs), 0);
    EXPECT_EQ(b.Opcodes(), "03 ");
    EXPECT_LT(b.clock().nowUs() - start, 50000); // no 500 ms pause
}

// 2000 attempts with a pause of 500000 us each make 1000 virtual seconds. ClearCommands is not
// called, so the count of 2000 also covers the setup and the settling, which must send the drive
// nothing.
TEST(DiscInsertTest, NoDiscInTwoThousandAttemptsIsTimeOver) {
    ItemBench b(ServiceBench());
    b.Settle(3000);
    const int64_t start = b.clock().nowUs();
    EXPECT_EQ(atp::DiscInsertTest(b.p(), 1, kNoArgs), 1);
    EXPECT_EQ(b.Message(), " Time Over!!");
    EXPECT_EQ(b.Result(1), "Fail          ");
    EXPECT_GE(b.clock().nowUs() - start, int64_t{2000} * 500000);
    EXPECT_EQ(b.CommandCount(), 2000u); // one REQUEST SENSE an attempt
}

// Two calls share one bench. In the first, the answer "n" lets the item wait on until the disc
// arrives at 30 seconds; the second is broken off with "y". The text put on the message window
// beforehand must still be its last line at the end, which shows that neither call wrote there.
TEST(DiscInsertTest, EscConfirmedBreaksWithoutAMessage) {
    ItemBench b(ServiceBench("[[operator]]\nat_ms = 30000\naction = \"insert\"\ndisc = \"KPTD-77\"\n"));
    b.Settle(3000);
    // Esc answered "n" goes on; Esc answered "y" ends the item.
    b.Keys({platform::key::Esc, uint16_t(platform::biosKeyForChar('n'))});
    b.p().screen.PutMessage(2, 7, " before", 15);
    EXPECT_EQ(atp::DiscInsertTest(b.p(), 1, kNoArgs), 0);
    b.Keys({platform::key::Esc, uint16_t(platform::biosKeyForChar('y'))});
    // The disc from the first call has to be out again, because with a ready disc the item can
    // pass at its first attempt instead of waiting.
    b.drive().pressEjectButton();
    b.Settle(3000);
    EXPECT_EQ(atp::DiscInsertTest(b.p(), 2, kNoArgs), 1);
    EXPECT_EQ(b.Result(2), "Key break!    ");
    EXPECT_EQ(b.Message(), " before");
}

// Opcode 1D is SEND DIAGNOSTIC, and 0x04 in byte 1 is its self-test bit. The opcode string is the
// same for both outcomes, so a failure must not lead to a retry or a further command.
TEST(DiagnosticTest, SelfTestPassesOrFails) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails);
        ItemBench b(ServiceBench(fails ? "[targets.6.faults]\nself_test_fails = true\n" : ""));
        b.Settle(3000);
        b.ClearAttentions();
        b.ClearCommands();
        EXPECT_EQ(atp::DiagnosticTest(b.p(), 2, kNoArgs), fails ? 1 : 0);
        EXPECT_EQ(b.Opcodes(), "1D ");
        EXPECT_EQ(b.Command(0).cdb[1], 0x04);
        EXPECT_EQ(b.Result(2).substr(0, 5), fails ? "Fail " : "Pass ");
        if (fails) {
            EXPECT_EQ(b.Message(), " Error! Send Diagnostic Command");
        }
    }
}

// Both discs are tried with both settings, so each disc passes once and fails once: a disc is
// wrong only for the list in use.
TEST(TocReadTest, TheListChoosesTheDisc) {
    const struct {
        const char* disc;
        int16_t select;
        bool passes;
    } cases[] = {{"KPTD-77", 1, true}, {"VMKT-33", 1, false}, {"VMKT-33", 0, true}, {"KPTD-77", 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + " " + std::to_string(c.select));
        ItemBench b(ServiceBench(std::string("disc = \"") + c.disc + "\"\n"));
        b.Settle(12000);
        b.ClearAttentions();
        b.p().settings.SelectTest = c.select;
        b.ClearCommands();
        EXPECT_EQ(atp::TocReadTest(b.p(), 3, kNoArgs), c.passes ? 0 : 1);
        // READ TOC with an allocation length of 0x00FF = 255 in bytes 7 and 8, equal to the host
        // buffer. Only the last command is checked, so the item may send others before it.
        const uint8_t cdb[10] = {0x43, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0};
        const sim::CommandRecord& read = b.Command(int(b.CommandCount()) - 1);
        EXPECT_EQ(std::memcmp(read.cdb.data(), cdb, 10), 0);
        EXPECT_EQ(read.length, 255u);
        EXPECT_EQ(b.Result(3).substr(0, 5), c.passes ? "Pass " : "Fail ");
        if (!c.passes) {
            EXPECT_EQ(b.Message(), " Error! Illegal DISC.");
        }
    }
}

} // namespace
} // namespace items_test
