// The adapter layer: the request block byte by byte, every way a request can end, the manager
// located on every call, and REQUEST SENSE with its reuse of the last CHECK CONDITION.
#include "tests/scsi_lib/lib_fixture.h"

namespace scsi_lib::test {
namespace {

// Runs the adapter calls against a scripted manager. Replies go into queued before a call and are
// used up in order; once the queue is empty, standing answers. Each test then compares the
// returned code with the blocks in posted, so a wrong code and a needless or missing request both
// show. A target's own status comes back in the low byte, such as 0x0002 for CHECK CONDITION, and
// a failed delivery in the high byte, such as 0xFF00; 0xFFFF means the manager could not be
// located.
class AdaptecTest : public LibFixture {};

TEST_F(AdaptecTest, RequestBlockIsLaidOutByteByByte) {
    // 0x12345 is 74565 bytes, more than one 64 KiB segment, so the length needs its high word and
    // a plain 16-bit offset cannot span the buffer.
    std::vector<uint8_t> data(0x12345, 0);
    const uint8_t cdb[10] = {0x28, 0, 0, 0, 0x10, 0, 0, 0, 1, 0};
    lib_.adaptec.aspi_srb.rsv1[0] = 0xA5; // reserved bytes are left as they are
    ASSERT_EQ(lib_.adaptec.scsi(5, cdb, 10, data.data(), uint32_t(data.size()), 1), 0);

    ASSERT_EQ(manager_.posted.size(), 1u);
    const auto& b = manager_.posted[0];
    EXPECT_EQ(b[0], 0x02); // execute SCSI I/O
    EXPECT_EQ(b[1], 0xFF); // status untouched before posting
    EXPECT_EQ(b[2], 0x00); // host adapter 0
    EXPECT_EQ(b[3], 0x00); // direction left to the command, whatever the hint
    EXPECT_EQ(b[4], 0xA5);
    EXPECT_EQ(b[8], 5);     // target
    EXPECT_EQ(b[9], 0);     // LUN
    EXPECT_EQ(b[10], 0x45); // length, low word first
    EXPECT_EQ(b[11], 0x23);
    EXPECT_EQ(b[12], 0x01);
    EXPECT_EQ(b[13], 0x00);
    EXPECT_EQ(b[14], 23); // sense length
    // Bytes 15 to 18 are the buffer's far pointer, offset before segment, each with its low byte
    // first.
    EXPECT_NE(b[17] | b[18] << 8, 0) << "buffer segment";
    EXPECT_EQ(manager_.dataOut[0].size(), data.size()) << "the manager reached the whole buffer";
    for (int i = 19; i < 23; ++i)
        EXPECT_EQ(b[i], 0) << "link byte " << i;
    EXPECT_EQ(b[23], 10);
    for (int i = 26; i < 30; ++i)
        EXPECT_EQ(b[i], 0) << "post byte " << i;
    EXPECT_EQ(manager_.cdb(0), std::vector<uint8_t>(cdb, cdb + 10));
    // A buffer the caller did not map is mapped for the request only; a mapped one keeps its address.
    EXPECT_EQ(dos_.farMemory().farAddress(data.data()), 0u);
    // Mapped beforehand, the buffer is passed from 0x100 on: the block must carry the far address
    // of that inner byte, and the mapping must still be there after the call.
    const platform::FarPtr mapped = dos_.farMemory().map(data.data(), data.size());
    lib_.adaptec.scsi(5, cdb, 10, data.data() + 0x100, 0x200, 0);
    const auto& c = manager_.posted[1];
    EXPECT_EQ(platform::makeFar(uint16_t(c[17] | c[18] << 8), uint16_t(c[15] | c[16] << 8)),
              dos_.farMemory().farAddress(data.data() + 0x100));
    EXPECT_EQ(dos_.farMemory().farAddress(data.data()), mapped);
}

TEST_F(AdaptecTest, NoDataMeansFlags18WhateverTheHint) {
    const uint8_t tur[6] = {};
    uint8_t buf[4] = {};
    // The length decides, not the hint: length 0 gives 0x18 although the hint is 1, and length 4
    // gives 0x00 with either hint.
    lib_.adaptec.scsi(1, tur, 6, buf, 0, 1);
    lib_.adaptec.scsi(1, tur, 6, buf, 4, 0);
    lib_.adaptec.scsi(1, tur, 6, buf, 4, 1);
    EXPECT_EQ(manager_.posted[0][3], 0x18);
    EXPECT_EQ(manager_.posted[1][3], 0x00);
    EXPECT_EQ(manager_.posted[2][3], 0x00);
}

TEST_F(AdaptecTest, EveryOutcomeMapsToItsResultCode) {
    struct Case {
        uint8_t status, ha, tgt;
        uint16_t code;
    };
    // The columns are manager status, host adapter status, target status and result. The adapter
    // status counts only with status 0x04: 0x11 there gives 0xFF00, but with status 0x02 it gives
    // 0xFE00. Under 0x04, adapter status 0x00 or 0x12 lets the target status through, so {0x04,
    // 0x12, 0x02} gives 0x0002. Status 0x82 gives 0xFF00 even beside 0x13.
    const Case cases[] = {
        {0x01, 0x00, 0x00, 0x0000}, {0x04, 0x00, 0x02, 0x0002}, {0x04, 0x00, 0x08, 0x0008},
        {0x04, 0x00, 0x18, 0x0018}, {0x01, 0x12, 0x00, 0x0000}, {0x04, 0x12, 0x02, 0x0002},
        {0x04, 0x11, 0x00, 0xFF00}, {0x82, 0x00, 0x00, 0xFF00}, {0x04, 0x13, 0x00, 0xFC00},
        {0x04, 0x14, 0x00, 0xFC00}, {0x04, 0x09, 0x00, 0xFE00}, {0x04, 0x20, 0x00, 0xFE00},
        {0x02, 0x00, 0x00, 0xFE00}, {0x80, 0x00, 0x00, 0xFE00}, {0x81, 0x00, 0x00, 0xFE00},
        {0x83, 0x00, 0x00, 0xFE00}, {0x02, 0x11, 0x00, 0xFE00}, {0x82, 0x13, 0x00, 0xFF00},
    };
    const uint8_t tur[6] = {};
    for (const Case& c : cases) {
        ManagerReply r;
        r.status = c.status;
        r.haStatus = c.ha;
        r.tgtStatus = c.tgt;
        manager_.queued.push_back(r);
        EXPECT_EQ(lib_.adaptec.scsi(2, tur, 6, nullptr, 0, 0), c.code)
            << std::hex << "status " << int(c.status) << " ha " << int(c.ha) << " tgt " << int(c.tgt);
    }
}

TEST_F(AdaptecTest, ManagerIsLocatedOnEveryCall) {
    const uint8_t tur[6] = {};
    struct Step {
        const char* what;
        void (*spoil)(platform::Dos&);
    };
    const Step steps[] = {
        {"no device", [](platform::Dos& d) { d.removeDevice("SCSIMGR$"); }},
        {"open fails", [](platform::Dos& d) { d.device("SCSIMGR$")->openError = 0x0002; }},
        {"IOCTL fails", [](platform::Dos& d) { d.device("SCSIMGR$")->ioctlError = 0x0001; }},
        {"3 bytes only", [](platform::Dos& d) { d.device("SCSIMGR$")->ioctlData.resize(3); }},
        {"close fails", [](platform::Dos& d) { d.device("SCSIMGR$")->closeError = 0x0006; }},
    };
    for (const Step& step : steps) {
        // Installing again undoes the previous step's damage, such as the removed device, so each
        // step starts from a working manager and fails for its own reason alone.
        manager_.install();
        ASSERT_EQ(lib_.adaptec.scsi(3, tur, 6, nullptr, 0, 0), 0);
        const size_t before = manager_.posted.size();
        const uint8_t statusBefore = lib_.adaptec.aspi_srb.status;
        step.spoil(dos_);
        // The good call went to target 3 and this one goes to 4, so a tgt_id still at 3 shows that
        // the manager is looked for before the block is filled in.
        EXPECT_EQ(lib_.adaptec.scsi(4, tur, 6, nullptr, 0, 0), 0xFFFF) << step.what;
        EXPECT_EQ(manager_.posted.size(), before) << step.what;
        EXPECT_EQ(lib_.adaptec.aspi_srb.tgt_id, 3) << step.what << ": block touched";
        EXPECT_EQ(lib_.adaptec.aspi_srb.status, statusBefore);
        uint8_t sense[23];
        EXPECT_EQ(lib_.adaptec.req_sense(4, sense), 0xFFFF) << step.what;
    }
}

TEST_F(AdaptecTest, CompletionLaterOnTheClockIsAwaited) {
    ManagerReply r;
    // The reply is due 0.25 s after posting. The call has to wait for it, as the code 0x0008 is
    // known only from that reply.
    r.delayUs = 250000;
    r.tgtStatus = 0x08;
    manager_.queued.push_back(r);
    const int64_t start = clock_->nowUs();
    const uint8_t tur[6] = {};
    EXPECT_EQ(lib_.adaptec.scsi(1, tur, 6, nullptr, 0, 0), 0x0008);
    EXPECT_GE(clock_->nowUs() - start, 250000);
}

TEST_F(AdaptecTest, OverlongCdbIsRefusedUnsent) {
    const uint8_t cdb[16] = {};
    // The array has 16 bytes, so a length of 13 stays inside it; the refusal is about the length
    // the block can take, and it comes before posting.
    EXPECT_EQ(lib_.adaptec.scsi(1, cdb, 13, nullptr, 0, 0), 0xFE00);
    EXPECT_TRUE(manager_.posted.empty());
}

TEST_F(AdaptecTest, SenseOfTheLastCheckConditionIsReusedForTheSameTarget) {
    manager_.queued.push_back(checkCondition(senseBytes(0x05, 0x24, 0x01020304)));
    const uint8_t cdb[10] = {0x3B, 1, 0, 0, 0, 0, 0, 0, 30, 0};
    uint8_t data[30] = {};
    ASSERT_EQ(lib_.adaptec.scsi(3, cdb, 10, data, 30, 1), 0x0002);

    uint8_t sense[23] = {};
    EXPECT_EQ(lib_.adaptec.req_sense(3, sense), 0);
    EXPECT_EQ(manager_.posted.size(), 1u) << "no command for the sense already held";
    EXPECT_EQ(std::vector<uint8_t>(sense, sense + 23), senseBytes(0x05, 0x24, 0x01020304));

    // Another target gets a REQUEST SENSE of its own.
    manager_.queued.push_back(ManagerReply{0x01, 0x12, 0x00, {}, senseBytes(0x06, 0x29), 0});
    // Sense is held per target: what target 3 left behind must not answer for target 4, so a
    // second block goes out.
    EXPECT_EQ(lib_.adaptec.req_sense(4, sense), 0);
    ASSERT_EQ(manager_.posted.size(), 2u);
    EXPECT_EQ(manager_.posted[1][8], 4);
    // The command allows 0xFF bytes while the buffer takes 23. The shorter transfer is no error:
    // the reply's status 0x01 with adapter status 0x12 still gives 0.
    EXPECT_EQ(manager_.cdb(1), (std::vector<uint8_t>{0x03, 0, 0, 0, 0xFF, 0}));
    EXPECT_EQ(manager_.dataLength(1), 23u);
    EXPECT_EQ(manager_.posted[1][3], 0x00);
    EXPECT_EQ(sense[12], 0x29);
}

TEST_F(AdaptecTest, SenseIsNotReusedAfterAFailedDelivery) {
    // CHECK CONDITION status but a selection time-out: the sense bytes are not the target's.
    ManagerReply r = checkCondition(senseBytes(0x05, 0x24));
    // The target status still says CHECK CONDITION, so only the adapter status tells that the
    // sense must not be kept. Two posted blocks show that it was fetched anew.
    r.haStatus = 0x11;
    manager_.queued.push_back(r);
    const uint8_t tur[6] = {};
    lib_.adaptec.scsi(3, tur, 6, nullptr, 0, 0);
    uint8_t sense[23];
    lib_.adaptec.req_sense(3, sense);
    EXPECT_EQ(manager_.posted.size(), 2u);
}

TEST_F(AdaptecTest, RequestSenseIsTriedElevenTimes) {
    ManagerReply busy;
    busy.status = 0x04;
    busy.tgtStatus = 0x08;
    // Four busy replies and one good one make five posts: a busy target is asked again, and the
    // first success ends the loop.
    for (int i = 0; i < 4; ++i)
        manager_.queued.push_back(busy);
    manager_.queued.push_back(ManagerReply{0x01, 0x00, 0x00, {}, senseBytes(0x02, 0x04), 0});
    uint8_t sense[23] = {};
    EXPECT_EQ(lib_.adaptec.req_sense(6, sense), 0) << "answer on the fifth try";
    EXPECT_EQ(manager_.posted.size(), 5u);
    EXPECT_EQ(sense[2], 0x02);

    manager_.posted.clear();
    ManagerReply gone;
    gone.haStatus = 0x11;
    gone.status = 0x04;
    manager_.standing = gone;
    // Ten busy replies use up the queue and the eleventh try gets the standing reply. Its 0xFF00,
    // not the earlier 0x0008, must come back, and 11 posts show that the tries end there.
    for (int i = 0; i < 10; ++i)
        manager_.queued.push_back(busy);
    EXPECT_EQ(lib_.adaptec.req_sense(6, sense), 0xFF00) << "the last attempt's code";
    EXPECT_EQ(manager_.posted.size(), 11u);
}

TEST_F(AdaptecTest, InitAndResetGoThroughTheFetchedEntry) {
    EXPECT_EQ(lib_.adaptec.aspi_entry, 0u);
    EXPECT_EQ(lib_.adaptec.InitSCSI(), 1);
    EXPECT_EQ(lib_.adaptec.aspi_entry, manager_.entry());
    // InitSCSI() has fetched the entry by now. The reset uses command code 0x04 where scsi() uses
    // 0x02, and goes to the same adapter 0 and LUN 0.
    EXPECT_EQ(lib_.adaptec.ResetSCSI(5), 0);
    ASSERT_EQ(manager_.posted.size(), 1u);
    EXPECT_EQ(manager_.posted[0][0], 0x04);
    EXPECT_EQ(manager_.posted[0][2], 0);
    EXPECT_EQ(manager_.posted[0][3], 0);
    EXPECT_EQ(manager_.posted[0][8], 5);
    EXPECT_EQ(manager_.posted[0][9], 0);

    // Two bytes are too few for the four-byte entry address, so InitSCSI() reports 0 even though
    // the IOCTL itself succeeds.
    dos_.device("SCSIMGR$")->ioctlData.resize(2);
    EXPECT_EQ(lib_.adaptec.InitSCSI(), 0);
}

} // namespace
} // namespace scsi_lib::test
