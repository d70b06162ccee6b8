// The target scan and the target and host adapter selection screens.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/keyboard/keyboard.h"
#include "tests/workbench_transport/workbench_fixture.h"
#include "workbench/targets/targets.h"
#include "workbench/transport/transport.h"

namespace xcdb::test {
namespace {

namespace k = platform::key;
using platform::TestBus;

// BIOS key words again, scan code above control character. Ctrl-R resets the highlighted target,
// Ctrl-Q opens the adapter screen, Ctrl-D picks adapter 1 and Ctrl-W adapter 0.
constexpr uint16_t kCtrlR = 0x1312, kCtrlQ = 0x1011, kCtrlD = 0x2004, kCtrlW = 0x1117;

// The target screen's line of an ID: window rows 1, 3, ..., 13 (screen rows 4, 6, ..., 16), from
// window column 19 (screen column 20).
std::string targetLine(const Snapshot& s, int id) {
    // The row string counts from 0, so index 19 is screen column 20. ID 0 is on row 4 and ID 6 on
    // row 16.
    return s.row(4 + 2 * id).substr(19, 48);
}
uint8_t targetLineAttr(const Snapshot& s, int id) {
    // attr() counts columns from 1, so the same first cell is 20 here and not 19.
    return s.attr(20, 4 + 2 * id);
}

// Builds the standard 36-byte INQUIRY data: type in byte 0, vendor at 8, product at 16, revision
// at 32. Shorter texts stay padded with blanks. Texts must fit their 8, 16 and 4 bytes, because
// nothing here cuts them off.
TestBus::Reply inquiryReply(uint8_t type, const char* vendor, const char* product, const char* revision) {
    TestBus::Reply r;
    r.data.assign(36, 0x20);
    r.data[0] = type;
    std::memcpy(r.data.data() + 8, vendor, std::strlen(vendor));
    std::memcpy(r.data.data() + 16, product, std::strlen(product));
    std::memcpy(r.data.data() + 32, revision, std::strlen(revision));
    return r;
}

class TargetScreenTest : public WorkbenchTest {};

TEST_F(TargetScreenTest, ServiceBenchShowsItsThreeTargets) {
    start();
    // The answers are queued before the call, since TargetScreen returns only after a key ends it.
    // waits() holds the screen as it stood at each wait for a key.
    answer({k::Enter});
    EXPECT_EQ(TargetScreen(x()), 0);
    ASSERT_EQ(waits().size(), 1u);
    const Snapshot& s = waits()[0];
    EXPECT_EQ(s.row(4).substr(1, 9), "ID = 0 : ");
    EXPECT_EQ(s.row(16).substr(1, 9), "ID = 6 : ");
    EXPECT_EQ(targetLine(s, 0).substr(0, 14), "--- HDD       ");
    EXPECT_EQ(targetLine(s, 1), "--- NoConnect                                ---");
    EXPECT_EQ(targetLine(s, 3).substr(0, 14), "--- CD-ROM    ");
    EXPECT_EQ(targetLine(s, 6), "--- CD-ROM    TAVO     CD-R KRZ47R      1.08 ---");
    EXPECT_EQ(x().currentTarget, 6) << "the highest ID that answered";
    EXPECT_EQ(targetLineAttr(s, 6), 0x1F);
    EXPECT_EQ(targetLineAttr(s, 3), 0x0F);
    // Vendor, product and revision are 8 + 16 + 4 = 28 bytes from offset 8. ID 6 is scanned last,
    // so its data are the ones that remain.
    EXPECT_EQ(0, std::memcmp(x().DataBuffer.get() + 8, "TAVO    CD-R KRZ47R     1.08", 28))
        << "the last INQUIRY data stay in the buffer";
    EXPECT_EQ(x().console.windows.size(), 1u) << "only the main window is left";
}

TEST_F(TargetScreenTest, TargetsAtTwoAndFiveAndNone) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 2, inquiryReply(0x1F, "MAKER", "WRITER UNIT", "2.0"));
    // A type without a name still counts as a target that answered, so ID 5 becomes the current
    // one.
    bus.addTarget(0, 5, inquiryReply(0x7F, "OTHER", "THING", "X"));
    answer({k::Enter});
    TargetScreen(x());
    const Snapshot& s = waits()[0];
    EXPECT_EQ(targetLine(s, 2), "--- CD-R      MAKER    WRITER UNIT      2.0  ---");
    EXPECT_EQ(targetLine(s, 5), "--- Unknown   OTHER    THING            X    ---");
    for (int id : {0, 1, 3, 4, 6})
        EXPECT_EQ(targetLine(s, id).substr(0, 13), "--- NoConnect") << id;
    EXPECT_EQ(x().currentTarget, 5);
    EXPECT_EQ(targetLineAttr(s, 5), 0x1F);
    // Each ID got REQUEST SENSE (allocation 23, 26 bytes moved) and INQUIRY (36), in ID order.
    const auto seen = bus.seen();
    // Seven IDs with two commands each. ID 2, for example, has its REQUEST SENSE at index 4 and
    // its INQUIRY at index 5.
    ASSERT_EQ(seen.size(), 14u);
    for (int id = 0; id < 7; ++id) {
        const auto& sense = seen[size_t(2 * id)].request;
        const auto& inquiry = seen[size_t(2 * id + 1)].request;
        EXPECT_EQ(sense.target, id);
        EXPECT_EQ(sense.cdb[0], 0x03);
        EXPECT_EQ(sense.cdb[4], 0x17);
        EXPECT_EQ(sense.length, 26u);
        EXPECT_EQ(inquiry.target, id);
        EXPECT_EQ(inquiry.cdb[0], 0x12);
        EXPECT_EQ(inquiry.cdb[4], 0x24);
        EXPECT_EQ(inquiry.length, 36u);
    }

    bus.removeTarget(0, 2);
    bus.removeTarget(0, 5);
    // An ID that never had a target, so the check below can tell a kept value from a leftover of
    // the first scan.
    x().currentTarget = 4;
    answer({k::Enter});
    TargetScreen(x());
    for (int id = 0; id < 7; ++id)
        EXPECT_EQ(targetLine(waits()[1], id).substr(0, 13), "--- NoConnect") << id;
    EXPECT_EQ(x().currentTarget, 4) << "nobody answered: the target stays";
}

TEST_F(TargetScreenTest, MovesEscAndReset) {
    start();
    TestBus& bus = useTestBus();
    bus.addTarget(0, 0);
    bus.addTarget(0, 6);
    // Up on 0 stays; Down to 6 and once more stays; Esc brings back the scan's choice (6).
    answer({k::Up, k::Up, k::Up, k::Up, k::Up, k::Up, k::Up, k::Up, k::Esc});
    EXPECT_EQ(TargetScreen(x()), -1);
    // waits()[n] is the screen after n keys. The scan starts on 6, so six Ups reach 0 and the
    // seventh leaves the highlight there.
    EXPECT_EQ(targetLineAttr(waits()[6], 0), 0x1F);
    EXPECT_EQ(targetLineAttr(waits()[7], 0), 0x1F);
    EXPECT_EQ(targetLineAttr(waits()[7], 1), 0x0F);
    // Esc drops the moves and goes back to the ID the scan had picked.
    EXPECT_EQ(x().currentTarget, 6);

    // The new scan starts on 6 again: Down stays, two Ups give 4, Ctrl-E gives 3. Ctrl-R resets
    // that ID and Enter chooses it.
    answer({k::Down, k::Up, k::Up, 0x1205 /* Ctrl-E */, kCtrlR, k::Enter});
    bus.clearSeen();
    EXPECT_EQ(TargetScreen(x()), 0);
    EXPECT_EQ(x().currentTarget, 3);
    const auto seen = bus.seen();
    ASSERT_FALSE(seen.empty());
    // The reset is the last request on the bus, so no new scan follows it.
    EXPECT_TRUE(seen.back().isReset);
    EXPECT_EQ(seen.back().request.target, 3);
}

TEST_F(TargetScreenTest, AdapterKeysAndHelp) {
    start();
    // Enter here only closes the help. If it also reached the target screen, the call would end
    // before Ctrl-D and there would be no third wait.
    answer({k::F1, k::Enter, kCtrlD});
    EXPECT_EQ(TargetScreen(x()), 0);
    EXPECT_EQ(x().currentAdapter, 1) << "Ctrl-D sets adapter 1 even with one adapter";
    ASSERT_EQ(waits().size(), 3u);
    EXPECT_TRUE(
        waits()[1].contains("Enter :Select Target ID Esc :Exit CTRL+Q :Enter Select Host Adapter Window"));
    EXPECT_TRUE(
        waits()[1].contains("CTRL+D :Select Host Adapter Number 1  CTRL+W :Select Host Adapter Number 0"));
    EXPECT_TRUE(waits()[1].contains("Hit any key to return"));
    EXPECT_FALSE(waits()[2].contains("Hit any key to return"));

    answer({kCtrlW});
    EXPECT_EQ(TargetScreen(x()), 0);
    EXPECT_EQ(x().currentAdapter, 0);

    // Ctrl-Q: the adapter screen on top, then both close.
    answer({kCtrlQ, k::Enter});
    EXPECT_EQ(TargetScreen(x()), 0);
    EXPECT_TRUE(waits().back().contains("Host Adapter No = 0 :"));
    EXPECT_EQ(x().console.windows.size(), 1u);
}

class AdapterScreenTest : public WorkbenchTest {};

TEST_F(AdapterScreenTest, ListsTheAdaptersAndPicksOne) {
    start();
    useTestBus({{"FIRST ADAPTER", 7}, {"SECOND ADAPTER", 7}});
    answer({k::Down, k::Down, k::Enter});
    AdapterScreen(x());
    ASSERT_EQ(waits().size(), 3u);
    const Snapshot& s = waits()[0];
    // Window columns 12-63, rows 11-14: text rows 12 and 13 from column 13.
    EXPECT_EQ(s.row(12).substr(13, 25), "Host Adapter No = 0 :    ")
        << "the line covers the label's last blanks";
    // Names are padded to a common width, so the closing dashes line up for both adapters.
    EXPECT_EQ(s.row(12).substr(38, 23), "--- FIRST ADAPTER   ---");
    EXPECT_EQ(s.row(13).substr(38, 23), "--- SECOND ADAPTER  ---");
    EXPECT_EQ(s.attr(39, 12), 0x1F);
    // The cast matters where char is signed: 0xC8 would be negative and never equal the constant.
    // The window grows with the list, here to rows 11-14.
    EXPECT_EQ(uint8_t(s.row(14)[11]), 0xC8) << "the bottom frame right below the second line";
    EXPECT_EQ(waits()[2].attr(39, 13), 0x1F) << "Down stops at the last adapter";
    EXPECT_EQ(x().currentAdapter, 1);

    // Up moves the highlight to adapter 0, but currentAdapter changes only when a choice is made.
    answer({k::Up, k::Esc});
    AdapterScreen(x());
    EXPECT_EQ(x().currentAdapter, 1) << "Esc keeps what was chosen before";
    answer({kCtrlW});
    AdapterScreen(x());
    EXPECT_EQ(x().currentAdapter, 0);
    answer({k::F1, k::Enter, kCtrlD});
    AdapterScreen(x());
    // The last call waits three times: list, help and list again. The help is therefore the second
    // entry from the end.
    EXPECT_TRUE(waits()[waits().size() - 2].contains("Enter :Select Host Adapter Number Esc :Exit "));
    EXPECT_EQ(x().currentAdapter, 1);
}

TEST_F(AdapterScreenTest, CamHasNoAdapterLineAndWritesNothingOutsideItsWindow) {
    start(InterfaceKind::Cam);
    // Not 0, so a choice wrongly taken from the empty list would show.
    x().currentAdapter = 1;
    const Snapshot before = screen();
    // Keys for two calls: Down and Enter are used up by the first, Esc by the second.
    answer({k::Down, k::Enter, k::Esc});
    AdapterScreen(x());
    EXPECT_EQ(x().currentAdapter, 1);
    AdapterScreen(x());
    EXPECT_EQ(x().currentAdapter, 1);
    const Snapshot& shown = waits()[0];
    for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
            // With no adapter line the window shrinks to rows 11-13: two frame rows around one
            // blank row. Everything outside must match the screen from before the call.
            const bool inside = col >= 12 && col <= 63 && row >= 11 && row <= 13;
            if (inside) continue;
            ASSERT_EQ(shown.row(row)[size_t(col - 1)], before.row(row)[size_t(col - 1)]) << col << "," << row;
            ASSERT_EQ(shown.attr(col, row), before.attr(col, row)) << col << "," << row;
        }
    // Columns 13-62, the 50 cells between the side frames.
    EXPECT_EQ(shown.row(12).substr(12, 50), std::string(50, ' ')) << "one empty text row";
    const Snapshot after = screen();
    // Closing the window must bring back both the characters and the colours it covered.
    EXPECT_EQ(after.rows, before.rows);
    EXPECT_EQ(after.attrs, before.attrs);
}

} // namespace
} // namespace xcdb::test
