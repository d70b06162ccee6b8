/*
 * Checks how a Drive turns a staged SCSI command into an ASPI record, waits for it, maps the
 * manager's statuses to a result and shows messages. The fixture opens the drive on the test
 * machine's own manager, so replies queued on the simulated bus travel the normal path. Tests that
 * need the raw record or odd statuses put a FakeManager behind SCSIMGR$ and must call OpenAspi
 * again, because the entry address is read when the driver is opened. Results are then read from
 * drive.Request, the posted bytes and the screen cells.
 */
#include <atomic>
#include <cstring>

#include <gtest/gtest.h>

#include "atp/drive/request.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

using platform::TestBus;

// A manager of the test's own behind SCSIMGR$: keeps a copy of every record it is handed and
// completes it with the statuses (and sense) the test gives, after an optional delay.
struct FakeManager {
    atp_test::TestMachine& m;
    std::vector<std::vector<uint8_t>> records;
    // Status 1 with zero host and target statuses maps to result 0, so an unchanged fake reports
    // success.
    uint8_t status = 1, hostStatus = 0, targetStatus = 0;
    std::vector<uint8_t> sense;
    int64_t delayUs = 0;
    platform::FarPtr entry = 0;

    // The device hands out the four bytes of the entry address as its IOCTL data, which is how
    // OpenAspi finds this manager. The registered entry captures this object, so nothing may be
    // posted after the fake goes out of scope.
    explicit FakeManager(atp_test::TestMachine& machine) : m(machine) {
        entry = m.dos.registerEntry([this](platform::FarPtr srb) { post(srb); });
        platform::Dos::Device device;
        device.ioctlData = std::string(reinterpret_cast<const char*>(&entry), 4);
        m.dos.installDevice("SCSIMGR$", device);
    }
    void post(platform::FarPtr srb) {
        uint8_t* r = m.dos.farMemory().resolve(srb, 64);
        ASSERT_NE(r, nullptr);
        // An execute record is 64 + 12 + 26 = 102 bytes: header, room for the largest CDB, and
        // sense.
        const size_t size = r[0] == 4 ? 64 : 64 + 12 + 26; // the reset record has no CDB or sense
        // The copy is taken before the status byte is touched, so the tests see the record exactly
        // as it was posted.
        records.emplace_back(r, r + size);
        // Zero means still in progress, and the poster waits for this byte to change.
        std::atomic_ref<uint8_t>(r[1]).store(0);
        // The statuses are read when this runs, not when the record is posted. It keeps a raw
        // pointer into the record, which must therefore stay mapped until a delayed completion has
        // run.
        auto complete = [this, r] {
            r[24] = hostStatus;
            r[25] = targetStatus;
            // Sense follows the CDB directly, at 64 plus the CDB length in byte 23: a 6-byte
            // command gets it at 70, a 10-byte one at 74.
            if (!sense.empty()) std::memcpy(r + 64 + r[23], sense.data(), sense.size());
            // The status is stored last, with release order, so that a poller that sees it change
            // also sees the host status, target status and sense.
            std::atomic_ref<uint8_t>(r[1]).store(status, std::memory_order_release);
        };
        // With no delay the record is complete before the entry returns; otherwise it completes
        // once the virtual clock has been moved far enough.
        if (delayUs > 0)
            m.clock->scheduleAfter(delayUs, complete);
        else
            complete();
    }
};

class Request : public testing::Test {
  protected:
    void SetUp() override {
        screen.InitScreen();
        // What OpenAspi prints is captured and dropped to keep it out of the test output.
        testing::internal::CaptureStdout();
        ASSERT_EQ(drive.OpenAspi(7, 6), 0);
        testing::internal::GetCapturedStdout();
    }
    // Row 22 is the newest message line, and a larger argument looks further up: message(1) reads
    // row 21.
    std::string message(int fromBottom) { return m.cells(1, 22 - fromBottom, 64); }
    // The machine is declared first because the screen and the drive are built from its parts and
    // must be destroyed before it.
    atp_test::TestMachine m;
    atp::Screen screen{m.video, m.text, m.keyboard, nullptr};
    atp::Drive drive{m.dos, *m.clock, screen};
};

TEST_F(Request, RecordBytesOfAnExecuteRequest) {
    FakeManager fake(m);
    testing::internal::CaptureStdout();
    ASSERT_EQ(drive.OpenAspi(7, 6), 0);
    testing::internal::GetCapturedStdout();
    alignas(4) static uint8_t data[300];
    platform::FarPtr dataFar = m.dos.farMemory().map(data, sizeof data);
    const uint8_t cdb[10] = {0x28, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 1, 0};
    // The length exceeds the 300-byte buffer, which does no harm because the fake moves no data.
    // Its differing bytes show the order: 0x1234 is stored as 34 12 00 00 from byte 10.
    drive.StageRequest(cdb, 10, data + 4, 0x1234);
    drive.ExecuteRequest();
    ASSERT_EQ(fake.records.size(), 1u);
    const auto& r = fake.records[0];
    EXPECT_EQ(r[0], 2);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(r[3], 0);
    EXPECT_EQ(r[8], 6);
    EXPECT_EQ(r[9], 0);
    EXPECT_EQ(r[10], 0x34);
    EXPECT_EQ(r[11], 0x12);
    EXPECT_EQ(r[12], 0);
    EXPECT_EQ(r[13], 0);
    EXPECT_EQ(r[14], 26);
    // The pointer starts at the odd offset 15, so it is put together byte by byte.
    uint32_t bufferFar =
        uint32_t(r[15]) | uint32_t(r[16]) << 8 | uint32_t(r[17]) << 16 | uint32_t(r[18]) << 24;
    EXPECT_EQ(bufferFar, dataFar + 4); // offset first, then segment
    EXPECT_EQ(r[23], 10);
    EXPECT_EQ(std::vector<uint8_t>(r.begin() + 64, r.begin() + 74), std::vector<uint8_t>(cdb, cdb + 10));
    // These bytes must be zero because the manager would act on a stray link or post address.
    // Bytes 24 and 25 are left out, being the manager's to fill in.
    for (int i : {4, 5, 6, 7, 19, 20, 21, 22, 26, 27, 28, 29})
        EXPECT_EQ(r[size_t(i)], 0) << i;
    for (int i = 30; i < 64; ++i)
        EXPECT_EQ(r[size_t(i)], 0) << i;
    EXPECT_EQ(drive.Request.result, 0);

    // No data: flags 18h; an item's local buffer is mapped for the request only.
    uint8_t local[26] = {};
    EXPECT_EQ(drive.RequestSense(6, local), 0);
    EXPECT_EQ(fake.records[1][3], 0);
    EXPECT_EQ(fake.records[1][10], 26);
    // Byte 68 is CDB byte 4 (64 + 4): the command allows 255 bytes of sense although the record's
    // data length is 26.
    EXPECT_EQ(fake.records[1][68], 0xFF);
    // Address 0 means the buffer is no longer mapped. A leftover mapping would point into a dead
    // stack frame once the caller returned.
    EXPECT_EQ(m.dos.farMemory().farAddress(local), 0u);
    drive.PostSrb(6, cdb, 6, nullptr, 0);
    EXPECT_EQ(fake.records[2][3], 0x18);
    m.dos.farMemory().unmap(data);
}

// The manager's status is looked at first, and 0x82 gives FF00 while the other codes besides 1 and
// 4 give FE00. For 1 and 4 the host status decides: 0x11 gives FF00, 0x13 and 0x14 give FC00
// whatever the target status, and 0x09 gives FE00. Host status 0 or 0x12 lets the target status
// through, so {4, 0x12, 0x02} becomes 0x0002.
TEST_F(Request, ResultMappingTable) {
    struct Case {
        uint8_t status, host, target;
        uint16_t result;
    } cases[] = {
        {1, 0x00, 0x00, 0x0000},    {4, 0x00, 0x08, 0x0008},    {1, 0x12, 0x00, 0x0000},
        {4, 0x12, 0x02, 0x0002},    {4, 0x11, 0x00, 0xFF00},    {1, 0x13, 0x00, 0xFC00},
        {4, 0x14, 0x02, 0xFC00},    {4, 0x09, 0x00, 0xFE00},    {0x82, 0x00, 0x00, 0xFF00},
        {0x02, 0x00, 0x00, 0xFE00}, {0x80, 0x00, 0x00, 0xFE00}, {0x81, 0x00, 0x00, 0xFE00},
        {0x7F, 0x00, 0x00, 0xFE00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(atp::MapSrbResult(c.status, c.host, c.target), c.result)
            << int(c.status) << " " << int(c.host) << " " << int(c.target);
}

TEST_F(Request, CheckConditionThroughTheManager) {
    TestBus::Reply reply;
    reply.targetStatus = 2;
    // 26 bytes are 18 of standard sense plus the 8 additional bytes shown on the ASB line.
    reply.sense.assign(26, 0);
    reply.sense[0] = 0x70;
    reply.sense[2] = 0x25; // high bits are not part of the key
    reply.sense[12] = 0x24;
    for (int i = 0; i < 8; ++i)
        reply.sense[size_t(18 + i)] = uint8_t(0xA0 + i);
    m.bus.queueReply(0, 6, reply);
    const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    drive.StageRequest(cdb, 6, nullptr, 0);
    // RunRequest returns the mapped result, 0x0002, while the stored result also has bit 7 set
    // after this check condition: 0x0002 | 0x0080 = 0x0082. Code that compares the stored value
    // with 2 would miss it.
    EXPECT_EQ(drive.RunRequest(drive.Request), 0x0002);
    EXPECT_EQ(drive.Request.result, 0x0082);
    EXPECT_EQ(drive.Request.targetStatus, 2);
    EXPECT_EQ(drive.Request.senseKey, 5);
    EXPECT_EQ(drive.Request.asc, 0x24);
    EXPECT_EQ(drive.Request.ascq, 0);
    EXPECT_EQ(drive.Request.information, 0u);
    // The first run used up the queued reply, so the same one is queued again for the run that
    // prints.
    m.bus.queueReply(0, 6, reply);
    // The return value is 0 despite the check condition; the outcome has to be read from
    // Request.result.
    EXPECT_EQ(drive.ExecuteRequest(), 0);
    const std::string first = " Sense Key  : Illegal Request..[24][00]  Info.[00000000]";
    const std::string asb = " ASB..[A0][A1][A2][A3][A4][A5][A6][A7]";
    // The ASB line is printed second and pushes the sense key line up one row.
    EXPECT_EQ(message(1).substr(0, first.size()), first);
    EXPECT_EQ(message(0).substr(0, asb.size()), asb);
}

TEST_F(Request, InformationBytesAndOtherKeys) {
    struct Case {
        uint8_t key;
        const char* text; // nullptr: nothing printed
        int colour;
    } cases[] = {
        {0x0, " Sense Key  : No Sense", 7},
        {0x1, " Sense Key  : Recovered Error..[0C][01]  Info.[12345678]", 15},
        {0x2, " Sense Key  : Not Ready..[0C][01]  Info.[12345678]", 15},
        {0x3, " Sense Key  : Medium Error..[0C][01]  Info.[12345678]", 15},
        {0x4, " Sense Key  : Hardware Error..[0C][01]  Info.[12345678]", 15},
        {0x6, " Sense Key  : Unit Attention..[0C][01]  Info.[12345678]", 15},
        {0xB, " Sense Key  : Aborted command..[0C][01]  Info.[12345678]", 15},
        {0x7, nullptr, 0},
        {0xE, nullptr, 0},
    };
    for (const Case& c : cases) {
        // A marker on the newest row shows whether a key printed anything: if nothing was printed,
        // it is still there afterwards.
        screen.PutMessage(2, 7, "marker", 7);
        TestBus::Reply reply;
        reply.targetStatus = 2;
        // Bytes 3 to 6 hold the information field, high byte first, giving 0x12345678. Bytes 12
        // and 13 hold the two codes shown as [0C][01].
        reply.sense = {0x70, 0, c.key, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0x0C, 0x01};
        reply.sense.resize(26);
        m.bus.queueReply(0, 6, reply);
        const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
        drive.StageRequest(cdb, 6, nullptr, 0);
        drive.ExecuteRequest();
        // The field is decoded even for keys 7 and E, which print no text.
        EXPECT_EQ(drive.Request.information, 0x12345678u);
        if (c.text == nullptr) {
            EXPECT_EQ(message(0).substr(0, 6), "marker") << int(c.key);
            continue;
        }
        // Key 0 prints a single line, while the other printed keys add a second line below the
        // text.
        int row = c.key == 0 ? 0 : 1;
        EXPECT_EQ(message(row).substr(0, strlen(c.text)), c.text);
        EXPECT_EQ(m.attr(2, 22 - row), c.colour);
    }
}

TEST_F(Request, BusyAndSelectionTimeOut) {
    TestBus::Reply busy;
    busy.targetStatus = 8;
    m.bus.queueReply(0, 6, busy);
    const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    screen.PutMessage(2, 7, "marker", 7);
    drive.StageRequest(cdb, 6, nullptr, 0);
    drive.ExecuteRequest();
    EXPECT_EQ(drive.Request.result, 8);
    EXPECT_EQ(message(0).substr(0, 6), "marker");

    m.bus.removeTarget(0, 6);
    // The staged command stays in place after a run, so it can be executed again without another
    // StageRequest.
    drive.ExecuteRequest();
    EXPECT_EQ(drive.Request.result, atp::SelectionTimeOut);
    // The target status is overwritten with 0, so the 8 from the busy reply does not linger.
    EXPECT_EQ(drive.Request.targetStatus, 0);
    EXPECT_EQ(message(0).substr(0, 27), " Error! Selection Time Out.");
    EXPECT_EQ(drive.Request.senseKey, 0); // the sense fields keep older values
}

TEST_F(Request, BusPhaseFailureAndManagerFailure) {
    FakeManager fake(m);
    testing::internal::CaptureStdout();
    drive.OpenAspi(7, 6);
    testing::internal::GetCapturedStdout();
    const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    drive.StageRequest(cdb, 6, nullptr, 0);
    fake.status = 4;
    fake.hostStatus = 0x14;
    drive.ExecuteRequest();
    EXPECT_EQ(drive.Request.result, atp::BusPhaseFailure);
    EXPECT_EQ(message(0).substr(0, 34), " Error! Bus phase sequence failure");
    screen.PutMessage(2, 7, "marker", 7);
    // The host status is still 0x14 here, yet the result is no longer a bus phase failure: status
    // 0x80 settles the result before the host status counts.
    fake.status = 0x80;
    drive.ExecuteRequest();
    EXPECT_EQ(drive.Request.result, atp::RequestFailure);
    EXPECT_EQ(message(0).substr(0, 6), "marker");
}

TEST_F(Request, CommandTimeIsTheWaitAfterTheEntryReturns) {
    TestBus::Reply slow;
    slow.delayUs = 1234000;
    m.bus.queueReply(0, 6, slow);
    const uint8_t cdb[6] = {0x1B, 0, 0, 0, 1, 0};
    drive.StageRequest(cdb, 6, nullptr, 0);
    drive.ExecuteRequest();
    // The reply takes 1234 ms; the bounds leave room for a clock read in hundredths of a second.
    EXPECT_GE(drive.CommandTimeMs, 1230);
    EXPECT_LE(drive.CommandTimeMs, 1250);
    std::array<uint8_t, 26> sense{};
    drive.RequestSense(6, sense.data());
    EXPECT_LE(drive.CommandTimeMs, 10); // every request overwrites it
}

TEST_F(Request, OpenAspiFailures) {
    // One row for each step that can fail, with its own return value. The DOS error code is
    // printed as four lowercase hex digits.
    struct Case {
        uint16_t open, ioctl, close;
        int result;
        const char* text;
    } cases[] = {
        {2, 0, 0, -1, "\nSCSIMGR$ Open Error 0002"},
        {0, 0x0d, 0, -2, "\nSCSIMGR$ Read IOCTL Error 000d"},
        {0, 0, 6, -3, "\nSCSIMGR$ Close Error 0006"},
    };
    for (const Case& c : cases) {
        platform::Dos::Device device;
        // The entry address is valid, so the injected error is the sole cause of the failure.
        platform::FarPtr e = m.aspi.entry();
        device.ioctlData = std::string(reinterpret_cast<const char*>(&e), 4);
        device.openError = c.open;
        device.ioctlError = c.ioctl;
        device.closeError = c.close;
        m.dos.installDevice("SCSIMGR$", device);
        testing::internal::CaptureStdout();
        EXPECT_EQ(drive.OpenAspi(3, 4), c.result);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(out.ends_with(c.text)) << out;
        // The IDs are stored even when opening fails.
        EXPECT_EQ(drive.Request.initiatorId, 3);
        EXPECT_EQ(drive.Request.targetId, 4);
    }
    m.dos.removeDevice("SCSIMGR$");
    testing::internal::CaptureStdout();
    EXPECT_EQ(drive.OpenAspi(7, 6), -1);
    testing::internal::GetCapturedStdout();
}

TEST_F(Request, ResetDeviceShowsWaitStatusInChangingColours) {
    FakeManager fake(m);
    testing::internal::CaptureStdout();
    drive.OpenAspi(7, 6);
    testing::internal::GetCapturedStdout();
    // The 50 ms delay keeps the status at 0 long enough for the wait display to be drawn.
    fake.delayUs = 50000;
    EXPECT_EQ(drive.ResetDevice(5), 0);
    ASSERT_EQ(fake.records.size(), 1u);
    EXPECT_EQ(fake.records[0][0], 4);
    // The reset goes to the ID passed in, 5, and not to target 6 from OpenAspi.
    EXPECT_EQ(fake.records[0][8], 5);
    EXPECT_EQ(fake.records[0][9], 0);
    EXPECT_EQ(fake.records[0][3], 0);
    EXPECT_EQ(m.cells(0, 24, 14), "Wait Status :0");
    EXPECT_EQ(m.attr(0, 24) & 0xF0, 0); // colours 0-15 only, never blinking
}

TEST_F(Request, NothingAtTheEntryFailsInsteadOfWaiting) {
    platform::Dos::Device device;
    // The bytes form the far address 1234:0000, low byte first. The explicit length is needed
    // because the string starts with zero bytes.
    device.ioctlData = std::string("\x00\x00\x34\x12", 4);
    m.dos.installDevice("SCSIMGR$", device);
    testing::internal::CaptureStdout();
    // Opening succeeds because it fetches the address without calling it.
    ASSERT_EQ(drive.OpenAspi(7, 6), 0);
    testing::internal::GetCapturedStdout();
    const uint8_t cdb[6] = {0x00, 0, 0, 0, 0, 0};
    // No one would ever change the status byte, so polling it would never end.
    EXPECT_EQ(drive.PostSrb(6, cdb, 6, nullptr, 0), atp::RequestFailure);
    EXPECT_EQ(drive.ResetDevice(6), 0);
}

} // namespace
