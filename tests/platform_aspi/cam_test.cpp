/*
 * Drives the manager through a software interrupt instead of a request block: the tests load a
 * register set, raise cam::Interrupt and read the outcome from carry and AX as soon as the call
 * returns. The CDB goes into an array mapped by this fixture, while data uses the buffer of the
 * base fixture. Replies are scripted on the bus before the call, and what the bus saw is compared
 * afterwards. Some behaviour depends on the call before it, such as kept sense data and the target
 * of a reset, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include "tests/platform_aspi/aspi_fixture.h"

namespace platform {
namespace {

class Cam : public AspiFixture {
  protected:
    Cam() { cdbFar_ = dos_.farMemory().map(cdb_.data(), cdb_.size()); }

    // The register set XCDB loads for function FFh.
    Registers execute(uint8_t target, bool out, std::vector<uint8_t> cdb, uint32_t length) {
        // The array holds 16 bytes and is not cleared between calls, so a short CDB leaves older
        // bytes behind it; the length in DL marks where the new one ends.
        std::copy(cdb.begin(), cdb.end(), cdb_.begin());
        Registers r;
        // AL carries the target in bits 3 to 5 and the direction in bit 7: target 6 gives FF30h
        // for data in and FFB0h for data out.
        r.ax = uint16_t(0xFF00 | (target << 3) | (out ? 0x80 : 0));
        r.cx = uint16_t(length);
        // The length is split over CX and DH, and DL is the CDB length: 12345h with a ten-byte CDB
        // gives CX = 2345h and DX = 010Ah.
        r.dx = uint16_t(((length >> 16) & 0xFF) << 8 | cdb.size());
        r.es = farSegment(dataFar_);
        r.bx = farOffset(dataFar_);
        r.ds = farSegment(cdbFar_);
        r.di = farOffset(cdbFar_);
        r.si = cam::Marker;
        dos_.int86(cam::Interrupt, r);
        return r;
    }
    std::array<uint8_t, 16> cdb_{};
    FarPtr cdbFar_ = 0;
};

TEST_F(Cam, RegistersCarryTargetDirectionLengthAndBuffers) {
    TestBus::Reply reply;
    // A length above FFFFh proves that DH is used too: with CX alone the transfer would stop at
    // 2345h bytes and byte 12344h would keep its fill.
    reply.data.assign(0x12345, 0x5C);
    bus_.addTarget(0, 6, reply);
    Registers r = execute(6, false, {0x28, 0, 0, 0, 0, 0, 0, 0, 0x24, 0}, 0x12345);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(r.ax, 0x0000);
    EXPECT_EQ(data_[0x12344], 0x5C);
    // A new fill value tells the bytes sent out from the 5Ch that the first command left in the
    // same buffer.
    std::fill(data_.begin(), data_.end(), 0x61);
    r = execute(6, true, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 0x800);
    EXPECT_FALSE(r.carry);
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].request.target, 6);
    EXPECT_EQ(seen[0].request.direction, DataDirection::In);
    EXPECT_EQ(seen[0].request.length, 0x12345u);
    EXPECT_EQ(seen[0].request.cdbLength, 10);
    EXPECT_EQ(seen[1].request.direction, DataDirection::Out);
    ASSERT_EQ(seen[1].dataOut.size(), 0x800u);
    EXPECT_EQ(seen[1].dataOut[0x7FF], 0x61);
}

TEST_F(Cam, ResultsInCarryAndAx) {
    bus_.addTarget(0, 6);
    auto reply = [](uint8_t host, uint8_t target, bool hold = false) {
        TestBus::Reply r;
        r.hostStatus = host;
        r.targetStatus = target;
        r.hold = hold;
        return r;
    };
    // The held reply never arrives by itself, so the "dead target" case ends when this limit
    // passes on the virtual clock.
    manager_.setTimeLimitMs(2000);
    struct Case {
        const char* what;
        TestBus::Reply reply;
        uint8_t target;
        bool carry;
        uint16_t ax;
        // False where the command does not reach target 6: a reply queued there would stay unused
        // and answer the next case instead.
        bool queue = true;
    };
    // With a good host status AX is the target status, so busy gives 0008h; an under-run counts as
    // success, and the other host failures have codes of their own.
    const std::vector<Case> cases = {
        {"good", reply(0, 0), 6, false, 0x0000},
        {"under-run", reply(host_status::DataOverUnderrun, 0), 6, false, 0x0000},
        {"busy", reply(0, target_status::Busy), 6, true, 0x0008},
        {"check condition", reply(0, target_status::CheckCondition), 6, true, 0x0002},
        {"selection", reply(0, 0), 3, true, cam::NoSelection, false},
        {"bus free", reply(host_status::UnexpectedBusFree, 0), 6, true, cam::BusPhase},
        {"other", reply(host_status::Failure, 0), 6, true, cam::HostFailure},
        {"dead target", reply(0, 0, true), 6, true, cam::TimedOut},
    };
    for (const Case& c : cases) {
        if (c.queue) bus_.queueReply(0, 6, c.reply);
        Registers r = execute(c.target, false, {0x00, 0, 0, 0, 0, 0}, 0);
        EXPECT_EQ(r.carry, c.carry) << c.what;
        EXPECT_EQ(r.ax, c.ax) << c.what;
    }
    // Requests the driver cannot take.
    Registers r = execute(6, false, {0x00, 0, 0, 0, 0, 0}, 0);
    r.si = 0;
    dos_.int86(cam::Interrupt, r);
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.ax, cam::BadRequest);
    r = execute(6, false, {}, 0); // CDB length 0
    EXPECT_EQ(r.ax, cam::BadRequest);
    // Here DH is 3 and CX is 0. A length beyond the mapped buffer is refused on this path, while a
    // request block has its length cut to what fits.
    r = execute(6, false, {0x12, 0, 0, 0, 0x24, 0}, 0x30000); // past the 128 KB buffer
    EXPECT_EQ(r.ax, cam::BadRequest);
}

TEST_F(Cam, RequestSenseAfterCheckConditionGivesItsSense) {
    bus_.addTarget(0, 6);
    bus_.queueReply(0, 6, checkCondition(0x02, 0x3A, 0x00));
    Registers r = execute(6, false, {0x00, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(r.ax, 0x0002);
    // The kept sense is 18 bytes and 26 are asked for; the shortage still returns with carry
    // clear.
    r = execute(6, false, {0x03, 0, 0, 0, 0x1A, 0}, 26);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(data_[2], 0x02);
    EXPECT_EQ(data_[12], 0x3A);
    EXPECT_EQ(data_[18], 0xEE);        // the target gave 18 bytes
    EXPECT_EQ(bus_.seen().size(), 1u); // answered without a command
    // The next REQUEST SENSE goes to the target again.
    r = execute(6, false, {0x03, 0, 0, 0, 0x1A, 0}, 26);
    // Kept sense serves one REQUEST SENSE, so the count rises from 1 to 2 here.
    EXPECT_EQ(bus_.seen().size(), 2u);
}

TEST_F(Cam, ResetGoesToTheTargetOfTheLastExecute) {
    bus_.addTarget(0, 5);
    Registers r = execute(5, false, {0x00, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(r.ax, 0); // AL no longer names the target
    // AX is 0 after the good execute, so changing AH leaves AL at 0; target 5 can come only from
    // what the driver remembered.
    r.setAh(cam::Reset);
    r.si = cam::Marker;
    dos_.int86(cam::Interrupt, r);
    EXPECT_FALSE(r.carry);
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[1].isReset);
    EXPECT_EQ(seen[1].request.target, 5);
}

} // namespace
} // namespace platform
