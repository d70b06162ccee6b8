// Repeated runs of the current command: counts, error stop, the error and sense windows, Esc.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/workbench_transport/workbench_fixture.h"
#include "workbench/dialogs/execute_window.h"
#include "workbench/transport/sense_window.h"
#include "workbench/transport/transport.h"

namespace xcdb::test {
namespace {

using platform::TestBus;

// Whole-screen text at (col, row), 1-based.
std::string at(const Snapshot& s, int col, int row, size_t length) {
    // Columns count from 1 and string indexes from 0, so column 14 reads from index 13. A length
    // that runs past the row's end is cut short, but a column beyond the row makes substr throw.
    return s.row(row).substr(size_t(col - 1), length);
}

// The sense window's text rows (window rows 1 and 2), window columns 2 to 50.
std::string senseRow(const Snapshot& s, int windowRow) {
    // The window's top left corner is at column 14, row 11, so row 1 reads screen row 12 from
    // column 16. The 49 characters are exactly one full line: eight bytes with blanks (24), "- "
    // (2) and eight more bytes without a last blank (23).
    return at(s, 14 + 2, 11 + windowRow, 49);
}

// A reply with SCSI status 02h and 26 sense bytes A0h to B9h. No value repeats, so a byte drawn in
// the wrong place shows up. Sixteen of them fill the window's first row and ten go on the second.
TestBus::Reply checkCondition() {
    TestBus::Reply r;
    r.targetStatus = 0x02;
    for (int i = 0; i < 26; ++i)
        r.sense.push_back(uint8_t(0xA0 + i));
    return r;
}

// Tests run in a fixed order: bench() starts the program on a scripted bus, addTarget() and
// useCommand() set the scene, answer() queues keys for the windows to come, and run() sends the
// command. Afterwards waits() holds the screens that waited for a key.
class RunTest : public WorkbenchTest {
  protected:
    TestBus& bench() {
        start();
        TestBus& bus = useTestBus();
        // Has to be the id the tests give to addTarget(0, 2). A test that adds no target there
        // gets a selection error.
        x().currentTarget = 2;
        return bus;
    }
    // The error stop is written to the current entry, so useCommand() has to come first. The count
    // is set after the window opens, so the run starts from `count` whatever opening the window
    // left there.
    void run(uint16_t count, bool errorStop) {
        x().currentEntry().errorStop = errorStop ? 1 : 0;
        OpenExecuteWindow(x());
        x().remainingCount = count;
        RunCurrentCommand(x());
    }
    size_t commandsSent(const TestBus& bus) const { return bus.seen().size(); }
};

// The field is drawn before the count goes down: the seventh command shows 00001, and only then
// does remainingCount reach 0.
TEST_F(RunTest, CountsDownToTheEnd) {
    TestBus& bus = bench();
    bus.addTarget(0, 2);
    useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
    run(7, true);
    EXPECT_EQ(commandsSent(bus), 7u);
    EXPECT_EQ(x().remainingCount, 0);
    EXPECT_EQ(x().lastResult, 0);
    EXPECT_TRUE(waits().empty()) << "a good run shows no window";
    EXPECT_EQ(at(screen(), 14, 10, 5), "00001") << "the count of the command just sent";
}

TEST_F(RunTest, CheckConditionEveryTimeWithoutErrorStop) {
    TestBus& bus = bench();
    bus.addTarget(0, 2, checkCondition());
    useCommand(0, "Write Buffer", {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 0, 1);
    // One Enter is enough for five failing commands, because only the window of the last one waits
    // for a key.
    answer({platform::key::Enter});
    run(5, false);
    EXPECT_EQ(commandsSent(bus), 5u);
    ASSERT_EQ(waits().size(), 1u) << "the first four sense windows close at once";
    const Snapshot& s = waits()[0];
    // The title is centred in a window 53 columns wide: (53 - 12) / 2 = 20, which puts its 12
    // characters at screen column 34.
    EXPECT_EQ(at(s, 14 + (53 - 12) / 2, 11, 12), " Sense Data ");
    EXPECT_EQ(senseRow(s, 1), "A0 A1 A2 A3 A4 A5 A6 A7 - A8 A9 AA AB AC AD AE AF");
    EXPECT_EQ(senseRow(s, 2), "B0 B1 B2 B3 B4 B5 B6 B7 - B8 B9                  ");
    EXPECT_EQ(at(s, 14 + 15, 14, 18), "     Hit Any Key !");
    // The text starts at column 29 with five blanks, so column 34 is the "H" of "Hit Any Key !".
    EXPECT_EQ(s.attr(14 + 20, 14), 0x0C);
    // The count field is on row 10, just above the sense window's top edge on row 11, so it can
    // still be read while that window is open.
    EXPECT_EQ(at(s, 14, 10, 5), "00001");
    EXPECT_EQ(x().remainingCount, 0);
    EXPECT_EQ(x().lastResult, 2);
}

// A run draws the fields once and then only the count: what stands in the window afterwards is what
// a full redraw gives, also when sense windows came and went over it.
TEST_F(RunTest, TheWindowAfterARunIsWhatAFullRedrawShows) {
    // The good run opens no window and leaves the Enter unused. The failing one opens and closes
    // sense windows over the fields, so anything they fail to put back makes the rows differ from
    // the redraw.
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "sense windows between" : "good run");
        TestBus& bus = bench();
        if (failing)
            bus.addTarget(0, 2, checkCondition());
        else
            bus.addTarget(0, 2);
        useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
        answer({platform::key::Enter});
        // Twelve commands take the count from two digits to one (00010 to 00009), so a digit left
        // over from a partial redraw would be noticed.
        run(12, false);
        EXPECT_EQ(x().remainingCount, 0);
        const std::vector<std::string> after = screen().rows;
        x().remainingCount = 1; // the window shows the count of the last command sent
        ShowExecuteFields(x());
        EXPECT_EQ(screen().rows, after);
    }
}

// The queued replies are used in order, first a good one and then the CHECK CONDITION. The good
// command takes the count from 5 to 4. The failing one is drawn as 00004 and not counted, so 4
// remain.
TEST_F(RunTest, ErrorStopEndsAtTheFirstCheckCondition) {
    TestBus& bus = bench();
    bus.addTarget(0, 2);
    bus.queueReply(0, 2, TestBus::Reply());
    bus.queueReply(0, 2, checkCondition());
    useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
    answer({platform::key::Enter});
    run(5, true);
    EXPECT_EQ(commandsSent(bus), 2u);
    ASSERT_EQ(waits().size(), 1u);
    EXPECT_EQ(at(waits()[0], 14, 10, 5), "00004");
    EXPECT_EQ(x().remainingCount, 4);
}

// In the first case no target is added, so its host value is never used. In the others the target
// is there and the reply carries a host status that ends the run.
TEST_F(RunTest, SelectionAndBusErrorsEndTheRunWhateverTheErrorStop) {
    struct Case {
        bool present;
        uint8_t host;
        const char* title;
        const char* text;
    } cases[] = {{false, 0x00, " Selection Error ", "             Hit Any Key !"},
                 {true, 0x13, " Bus Error ", "                   Hit Any Key !"},
                 {true, 0x14, " Bus Error ", "                   Hit Any Key !"},
                 {true, 0x20, " Bus Error ", "                   Hit Any Key !"}};
    for (const Case& c : cases) {
        for (bool errorStop : {false, true}) {
            SCOPED_TRACE(std::string(c.title) + (errorStop ? " stop" : " no stop"));
            TestBus& bus = bench();
            if (c.present) {
                TestBus::Reply r;
                r.hostStatus = c.host;
                bus.addTarget(0, 2, r);
            }
            useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
            answer({platform::key::Enter});
            run(5, errorStop);
            // At most one, because this check leaves open whether a command to an absent target
            // shows up in seen(). Two or more would mean that the run went on after the error.
            EXPECT_LE(commandsSent(bus), 1u);
            ASSERT_EQ(waits().size(), 1u);
            const Snapshot& s = waits()[0];
            const int titleLength = int(std::strlen(c.title));
            // Titles are centred between the window's edge columns 14 and 66. For the 17
            // characters of " Selection Error " that is (80 - 17) / 2 = 31, for the 11 of " Bus
            // Error " it is 34.
            EXPECT_EQ(at(s, (14 + 66 - titleLength) / 2, 11, size_t(titleLength)), c.title);
            EXPECT_EQ(at(s, 15, 12, std::strlen(c.text)), c.text);
            EXPECT_FALSE(s.contains(" Sense Data "));
            // The failed command is not counted, so the full 5 are still to do.
            EXPECT_EQ(x().remainingCount, 5);
        }
    }
}

TEST_F(RunTest, BusFaultsOfTheSimulatedBench) {
    struct Case {
        const char* kind;
        const char* window;
        size_t remaining;
    } cases[] = {{"phase-failure", " Bus Error ", 3},
                 {"no-completion", " Bus Error ", 3}, // the manager's time limit ends it
                 {"busy", " Sense Data ", 3}};        // a status other than CHECK CONDITION
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        start(InterfaceKind::Aspi,
              std::string("[targets.2]\nmodel = \"disk\"\n[[targets.2.bus_faults]]\nkind = \"") + c.kind +
                  "\"\nopcode = 0\ncount = 1\n");
        x().currentTarget = 2;
        // The disk's power-on unit attention first: a faulted command must not be what takes it.
        useCommand(0, "Request Sense", {0x03, 0, 0, 0, 26, 0}, 26, 0);
        run(1, true);
        useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
        answer({platform::key::Enter});
        run(3, true);
        ASSERT_EQ(waits().size(), 1u);
        EXPECT_TRUE(waits()[0].contains(c.window));
        EXPECT_EQ(x().remainingCount, c.remaining);
        // The fault was a single one: the next run goes through.
        run(3, true);
        EXPECT_EQ(x().remainingCount, 0);
        EXPECT_EQ(answersLeft(), 0u);
    }
}

TEST_F(RunTest, AnEntryWhoseDirectionContradictsTheCommandIsNotSent) {
    struct Case {
        const char* name;
        std::initializer_list<uint8_t> cdb;
        uint16_t direction;
        const char* text; // empty: sent
        platform::DataDirection sent;
    } cases[] = {
        {"Write(10) marked in", {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, kDataIn,
         "2Ah moves data Out; the entry says In: not sent", {}},
        {"Read(10) marked out", {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, kDataOut,
         "28h moves data In; the entry says Out: not sent", {}},
        {"Write(10) marked out", {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, kDataOut, "", platform::DataDirection::Out},
        {"vendor C7h marked out", {0xC7, 0, 0, 0, 0, 0}, kDataOut, "", platform::DataDirection::Out},
        {"vendor C7h marked in", {0xC7, 0, 0, 0, 0, 0}, kDataIn, "", platform::DataDirection::In},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBus& bus = bench();
        bus.addTarget(0, 2);
        useCommand(0, c.name, c.cdb, 512, c.direction);
        if (*c.text) answer({platform::key::Enter});
        run(3, true);
        if (*c.text) {
            EXPECT_EQ(commandsSent(bus), 0u);
            ASSERT_EQ(waits().size(), 1u);
            EXPECT_EQ(at(waits()[0], (14 + 66 - 17) / 2, 11, 17), " Direction Error ");
            EXPECT_EQ(at(waits()[0], 16, 12, std::strlen(c.text)), c.text);
            EXPECT_EQ(x().lastResult, result::RequestFailure);
        } else {
            ASSERT_EQ(commandsSent(bus), 3u);
            EXPECT_EQ(bus.seen()[0].request.direction, c.sent);
            EXPECT_TRUE(waits().empty());
        }
    }
}

// Calls RunCurrentCommand() directly, so that both halves share one open window and the count and
// typed keys can be set anew between them. seen() keeps growing over both halves: five commands,
// then a sixth.
TEST_F(RunTest, EscBetweenCommandsBreaksOtherKeysDoNot) {
    TestBus& bus = bench();
    bus.addTarget(0, 2);
    useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
    x().currentEntry().errorStop = 1;
    OpenExecuteWindow(x());
    x().remainingCount = 5;
    typeAhead(platform::biosKeyForChar('x'));
    RunCurrentCommand(x());
    EXPECT_EQ(commandsSent(bus), 5u) << "x is dropped";
    EXPECT_TRUE(waits().empty());

    x().remainingCount = 5;
    typeAhead(platform::key::Esc);
    answer({platform::key::Enter});
    RunCurrentCommand(x());
    EXPECT_EQ(commandsSent(bus), 6u) << "one more command, then the break";
    ASSERT_EQ(waits().size(), 1u);
    EXPECT_EQ(at(waits()[0], (14 + 66 - 11) / 2, 11, 11), " Key Break ");
    // The sixth command went out, yet the count is still 5: the break takes effect before that
    // command is counted.
    EXPECT_EQ(x().remainingCount, 5);
}

// Host status 12h together with a good target status does not stop the run, unlike 13h, 14h and
// 20h above. All three commands go out even with the error stop on.
TEST_F(RunTest, OverrunWithGoodStatusIsSuccess) {
    TestBus& bus = bench();
    TestBus::Reply r;
    r.hostStatus = 0x12;
    bus.addTarget(0, 2, r);
    useCommand(0, "Inquiry", {0x12, 0, 0, 0, 0x24, 0}, 0x24, 0);
    run(3, true);
    EXPECT_EQ(commandsSent(bus), 3u);
    EXPECT_TRUE(waits().empty());
    EXPECT_EQ(x().lastResult, 0);
}

// The zeroed buffer shows three zones after a 16 byte read: 0 to 15 come from the target, 16 to
// 159 hold the FFh written before the transfer, and from 160 on nothing was touched.
TEST_F(RunTest, DataInPrefillsOneHundredSixtyBytes) {
    TestBus& bus = bench();
    TestBus::Reply r;
    r.data.assign(16, 0x11);
    bus.addTarget(0, 2, r);
    std::fill_n(x().DataBuffer.get(), 512, 0x00);
    useCommand(0, "Read Sixteen", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 16, 0);
    run(1, true);
    const uint8_t* d = x().DataBuffer.get();
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(d[i], 0x11) << i;
    for (int i = 16; i < 160; ++i)
        EXPECT_EQ(d[i], 0xFF) << i;
    for (int i = 160; i < 512; ++i)
        EXPECT_EQ(d[i], 0x00) << i;

    // The same length in the other direction. A prefill here would overwrite the data about to be
    // sent, so all 512 bytes must stay zero.
    std::fill_n(x().DataBuffer.get(), 512, 0x00);
    useCommand(1, "Write Sixteen", {0x3B, 0x02, 0, 0, 0, 0, 0, 0, 0x10, 0}, 16, 1);
    run(1, true);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(d[i], 0x00) << i;
}

TEST_F(RunTest, CamSenseWindowFetchesRequestSense) {
    start(InterfaceKind::Cam, "[targets.1]\nmodel = \"cdrom\"\ndisc = false\n");
    x().currentTarget = 1;
    useCommand(0, "Test Unit Ready", {0, 0, 0, 0, 0, 0}, 0, 0);
    // Past the power-on unit attentions, to the drive's standing answer.
    const uint8_t tur[6] = {0, 0, 0, 0, 0, 0}, requestSense[6] = {0x03, 0, 0, 0, 26, 0};
    uint8_t sense[26] = {};
    // Each TEST UNIT READY draws out one pending condition and REQUEST SENSE reads it. The loop
    // ends when byte 12, the additional sense code, is 3Ah (medium not present), or after four
    // rounds.
    for (int i = 0; i < 4 && sense[12] != 0x3A; ++i) {
        ExecuteCdb(x(), 1, tur, 6, x().DataBuffer.get(), 0, kDataIn);
        ExecuteCdb(x(), 1, requestSense, 6, sense, 26, kDataIn);
    }
    answer({platform::key::Enter});
    run(1, true);
    ASSERT_EQ(waits().size(), 1u);
    const Snapshot& s = waits()[0];
    // No disc: NOT READY, medium not present; both groups written "%02X".
    EXPECT_EQ(senseRow(s, 1).substr(0, 9), "70 00 02 ");
    // Here the dash has no blank after it, so byte 8 starts at index 25 and byte k of the second
    // group at 25 + 3 * (k - 8). Byte 12 is therefore at index 37.
    EXPECT_EQ(senseRow(s, 1)[24], '-');
    EXPECT_EQ(senseRow(s, 1).substr(25, 2), "00") << "byte 8, one column left of the ASPI place";
    EXPECT_EQ(senseRow(s, 1).substr(37, 5), "3A 00") << "ASC and ASCQ";
    EXPECT_EQ(x().transport.CamSense[12], 0x3A);
}

// The bytes come back as ordinary read data, not as the sense of a failed command, so the reply
// fills `data`. The allocation length in the CDB (FFh) and the transfer length (26) are separate
// values and are checked apart.
TEST_F(RunTest, RequestSenseItemAsksForTwoHundredFiftyFiveBytesAndMovesTwentySix) {
    TestBus& bus = bench();
    TestBus::Reply r;
    for (int i = 0; i < 26; ++i)
        r.data.push_back(uint8_t(0xC0 + i));
    bus.addTarget(0, 2, r);
    answer({platform::key::Enter});
    ShowRequestSense(x());
    const auto seen = bus.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.cdb[0], 0x03);
    EXPECT_EQ(seen[0].request.cdb[4], 0xFF);
    EXPECT_EQ(seen[0].request.length, 26u);
    ASSERT_EQ(waits().size(), 1u);
    EXPECT_EQ(senseRow(waits()[0], 1), "C0 C1 C2 C3 C4 C5 C6 C7 -C8 C9 CA CB CC CD CE CF ");
    // Ten bytes and the dash take 30 characters, and 19 blanks fill the row up to the 49 that
    // senseRow() reads.
    EXPECT_EQ(senseRow(waits()[0], 2), "D0 D1 D2 D3 D4 D5 D6 D7 -D8 D9" + std::string(19, ' '));
    EXPECT_EQ(answersLeft(), 0u);
}

} // namespace
} // namespace xcdb::test
