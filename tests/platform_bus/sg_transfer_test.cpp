#include "platform/bus/sg_transfer.h"

#include <gtest/gtest.h>

#include <scsi/sg.h>

namespace platform {
namespace {

constexpr int kDisk = 0x00, kCd = 0x05;

BusRequest dataIn(std::vector<uint8_t> cdb, uint32_t length, const uint8_t* prefill) {
    BusRequest r;
    std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
    r.cdbLength = uint8_t(cdb.size());
    r.direction = DataDirection::In;
    r.length = length;
    r.dataInPrefill = prefill;
    return r;
}

TEST(SgTransfer, AllocationLengthsByOpcodeAndDeviceType) {
    struct Case {
        std::vector<uint8_t> cdb;
        int type;
        std::optional<uint32_t> expected;
    };
    const Case cases[] = {
        {{0x03, 0, 0, 0, 0xFF, 0}, kCd, 255},                            // REQUEST SENSE
        {{0x12, 0, 0, 0x01, 0x00, 0}, kCd, 256},                         // INQUIRY, two bytes
        {{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kDisk, 8},                   // READ CAPACITY: fixed
        {{0x43, 0, 0, 0, 0, 0, 0, 0x03, 0x24, 0}, kCd, 804},             // READ TOC
        {{0x42, 0x02, 0x40, 0x01, 0, 0, 0, 0, 0x30, 0}, kCd, 48},        // READ SUB-CHANNEL
        {{0x42, 0, 0, 0, 0, 0, 0, 0, 0x18, 0}, kDisk, std::nullopt},     // UNMAP: Data Out
        {{0xA0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0}, kDisk, 4096},       // REPORT LUNS, four bytes
        {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, kDisk, std::nullopt},        // READ(10) counts blocks
        {{0xD8, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, kCd, std::nullopt},    // vendor
        {{0x5A, 0, 0x3F, 0, 0, 0}, kCd, std::nullopt},                   // CDB too short for its field
    };
    for (const Case& c : cases)
        EXPECT_EQ(allocationLength(c.cdb.data(), uint8_t(c.cdb.size()), c.type), c.expected)
            << std::hex << int(c.cdb[0]);
}

TEST(SgTransfer, DataInStartsFromThePrefillWithABounceBufferWhereTheCdbAsksForMore) {
    std::vector<uint8_t> prefill(26, 0xFF);
    // REQUEST SENSE with allocation length 255 into 26 bytes: the kernel gets 255.
    SgTransfer t = prepareTransfer(dataIn({0x03, 0, 0, 0, 0xFF, 0}, 26, prefill.data()), kCd);
    EXPECT_EQ(t.dxferDirection, SG_DXFER_TO_FROM_DEV);
    EXPECT_TRUE(t.bounced);
    ASSERT_EQ(t.buffer.size(), 255u);
    EXPECT_EQ(t.buffer[25], 0xFF);
    EXPECT_EQ(t.buffer[26], 0x00);
    // Asking for no more than the length, or beyond the bounce limit: the program's length.
    EXPECT_EQ(prepareTransfer(dataIn({0x03, 0, 0, 0, 0x17, 0}, 26, prefill.data()), kCd).buffer.size(), 26u);
    std::vector<uint8_t> big(16);
    EXPECT_EQ(prepareTransfer(dataIn({0xA0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0}, 16, big.data()), kDisk).buffer.size(),
              16u);
    // No data: no direction, whatever the length says.
    BusRequest none = dataIn({0x00, 0, 0, 0, 0, 0}, 0, nullptr);
    EXPECT_EQ(prepareTransfer(none, kCd).dxferDirection, SG_DXFER_NONE);
}

TEST(SgTransfer, OutcomesAsTheDosManagerReportedThem) {
    std::vector<uint8_t> prefill(2048, 0xFF);
    SgTransfer sense = prepareTransfer(dataIn({0x03, 0, 0, 0, 0xFF, 0}, 26, prefill.data()), kCd);
    SgTransfer inquiry = prepareTransfer(dataIn({0x12, 0, 0, 0, 36, 0}, 36, prefill.data()), kCd);
    SgTransfer read = prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 256, prefill.data()), kDisk);
    BusRequest out;
    out.direction = DataDirection::Out;
    out.length = 20;
    SgTransfer write = prepareTransfer(out, kCd);
    constexpr uint16_t DidOk = 0, DidError = 7, DidNoConnect = 1;
    struct Case {
        const char* what;
        SgTransfer& transfer;
        uint8_t status;
        uint16_t host;
        int32_t resid;
        uint8_t hostStatus;
        uint32_t residual;
        uint32_t dataInLength;
    };
    const Case cases[] = {
        // Bounced: a count the adapter gets wrong (0) means the target may have sent it all.
        {"sense, resid 0 (virtio)", sense, 0, DidOk, 0, host_status::DataOverUnderrun, 0, 26},
        {"sense, 18 of 255 sent", sense, 0, DidOk, 237, host_status::DataOverUnderrun, 8, 26},
        {"sense, exactly 26 sent", sense, 0, DidOk, 229, host_status::Ok, 0, 26},
        {"sense, negative resid (sym53c8xx)", sense, 0, DidOk, -3, host_status::DataOverUnderrun, 0, 26},
        {"inquiry, whole", inquiry, 0, DidOk, 0, host_status::Ok, 0, 36},
        {"inquiry, under-run", inquiry, 0, DidOk, 4, host_status::DataOverUnderrun, 4, 36},
        // Over-run where nothing says the size: DID_ERROR with GOOD.
        {"read, over-run", read, 0, DidError, 0, host_status::DataOverUnderrun, 0, 256},
        {"write, over-run", write, 0, DidError, 0, host_status::DataOverUnderrun, 0, 0},
        // DID_ERROR with anything but GOOD stays a failure; so do the others.
        {"read, DID_ERROR with BUSY", read, 8, DidError, 0, host_status::Failure, 0, 0},
        {"read, no connect", read, 0, DidNoConnect, 0, host_status::SelectionTimeout, 0, 0},
        {"read, CHECK CONDITION", read, 2, DidOk, 256, host_status::Ok, 0, 256},
        {"read, DID_ERROR with CHECK CONDITION and sense", read, 2, DidError, 256, host_status::DataOverUnderrun, 0, 256},
        {"read, DID_ERROR with CHECK CONDITION, no sense", read, 2, DidError, 0, host_status::Failure, 0, 0},
    };
    for (const Case& c : cases) {
        static const uint8_t someSense[18] = {0x70, 0, 0x07, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x27};
        SgOutcome o;
        o.status = c.status;
        o.hostStatus = c.host;
        o.resid = c.resid;
        const bool withSense = std::string(c.what).find("no sense") == std::string::npos && c.status == 2;
        o.sense = withSense ? someSense : nullptr;
        o.senseLength = withSense ? 18 : 0;
        BusCompletion done = interpretOutcome(c.transfer, o);
        EXPECT_EQ(done.hostStatus, c.hostStatus) << c.what;
        EXPECT_EQ(done.residual, c.residual) << c.what;
        EXPECT_EQ(done.dataInLength, c.dataInLength) << c.what;
        if (c.dataInLength) {
            EXPECT_EQ(done.dataIn, c.transfer.buffer.data()) << c.what;
        }
        if (c.hostStatus == host_status::Ok || c.hostStatus == host_status::DataOverUnderrun) {
            EXPECT_EQ(done.targetStatus, c.status) << c.what;
        }
    }
    SgOutcome refused;
    refused.error = EPERM;
    EXPECT_EQ(interpretOutcome(write, refused).hostStatus, host_status::Failure);
}

TEST(SgTransfer, ARequestSenseEndedWithCheckConditionAnswersWithItsSense) {
    // QEMU behind virtio-scsi after a reset: REQUEST SENSE gets CHECK CONDITION with the unit
    // attention; the program gets the 18 bytes as data, GOOD, and its prefill behind them.
    std::vector<uint8_t> prefill(26, 0xFF);
    SgTransfer t = prepareTransfer(dataIn({0x03, 0, 0, 0, 0xFF, 0}, 26, prefill.data()), kCd);
    const uint8_t unitAttention[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29};
    SgOutcome o;
    o.status = target_status::CheckCondition;
    o.sense = unitAttention;
    o.senseLength = 18;
    BusCompletion c = interpretOutcome(t, o);
    EXPECT_EQ(c.targetStatus, target_status::Good);
    EXPECT_EQ(c.hostStatus, host_status::DataOverUnderrun);
    EXPECT_EQ(c.senseLength, 0);
    EXPECT_EQ(c.residual, 8u);
    ASSERT_EQ(c.dataInLength, 26u);
    EXPECT_TRUE(std::equal(unitAttention, unitAttention + 18, c.dataIn));
    EXPECT_EQ(std::vector<uint8_t>(c.dataIn + 18, c.dataIn + 26), std::vector<uint8_t>(8, 0xFF));
    // Without sense there is nothing to give: it stays the target's CHECK CONDITION.
    SgTransfer again = prepareTransfer(dataIn({0x03, 0, 0, 0, 0xFF, 0}, 26, prefill.data()), kCd);
    o.sense = nullptr;
    o.senseLength = 0;
    EXPECT_EQ(interpretOutcome(again, o).targetStatus, target_status::CheckCondition);
}

TEST(SgTransfer, SenseMakesTheAnswerACheckConditionWhateverTheStatusByteSays) {
    // vmw_pvscsi: a refused command with a data phase comes back DID_ERROR, GOOD, DRIVER_SENSE,
    // the sense bytes and a residual of the whole buffer.
    std::vector<uint8_t> prefill(512, 0xFF);
    const uint8_t invalidField[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
    constexpr uint16_t DidOk = 0, DidError = 7, DriverSense = 8;
    struct Case {
        const char* what;
        BusRequest request;
        uint16_t host, driver;
        bool withSense;
        int32_t resid;
        uint8_t hostStatus, targetStatus;
    };
    BusRequest out;
    out.cdb[0] = 0x3B;
    out.cdbLength = 10;
    out.direction = DataDirection::Out;
    out.length = 16;
    const Case cases[] = {
        {"INQUIRY, bad field", dataIn({0x12, 0, 1, 0, 36, 0}, 36, prefill.data()), DidError, DriverSense, true, 36,
         host_status::DataOverUnderrun, target_status::CheckCondition},
        {"READ(10) past the end", dataIn({0x28, 0, 0x7F, 0, 0, 0, 0, 0, 1, 0}, 512, prefill.data()), DidError,
         DriverSense, true, 512, host_status::DataOverUnderrun, target_status::CheckCondition},
        {"WRITE BUFFER refused", out, DidError, DriverSense, true, 16, host_status::DataOverUnderrun,
         target_status::CheckCondition},
        {"sense without DRIVER_SENSE", dataIn({0x12, 0, 1, 0, 36, 0}, 36, prefill.data()), DidOk, 0, true, 0,
         host_status::Ok, target_status::CheckCondition},
        // DID_ERROR with nothing moved and nothing to say is a failure, not an over-run.
        {"READ(10), nothing moved", dataIn({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, 256, prefill.data()), DidError, 0,
         false, 256, host_status::Failure, 0},
        {"WRITE BUFFER, nothing moved", out, DidError, 0, false, 16, host_status::Failure, 0},
    };
    for (const Case& c : cases) {
        SgTransfer t = prepareTransfer(c.request, kCd);
        SgOutcome o;
        o.status = target_status::Good;
        o.hostStatus = c.host;
        o.driverStatus = c.driver;
        o.resid = c.resid;
        o.sense = c.withSense ? invalidField : nullptr;
        o.senseLength = c.withSense ? 18 : 0;
        BusCompletion done = interpretOutcome(t, o);
        EXPECT_EQ(done.hostStatus, c.hostStatus) << c.what;
        if (c.hostStatus == host_status::Failure) continue;
        EXPECT_EQ(done.targetStatus, c.targetStatus) << c.what;
        ASSERT_EQ(done.senseLength, 18) << c.what;
        EXPECT_EQ(done.sense[12], 0x24) << c.what;
    }
}

TEST(SgTransfer, BlockCountsAndTheBytesTheyMove) {
    struct Case {
        std::vector<uint8_t> cdb;
        int type;
        uint32_t blockSize;
        std::optional<uint64_t> expected;
    };
    const Case cases[] = {
        {{0x08, 0, 0, 0, 0, 0}, kDisk, 512, 256 * 512},                          // READ(6): 0 is 256
        {{0x28, 0, 0, 0, 0, 0x10, 0, 0, 2, 0}, kCd, 2048, 4096},                 // READ(10)
        {{0x28, 0, 0, 0, 0, 0x10, 0, 0, 2, 0}, kCd, 0, std::nullopt},            // size not known
        {{0xAA, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}, kDisk, 4096, 3 * 4096},        // WRITE(12)
        {{0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, kDisk, 512, 512},  // READ(16)
        {{0xBE, 0x04, 0, 0, 0, 0, 0, 0, 2, 0xF8, 0, 0}, kCd, 2048, 2 * 2352},    // READ CD, CD-DA
        {{0xBE, 0x08, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, kCd, 2048, 2048},        // Mode 1 user data
        {{0xBE, 0x04, 0, 0, 0, 0, 0, 0, 1, 0xF8, 0x01, 0}, kCd, 2048, 2352 + 96}, // with raw sub-channel
        {{0xBE, 0x00, 0, 0, 0, 0, 0, 0, 1, 0x10, 0, 0}, kCd, 2048, std::nullopt}, // any type: the disc decides
        {{0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0}, kCd, 2048, 2448},              // READ CD-DA with subcode
        {{0x12, 0, 0, 0, 36, 0}, kCd, 2048, std::nullopt},                       // not a block count
    };
    for (const Case& c : cases)
        EXPECT_EQ(blockCountBytes(c.cdb.data(), uint8_t(c.cdb.size()), c.type, c.blockSize), c.expected)
            << std::hex << int(c.cdb[0]) << " " << int(c.cdb[1]);
}

TEST(SgTransfer, ABlockCountOverRunNeverReachesTheAdapter) {
    // READ(10) of one 2048-byte block into 256 bytes: the kernel gets 2048, the program its first
    // 256 with 12h, the prefill kept where the target sent less.
    std::vector<uint8_t> prefill(256, 0xFF);
    SgTransfer t = prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, 256, prefill.data()), kCd, 2048);
    ASSERT_EQ(t.buffer.size(), 2048u);
    EXPECT_TRUE(t.bounced);
    SgOutcome o;
    BusCompletion c = interpretOutcome(t, o);
    EXPECT_EQ(c.hostStatus, host_status::DataOverUnderrun);
    EXPECT_EQ(c.dataInLength, 256u);
    EXPECT_EQ(c.residual, 0u);
    EXPECT_TRUE(c.residualKnown) << "no count left over: all of the kernel buffer came";
    o.resid = -100; // sym53c8xx's count of an over-run
    EXPECT_FALSE(interpretOutcome(t, o).residualKnown);
    o.resid = 2048 - 100;
    c = interpretOutcome(t, o);
    EXPECT_EQ(c.residual, 156u);
    EXPECT_TRUE(c.residualKnown);
    // A buffer that holds it all is the program's own.
    std::vector<uint8_t> big(4096, 0xFF);
    EXPECT_EQ(prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, 4096, big.data()), kCd, 2048).buffer.size(),
              4096u);
    // Data Out: filled up with zeros to the count's bytes; the target took all it wanted.
    BusRequest out;
    const uint8_t write[10] = {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 1, 0};
    std::copy(write, write + 10, out.cdb.begin());
    out.cdbLength = 10;
    out.direction = DataDirection::Out;
    out.length = 256;
    std::vector<uint8_t> data(256, 0x44);
    out.dataOut = data.data();
    SgTransfer w = prepareTransfer(out, kDisk, 512);
    ASSERT_EQ(w.buffer.size(), 512u);
    EXPECT_EQ(w.buffer[255], 0x44);
    EXPECT_EQ(w.buffer[256], 0x00);
    c = interpretOutcome(w, SgOutcome{});
    EXPECT_EQ(c.hostStatus, host_status::DataOverUnderrun);
    EXPECT_EQ(c.residual, 0u);
}

TEST(SgTransfer, ThroughTheKernelsLoopbackOnlyWhatMovedGoesBack) {
    // Its residual is exact, and the kernel clears the first page of a control command's buffer
    // before the target sees it: the program gets only the bytes that moved.
    std::vector<uint8_t> prefill(64, 0xFF);
    struct Case {
        const char* what;
        std::vector<uint8_t> cdb;
        uint32_t length;
        uint8_t status;
        int32_t resid;
        uint32_t dataInLength;
    } cases[] = {
        {"INQUIRY, 36 of 64", {0x12, 0, 0, 0, 64, 0}, 64, 0, 28, 36},
        {"INQUIRY, bounced, 36 of 255", {0x12, 0, 0, 0, 0xFF, 0}, 64, 0, 255 - 36, 36},
        {"MODE SENSE, CHECK CONDITION", {0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 64, 0}, 64, 2, 0, 0},
        {"vendor, whole", {0xD7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 64, 0, 0, 64},
    };
    static const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24};
    for (const Case& c : cases) {
        SgTransfer t = prepareTransfer(dataIn(c.cdb, c.length, prefill.data()), kCd);
        t.exactResidual = true;
        SgOutcome o;
        o.status = c.status;
        o.resid = c.resid;
        if (c.status == 2) {
            o.sense = sense;
            o.senseLength = 18;
            o.driverStatus = 8;
        }
        BusCompletion done = interpretOutcome(t, o);
        EXPECT_EQ(done.dataInLength, c.dataInLength) << c.what;
        EXPECT_EQ(done.dataIn != nullptr, c.dataInLength != 0) << c.what;
    }
}

TEST(SgTransfer, AReadWhoseCountFillsTheBufferGoesOneWay) {
    std::vector<uint8_t> prefill(4096, 0xFF);
    SgTransfer t = prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0x10, 0, 0, 2, 0}, 4096, prefill.data()), kCd, 2048);
    EXPECT_EQ(t.dxferDirection, SG_DXFER_FROM_DEV);
    ASSERT_EQ(t.buffer.size(), 4096u);
    BusCompletion good = interpretOutcome(t, SgOutcome{});
    EXPECT_EQ(good.hostStatus, host_status::Ok);
    EXPECT_EQ(good.dataInLength, 4096u);
    // After CHECK CONDITION nothing goes back: the program's buffer keeps what it held.
    static const uint8_t sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11};
    SgOutcome failed;
    failed.status = target_status::CheckCondition;
    failed.sense = sense;
    failed.senseLength = 18;
    BusCompletion bad = interpretOutcome(t, failed);
    EXPECT_EQ(bad.targetStatus, target_status::CheckCondition);
    EXPECT_EQ(bad.dataIn, nullptr);
    // A transfer used again keeps its buffer's room.
    const uint8_t* room = t.buffer.data();
    prepareTransfer(t, dataIn({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, 2048, prefill.data()), kCd, 2048);
    EXPECT_EQ(t.buffer.data(), room);
    // Where the count is not known to fill it, the pre-fill goes in both ways as before.
    EXPECT_EQ(prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0}, 4096, prefill.data()), kCd, 2048)
                  .dxferDirection,
              SG_DXFER_TO_FROM_DEV);
}

// In the node's mapped reserve buffer the kernel buffer holds the same bytes as in one of the
// transport's own, and the driver is told the data come in only (it copies no pre-fill then).
TEST(SgTransfer, AKernelBufferInTheMappedRoomHoldsWhatItsOwnWould) {
    std::vector<uint8_t> room(4096, 0x5A), prefill(2048, 0xFF), out(700, 0x33);
    const SgRoom mapped{room.data(), uint32_t(room.size())};
    // A read that fills the buffer: nothing copied in.
    SgTransfer t = prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0}, 2048, prefill.data()), kDisk, 512, mapped);
    EXPECT_EQ(t.data(), room.data());
    EXPECT_EQ(t.size(), 2048u);
    EXPECT_EQ(t.kernelDirection(), SG_DXFER_FROM_DEV);
    EXPECT_EQ(room[0], 0x5A);
    // One that may come short: the pre-fill, in both directions as meant, one way for the driver.
    t = prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, prefill.data()), kDisk, 512, mapped);
    EXPECT_EQ(t.dxferDirection, SG_DXFER_TO_FROM_DEV);
    EXPECT_EQ(t.kernelDirection(), SG_DXFER_FROM_DEV);
    EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 2048), prefill);
    BusCompletion c = interpretOutcome(t, SgOutcome{});
    EXPECT_EQ(c.dataIn, room.data());
    EXPECT_EQ(c.dataInLength, 2048u);
    // Data Out filled up to its two blocks with zeros, as the transport's own buffer is.
    BusRequest write;
    const uint8_t cdb[10] = {0x2A, 0, 0, 0, 0, 0, 0, 0, 2, 0};
    std::copy(cdb, cdb + 10, write.cdb.begin());
    write.cdbLength = 10;
    write.direction = DataDirection::Out;
    write.length = uint32_t(out.size());
    write.dataOut = out.data();
    t = prepareTransfer(write, kDisk, 512, mapped);
    EXPECT_EQ(t.kernelDirection(), SG_DXFER_TO_DEV);
    ASSERT_EQ(t.size(), 1024u);
    EXPECT_EQ(std::vector<uint8_t>(room.begin(), room.begin() + 1024),
              prepareTransfer(write, kDisk, 512).buffer);
    // More than the room holds: the transport's own buffer.
    t = prepareTransfer(dataIn({0x28, 0, 0, 0, 0, 0, 0, 0, 16, 0}, 8192, nullptr), kDisk, 512, mapped);
    EXPECT_EQ(t.mapped, nullptr);
    EXPECT_EQ(t.size(), 8192u);
}

} // namespace
} // namespace platform
