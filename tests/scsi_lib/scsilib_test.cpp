// The command builders: each one's CDB, data length and flags as the manager receives them, the
// filtered rule, and the writer operations that report into a Sense record.
#include <functional>

#include "tests/scsi_lib/lib_fixture.h"

namespace scsi_lib::test {
namespace {

// The shared buffer holds 0x20000 bytes because the largest transfer in these tests, 0x0100 blocks
// of 512 bytes in hdd_read10, fills it exactly. The scripted manager copies the whole announced
// length out of it at posting, so a test with a longer transfer needs a larger buffer here.
class ScsilibTest : public LibFixture {
  public:
    std::vector<uint8_t> buffer = std::vector<uint8_t>(0x20000, 0);
};

// The expected CDB is compared whole, so its size counts too: 6, 10 or 12 bytes. The length is the
// byte count expected in the request block, not a number of sectors.
struct BuilderCase {
    const char* name;
    std::function<uint16_t(Scsilib&, uint8_t*)> call;
    std::vector<uint8_t> cdb;
    uint32_t length;
};

TEST_F(ScsilibTest, EveryBuilderSendsItsCdbAndLength) {
    // Arguments are picked so that a swapped, dropped or unmasked byte shows. hdd_read gets block
    // 0x3F1234 and must send 1F 12 34, since only 21 bits of the address fit. mode_sense puts its
    // last argument in the top two bits over a six-bit page: 1 with 0x31 gives 0x71, and 2 with
    // 0xFF gives 0xBF. read_cdda turns 3 sectors into 3 * 2352 = 7056 bytes.
    const BuilderCase cases[] = {
        {"start_stop_unit",
         [](Scsilib& s, uint8_t*) { return s.start_stop_unit(2, 0x03); },
         {0x1B, 0, 0, 0, 0x03, 0},
         0},
        {"test_unit_ready", [](Scsilib& s, uint8_t*) { return s.test_unit_ready(2); }, {0, 0, 0, 0, 0, 0}, 0},
        {"send_diag", [](Scsilib& s, uint8_t*) { return s.send_diag(2); }, {0x1D, 0x04, 0, 0, 0xFF, 0}, 0},
        {"inquiry", [](Scsilib& s, uint8_t* b) { return s.inquiry(2, b); }, {0x12, 0, 0, 0, 0xFF, 0}, 255},
        {"ee_write",
         [](Scsilib& s, uint8_t*) { return s.ee_write(2, 0x2A, 0xBEEF); },
         {0xD6, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x08, 0, 0},
         8},
        {"close_track",
         [](Scsilib& s, uint8_t*) { return s.close_track(2, 0x05); },
         {0xF0, 0, 0, 0, 0, 0x05, 0, 0, 0, 0},
         0},
        {"write_track",
         [](Scsilib& s, uint8_t*) { return s.write_track(2, 0x07); },
         {0xF5, 0, 0, 0, 0, 0x07, 0, 0, 0, 0},
         0},
        {"write_start_c",
         [](Scsilib& s, uint8_t* b) { return s.write_start_c(2, b, 0x12345); },
         {0xE0, 0x11, 0x23, 0x45, 0, 0, 0, 0, 0, 0},
         0x12345},
        {"write_start_Z41",
         [](Scsilib& s, uint8_t* b) { return s.write_start_Z41(2, b, 0x12345); },
         {0xE0, 0x01, 0x23, 0x45, 0, 0, 0, 0, 0, 0},
         0x12345},
        {"write_conti_c",
         [](Scsilib& s, uint8_t* b) { return s.write_conti_c(2, b, 0x1A0B0); },
         {0xE1, 0x01, 0xA0, 0xB0, 0, 0, 0, 0, 0, 0},
         0x1A0B0},
        {"hdd_read",
         [](Scsilib& s, uint8_t* b) { return s.hdd_read(2, b, 0x3F1234, 2); },
         {0x08, 0x1F, 0x12, 0x34, 0x02, 0},
         1024},
        {"read_cdda",
         [](Scsilib& s, uint8_t* b) { return s.read_cdda(2, b, 0x01020304, 3); },
         {0xD8, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0, 0x03, 0, 0},
         7056},
        {"seek_cmd",
         [](Scsilib& s, uint8_t*) { return s.seek_cmd(2, 0xA1B2C3D4); },
         {0x2B, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0},
         0},
        {"read10",
         [](Scsilib& s, uint8_t* b) { return s.read10(2, b, 0x10, 3, 2352); },
         {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x03, 0},
         7056},
        {"hdd_read10",
         [](Scsilib& s, uint8_t* b) { return s.hdd_read10(2, b, 0x01020304, 0x0100); },
         {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x01, 0x00, 0},
         0x0100 * 512},
        {"hdd_write10",
         [](Scsilib& s, uint8_t* b) { return s.hdd_write10(2, b, 0x20, 2); },
         {0x2A, 0, 0, 0, 0, 0x20, 0, 0, 0x02, 0},
         1024},
        {"write_buffer",
         [](Scsilib& s, uint8_t* b) { return s.write_buffer(2, b, 0x010203, 0x8004, 1, 0); },
         {0x3B, 0x01, 0x00, 0x01, 0x02, 0x03, 0x00, 0x80, 0x04, 0},
         0x8004},
        {"write_buffer commit",
         [](Scsilib& s, uint8_t* b) { return s.write_buffer(2, b, 0, 0, 5, 2); },
         {0x3B, 0x05, 0x02, 0, 0, 0, 0, 0, 0, 0},
         0},
        {"scsi_capacity",
         [](Scsilib& s, uint8_t*) {
             // The two results go to locals, as this case looks only at the request; the stored
             // values are tested in CapacityIsStoredOnlyOnSuccess.
             uint32_t block = 0, size = 0;
             return s.scsi_capacity(2, &block, &size);
         },
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         8},
        {"check_wt valid",
         [](Scsilib& s, uint8_t* b) { return s.check_wt(2, 3, 1, b); },
         {0xE5, 0x01, 0x03, 0, 0, 0, 0, 0, 0x08, 0},
         8},
        {"check_wt all",
         [](Scsilib& s, uint8_t* b) { return s.check_wt(2, 3, 0, b); },
         {0xE5, 0x00, 0x03, 0, 0, 0, 0, 0, 0x80, 0},
         128},
        {"mode_sense",
         [](Scsilib& s, uint8_t* b) { return s.mode_sense(2, b, 0x31, 1); },
         {0x1A, 0, 0x71, 0, 0xFF, 0},
         255},
        {"mode_sense page masked",
         [](Scsilib& s, uint8_t* b) { return s.mode_sense(2, b, 0xFF, 2); },
         {0x1A, 0, 0xBF, 0, 0xFF, 0},
         255},
        {"mode_select",
         [](Scsilib& s, uint8_t* b) { return s.mode_select(2, b, 20, 1); },
         {0x15, 0x10, 0, 0, 20, 0},
         20},
        {"change_speedZ41 1",
         [](Scsilib& s, uint8_t*) { return s.change_speedZ41(2, 1); },
         {0xDA, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0},
        {"change_speedZ41 2",
         [](Scsilib& s, uint8_t*) { return s.change_speedZ41(2, 2); },
         {0xDA, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         0},
        {"read_mcue",
         [](Scsilib& s, uint8_t* b) { return s.read_mcue(2, 4, 6, b); },
         {0xE9, 0, 0x04, 0, 0x06, 0, 0, 0, 0, 0},
         32768},
        {"read_start_c",
         [](Scsilib& s, uint8_t*) { return s.read_start_c(2, 4, 1, TimeCode{0x12, 0x34, 0x56}, 2); },
         {0xE3, 0, 0x04, 0x01, 0x12, 0x34, 0x56, 0x02, 0, 0},
         0},
        {"read_conti_c",
         [](Scsilib& s, uint8_t* b) { return s.read_conti_c(2, b, 0x12345); },
         {0xE4, 0x01, 0x23, 0x45, 0, 0, 0, 0, 0, 0},
         0x12345},
        {"read_toc",
         [](Scsilib& s, uint8_t* b) { return s.read_toc(2, b, 0x0324, 5); },
         {0xE7, 0, 0x05, 0, 0, 0, 0, 0x03, 0x24, 0},
         0x0324},
        {"cntlwt",
         [](Scsilib& s, uint8_t*) { return s.cntlwt(2, 1, 2, 3, 4, 5, 6); },
         {0xE6, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0, 0x06, 0},
         0},
        {"ReadWriterInfo",
         [](Scsilib& s, uint8_t* b) { return s.ReadWriterInfo(2, 9, b); },
         {0xEB, 0, 0x09, 0, 0, 0, 0, 0, 0xA4, 0},
         164},
    };
    for (const BuilderCase& c : cases) {
        // Dropping the previous case's request keeps index 0 pointing at the current one.
        manager_.posted.clear();
        // Nothing is queued, so the default standing reply answers: status 0x01 with both error
        // bytes zero, which has to come back as 0.
        EXPECT_EQ(c.call(lib_.scsilib, buffer.data()), 0) << c.name;
        // This has to be an ASSERT, because the lines below index the first request. A failure
        // here also ends the test for the remaining cases.
        ASSERT_EQ(manager_.posted.size(), 1u) << c.name;
        EXPECT_EQ(manager_.cdb(0), c.cdb) << c.name;
        EXPECT_EQ(manager_.dataLength(0), c.length) << c.name;
        // The flags byte depends only on whether there is data: 0x18 for a command without any,
        // 0x00 for every transfer, reads and writes alike.
        EXPECT_EQ(manager_.posted[0][3], c.length == 0 ? 0x18 : 0x00) << c.name;
        // Byte 8 of the block carries the target, which is the 2 passed first in every case.
        EXPECT_EQ(manager_.posted[0][8], 2) << c.name;
    }
}

TEST_F(ScsilibTest, EepromWriteSendsItsEightBytes) {
    lib_.scsilib.ee_write(2, 0x2A, 0xBEEF);
    // The CDB of ee_write holds neither argument, so they can be seen only here: 0x2A in byte 3
    // and 0xBEEF in bytes 6 and 7, high byte first. The bytes were copied at posting, which proves
    // the buffer was filled before the request went out.
    EXPECT_EQ(manager_.dataOut[0], (std::vector<uint8_t>{0, 0, 0, 0x2A, 0, 0x01, 0xBE, 0xEF}));
}

TEST_F(ScsilibTest, CapacityIsStoredOnlyOnSuccess) {
    // Two big-endian words: 00 05 7E 3F is the block 0x57E3F, and 00 00 08 00 is the size 2048.
    manager_.queued.push_back(
        ManagerReply{0x01, 0, 0, {}, {0x00, 0x05, 0x7E, 0x3F, 0x00, 0x00, 0x08, 0x00}, 0});
    uint32_t block = 1, size = 1;
    EXPECT_EQ(lib_.scsilib.scsi_capacity(2, &block, &size), 0);
    EXPECT_EQ(block, 0x57E3Fu);
    EXPECT_EQ(size, 2048u);
    manager_.queued.push_back(checkCondition(senseBytes(2, 0x3A)));
    // A value found in neither the first answer nor the starting values, so any store made on the
    // failing path would show.
    block = size = 7;
    EXPECT_EQ(lib_.scsilib.scsi_capacity(2, &block, &size), 0x0002);
    EXPECT_EQ(block, 7u);
    EXPECT_EQ(size, 7u);
}

TEST_F(ScsilibTest, FilteredRuleLetsOnlyErrorsThrough) {
    // The low byte is the target status, the high byte a library code. 0x10 and 0x14 are the
    // intermediate statuses, which count as success, and 0xF900 lies just below the error range
    // that begins at 0xFA00.
    const struct {
        uint16_t code;
        bool error;
    } cases[] = {{0x0000, false}, {0x0010, false}, {0x0014, false}, {0x0002, true}, {0x0004, true},
                 {0x0008, true},  {0x0018, true},  {0xFA00, true},  {0xFB00, true}, {0xFC00, true},
                 {0xFD00, true},  {0xFE00, true},  {0xFF00, true},  {0xFFFF, true}, {0xF900, false}};
    for (const auto& c : cases)
        EXPECT_EQ(filtered(c.code), c.error ? c.code : 0) << std::hex << c.code;

    ManagerReply intermediate;
    intermediate.tgtStatus = 0x10;
    // As the standing reply it answers every call below, so each builder sees the same 0x10 and
    // the results differ only by whether the builder filters.
    manager_.standing = intermediate;
    uint8_t* b = buffer.data();
    EXPECT_EQ(lib_.scsilib.mode_sense(2, b, 0x3F, 0), 0);
    EXPECT_EQ(lib_.scsilib.mode_select(2, b, 20, 0), 0);
    EXPECT_EQ(lib_.scsilib.write_start_c(2, b, 10), 0);
    EXPECT_EQ(lib_.scsilib.write_start_Z41(2, b, 10), 0);
    EXPECT_EQ(lib_.scsilib.read_mcue(2, 0, 0, b), 0);
    EXPECT_EQ(lib_.scsilib.inquiry(2, b), 0x0010) << "not filtered";
    EXPECT_EQ(lib_.scsilib.write_conti_c(2, b, 10), 0x0010) << "not filtered";
    // 0x18 is an error under the rule, so a filtering builder must hand it on unchanged. This
    // shows that mode_sense does not simply return 0.
    manager_.standing.tgtStatus = 0x18;
    EXPECT_EQ(lib_.scsilib.mode_sense(2, b, 0x3F, 0), 0x0018);
}

TEST_F(ScsilibTest, ChangeNchkEditsTheModeDataAndSelectsIt) {
    // A ramp from 0x40 makes the first 20 bytes 0x40 to 0x53. None of them is 0 or 3, so both
    // edits stand out and any byte moved by mistake shows up as well.
    std::vector<uint8_t> modeData(255);
    for (size_t i = 0; i < modeData.size(); ++i)
        modeData[i] = uint8_t(0x40 + i);
    // Only the MODE SENSE takes this reply; the MODE SELECT that follows finds the queue empty and
    // gets the standing success.
    manager_.queued.push_back(ManagerReply{0x01, 0, 0, {}, modeData, 0});
    EXPECT_EQ(lib_.scsilib.change_nchk(2), 0);
    ASSERT_EQ(manager_.posted.size(), 2u);
    EXPECT_EQ(manager_.cdb(0), (std::vector<uint8_t>{0x1A, 0, 0x3F, 0, 0xFF, 0}));
    EXPECT_EQ(manager_.cdb(1), (std::vector<uint8_t>{0x15, 0x00, 0, 0, 20, 0}));
    // Of the 255 bytes read, the first 20 are sent back, with byte 0 cleared and byte 9 changed
    // from 0x49 to 3.
    std::vector<uint8_t> expected(modeData.begin(), modeData.begin() + 20);
    expected[0] = 0;
    expected[9] = 3;
    EXPECT_EQ(manager_.dataOut[1], expected);

    manager_.posted.clear();
    manager_.queued.push_back(checkCondition(senseBytes(5, 0x24)));
    EXPECT_EQ(lib_.scsilib.change_nchk(2), 0x0002);
    EXPECT_EQ(manager_.posted.size(), 1u) << "no MODE SELECT after a failed MODE SENSE";
}

TEST_F(ScsilibTest, WriteStartReportsIntoTheSenseRecord) {
    Sense cmds{};
    uint8_t* cue = buffer.data();
    // A leftover value, so that the 0 expected below must have been written by the call.
    cmds.result = 99;
    EXPECT_EQ(lib_.scsilib.write_start(2, cue, 16, &cmds), 0);
    EXPECT_EQ(cmds.result, 0);

    // A target status other than CHECK CONDITION is returned as it is and recorded as result 2.
    // The host adapter error queued next also gives result 2, but returns 0xFF00.
    manager_.queued.push_back(ManagerReply{0x04, 0, 0x08, {}, {}, 0});
    EXPECT_EQ(lib_.scsilib.write_start(2, cue, 16, &cmds), 0x0008);
    EXPECT_EQ(cmds.result, 2);
    manager_.queued.push_back(ManagerReply{0x04, 0x11, 0, {}, {}, 0});
    EXPECT_EQ(lib_.scsilib.write_start(2, cue, 16, &cmds), 0xFF00);
    EXPECT_EQ(cmds.result, 2);

    // A CHECK CONDITION whose sense does not ask for the writers' statuses.
    manager_.posted.clear();
    // The key byte 0x65 has bits set above the low four, and only 5 may reach skey. The
    // information 0x80000002 has its top bit set and bit 0 clear: it must arrive whole, yet start
    // no writer reads.
    manager_.queued.push_back(checkCondition(senseBytes(0x65, 0x88, 0x80000002)));
    EXPECT_EQ(lib_.scsilib.write_start(2, cue, 16, &cmds), 0x0002);
    EXPECT_EQ(cmds.result, 5);
    EXPECT_EQ(cmds.skey, 0x05);
    EXPECT_EQ(cmds.ascode, 0x88);
    EXPECT_EQ(cmds.ainfo, 0x80000002u);
    EXPECT_EQ(manager_.posted.size(), 1u) << "sense reused, no writer read";
}

TEST_F(ScsilibTest, CheckWriterConditionReadsAll32WritersWhenBit0IsSet) {
    Sense cmds{};
    // This answers the status reads, while each queued CHECK CONDITION is used up by the write
    // command before them. The second byte, 0x18, is expected in error and the last, 0x56, in
    // frame.
    manager_.standing = ManagerReply{0x01, 0, 0, {}, {0x01, 0x18, 0x22, 0x33, 0x44, 0x12, 0x34, 0x56}, 0};

    manager_.queued.push_back(checkCondition(senseBytes(0x04, 0x87, 0x00000000)));
    lib_.scsilib.write_start(2, buffer.data(), 16, &cmds);
    EXPECT_EQ(manager_.posted.size(), 1u) << "bit 0 clear: no writer is read";

    manager_.posted.clear();
    manager_.queued.push_back(checkCondition(senseBytes(0x04, 0x87, 0x00000001)));
    EXPECT_EQ(lib_.scsilib.write_start(2, buffer.data(), 16, &cmds), 0x0002);
    // One write command plus 32 status reads. The ASSERT protects the indexing up to request 32 in
    // the loop.
    ASSERT_EQ(manager_.posted.size(), 33u);
    for (int i = 0; i < 32; ++i) {
        // Request 0 is the write itself, so writer i is read by request 1 + i. Each read is the
        // 8-byte form of check_wt, with the writer number in byte 2.
        EXPECT_EQ(manager_.cdb(1 + i),
                  (std::vector<uint8_t>{0xE5, 0x01, uint8_t(i), 0, 0, 0, 0, 0, 0x08, 0}));
        EXPECT_EQ(cmds.wrstat[i].error, 0x18);
    }
    EXPECT_EQ(cmds.wrstat[31].frame, 0x56);

    // write_start looks only at 87h; write_conti also at 84h and 83h.
    const struct {
        uint8_t asc;
        size_t startReads, contiReads;
    } ascs[] = {{0x84, 0, 32}, {0x83, 0, 32}, {0x85, 0, 0}, {0x87, 32, 32}};
    // Bit 0 of the information is set in every round, which leaves the additional sense code as
    // the only thing that decides whether writers are read.
    for (const auto& a : ascs) {
        manager_.posted.clear();
        manager_.queued.push_back(checkCondition(senseBytes(0x04, a.asc, 1)));
        lib_.scsilib.write_start(2, buffer.data(), 16, &cmds);
        // One is taken off for the write command, leaving the number of status reads.
        EXPECT_EQ(manager_.posted.size() - 1, a.startReads) << std::hex << int(a.asc);
        manager_.posted.clear();
        manager_.queued.push_back(checkCondition(senseBytes(0x04, a.asc, 1)));
        lib_.scsilib.write_conti(2, buffer.data(), 16, &cmds);
        EXPECT_EQ(manager_.posted.size() - 1, a.contiReads) << std::hex << int(a.asc);
        // The result is 5 for every code in the table, including 0x85, where no writer is read.
        EXPECT_EQ(cmds.result, 5);
    }
}

TEST_F(ScsilibTest, UnreadableWriterStatusEndsTheProgram) {
    Sense cmds{};
    // The three replies are used in order: the write command fails and asks for the writers'
    // statuses, the first read succeeds, and the next one meets a host adapter error.
    manager_.queued.push_back(checkCondition(senseBytes(0x04, 0x84, 1)));
    manager_.queued.push_back(ManagerReply{});
    manager_.queued.push_back(ManagerReply{0x04, 0x11, 0, {}, {}, 0});
    // The exit check matches what the child process writes to the real stderr. The fixture sends
    // the library's errors to a capture file, where the message would not be found.
    lib_.io.err = stderr;
    EXPECT_EXIT(lib_.scsilib.write_conti(2, buffer.data(), 16, &cmds), ::testing::ExitedWithCode(1),
                "^CHECK WRITER ERROR$");
}

} // namespace
} // namespace scsi_lib::test
