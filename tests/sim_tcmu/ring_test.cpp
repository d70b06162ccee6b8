// The command ring against a kernel side in plain memory.
#include "sim/tcmu/ring.h"

#include <algorithm>
#include <numeric>

#include <gtest/gtest.h>

#include "tests/sim_tcmu/fake_kernel.h"

namespace sim::tcmu {
namespace {

using test::FakeKernel;

Ring::Response answer(uint8_t status = 0, std::optional<uint32_t> readLength = {}) {
    Ring::Response r;
    r.status = status;
    r.readLength = readLength;
    return r;
}

Ring attached(FakeKernel& k) {
    Ring r(k.map(), k.size());
    std::string error;
    EXPECT_TRUE(r.attach(error)) << error;
    return r;
}

TEST(TcmuRing, CdbLengthComesFromTheOpcodeGroup) {
    struct Case {
        uint8_t opcode;
        uint8_t length;
    };
    for (const Case c : {Case{0x00, 6}, {0x12, 6}, {0x28, 10}, {0x55, 10}, {0x88, 16}, {0xA8, 12},
                         {0xBE, 12}, {0xD7, 10}, {0xD8, 10}, {0xF6, 10}}) {
        const uint8_t cdb[16] = {c.opcode};
        EXPECT_EQ(kernelCdbLength(cdb), c.length) << std::hex << int(c.opcode);
    }
    const uint8_t variable[16] = {0x7F, 0, 0, 0, 0, 0, 0, 0x08};
    EXPECT_EQ(kernelCdbLength(variable), 16);
}

TEST(TcmuRing, DataInUnderrunReportsTheBytesSentAndSenseRidesWithCheckCondition) {
    FakeKernel k;
    Ring ring = attached(k);
    const uint16_t inq = k.queue({0x12, 0, 0, 0, 96, 0}, {}, 96, 64); // two iovecs
    const uint16_t tur = k.queue({0x00, 0, 0, 0, 0, 0}, {});
    Ring::Batch b = ring.poll();
    ASSERT_EQ(b.commands.size(), 2u);
    EXPECT_TRUE(b.problems.empty());
    const Request& r = b.commands[0];
    EXPECT_EQ(r.cmdId, inq);
    EXPECT_EQ(r.cdbLength, 6);
    EXPECT_EQ(r.cdb[4], 96);
    EXPECT_EQ(r.dataLength, 96u);
    EXPECT_EQ(r.iov.size(), 2u);

    std::vector<uint8_t> bytes(80);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    EXPECT_EQ(ring.scatter(r, bytes.data(), bytes.size()), 80u);
    EXPECT_TRUE(ring.complete(inq, answer(0, 80)));
    const uint8_t sense[18] = {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00};
    Ring::Response check = answer(2);
    check.sense = sense;
    check.senseLength = sizeof sense;
    EXPECT_TRUE(ring.complete(tur, check));

    const auto done = k.reap();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].cmdId, inq);
    EXPECT_EQ(done[0].uflags, TCMU_UFLAG_READ_LEN);
    EXPECT_EQ(done[0].readLen, 80u);
    EXPECT_EQ(done[1].cmdId, tur);
    EXPECT_EQ(done[1].status, 2);
    EXPECT_EQ(done[1].uflags, 0);
    EXPECT_EQ(std::vector<uint8_t>(sense, sense + 18), done[1].sense);
    // The data went to both iovecs in order.
    EXPECT_EQ(k.map()[r.iov[0].offset], 1);
    EXPECT_EQ(k.map()[r.iov[1].offset], 65);
    EXPECT_EQ(k.map()[r.iov[1].offset + 15], 80);
    EXPECT_EQ(k.map()[r.iov[1].offset + 16], 0xEE); // beyond read_len: left as it was
    EXPECT_EQ(ring.outstanding(), 0u);
}

TEST(TcmuRing, DataOutIsGatheredAcrossIovecs) {
    FakeKernel k;
    Ring ring = attached(k);
    std::vector<uint8_t> image(10000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<uint8_t>(i * 7);
    k.queue({0x3B, 0x01, 0, 0, 0, 0, 0, 0x27, 0x10, 0}, image);
    Ring::Batch b = ring.poll();
    ASSERT_EQ(b.commands.size(), 1u);
    EXPECT_EQ(b.commands[0].iov.size(), 3u);
    std::vector<uint8_t> got(20000);
    EXPECT_EQ(ring.gather(b.commands[0], got.data(), got.size()), image.size());
    got.resize(image.size());
    EXPECT_EQ(got, image);
    std::vector<uint8_t> head(100);
    EXPECT_EQ(ring.gather(b.commands[0], head.data(), head.size()), 100u);
}

// Many commands of varying sizes through a small ring: it wraps over and over with padding, up to
// six commands are in flight and end in any order, and every one is answered once, in ring order.
TEST(TcmuRing, WrapsWithPaddingAndAnswersManyInFlightInRingOrder) {
    FakeKernel k(1024);
    Ring ring = attached(k);
    std::vector<uint16_t> queued, answered;
    std::vector<Request> inFlight;
    uint32_t n = 0;
    while (queued.size() < 3000) {
        while (inFlight.size() < 6 && k.mailbox()->cmd_head != 1023) {
            const uint32_t chunks = 1 + n % 5; // entry sizes differ, so the padding does too
            try {
                queued.push_back(k.queue({0x28, 0, 0, 0, 0, 0, 0, 0, uint8_t(chunks), 0}, {}, chunks * 16, 16));
            } catch (const std::runtime_error&) {
                break;
            }
            ++n;
            for (Request& r : ring.poll().commands)
                inFlight.push_back(r);
        }
        // End them in reverse: all but the first are held until it ends.
        std::reverse(inFlight.begin(), inFlight.end());
        for (size_t i = 0; i < inFlight.size(); ++i) {
            const bool wrote = ring.complete(inFlight[i].cmdId, answer());
            EXPECT_EQ(wrote, i + 1 == inFlight.size());
        }
        inFlight.clear();
        for (const auto& d : k.reap())
            answered.push_back(d.cmdId);
    }
    EXPECT_GT(k.pads(), 100u);
    EXPECT_EQ(answered, queued);
    EXPECT_EQ(ring.outstanding(), 0u);
}

TEST(TcmuRing, TaskManagementNoticesAreReadAndPassedOver) {
    FakeKernel k;
    Ring ring = attached(k);
    const uint16_t hung = k.queue({0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {});
    k.queueTmr(TCMU_TMR_ABORT_TASK, {hung});
    const uint16_t next = k.queue({0x00, 0, 0, 0, 0, 0}, {});
    Ring::Batch b = ring.poll();
    ASSERT_EQ(b.commands.size(), 2u);
    ASSERT_EQ(b.notices.size(), 1u);
    EXPECT_EQ(b.notices[0].type, TCMU_TMR_ABORT_TASK);
    EXPECT_EQ(b.notices[0].cmdIds, std::vector<uint16_t>{hung});
    EXPECT_FALSE(ring.complete(next, {}));      // waits behind the hung command
    EXPECT_TRUE(ring.complete(hung, {}));       // the abort ends it; both go out
    EXPECT_FALSE(ring.complete(hung, {}));      // not outstanding any more
    const auto done = k.reap();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].cmdId, hung);
    EXPECT_EQ(done[1].cmdId, next);
}

// A server that stops with commands in the ring, some already answered but held: the next one
// starts from the mailbox's tail and sees every command the kernel still waits for.
TEST(TcmuRing, ARestartedServerCarriesOnFromTheMailbox) {
    FakeKernel k(1024);
    k.startAt(1000); // the ring wraps at once
    std::vector<uint16_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.push_back(k.queue({0x00, 0, 0, 0, 0, 0}, {}));
    {
        Ring first = attached(k);
        EXPECT_EQ(first.poll().commands.size(), 3u);
        EXPECT_TRUE(first.complete(ids[0], {}));
        EXPECT_FALSE(first.complete(ids[2], {}));
    }
    ASSERT_EQ(k.reap().size(), 1u);
    Ring second = attached(k);
    Ring::Batch b = second.poll();
    ASSERT_EQ(b.commands.size(), 2u);
    EXPECT_EQ(b.commands[0].cmdId, ids[1]);
    EXPECT_EQ(b.commands[1].cmdId, ids[2]);
    EXPECT_FALSE(second.complete(ids[2], {}));
    EXPECT_TRUE(second.complete(ids[1], {}));
    const auto done = k.reap();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].cmdId, ids[2]);
}

TEST(TcmuRing, BadMailboxesAndEntriesAreRefusedNotFollowed) {
    FakeKernel k;
    k.mailbox()->version = 1;
    Ring r(k.map(), k.size());
    std::string error;
    EXPECT_FALSE(r.attach(error));
    EXPECT_NE(error.find("version"), std::string::npos);

    FakeKernel k2;
    k2.mailbox()->cmdr_size = 1u << 30;
    Ring r2(k2.map(), k2.size());
    EXPECT_FALSE(r2.attach(error));

    // An entry of length 0 would loop for ever; an iovec outside the mapping would be a wild copy.
    FakeKernel k3;
    Ring r3 = attached(k3);
    k3.queue({0x12, 0, 0, 0, 36, 0}, {}, 36);
    auto* e = reinterpret_cast<tcmu_cmd_entry*>(k3.map() + FakeKernel::RingOff);
    e->req.iov[0].iov_base = reinterpret_cast<void*>(uint64_t{1} << 40);
    Ring::Batch b = r3.poll();
    ASSERT_EQ(b.commands.size(), 1u);
    EXPECT_TRUE(b.commands[0].unknownOp);
    EXPECT_EQ(b.problems.size(), 1u);
    Ring::Response unknown;
    unknown.unknownOp = true;
    EXPECT_TRUE(r3.complete(b.commands[0].cmdId, unknown));
    EXPECT_EQ(k3.reap().at(0).uflags, TCMU_UFLAG_UNKNOWN_OP);

    const uint32_t at = k3.mailbox()->cmd_head;
    k3.queue({0x00, 0, 0, 0, 0, 0}, {});
    reinterpret_cast<tcmu_cmd_entry_hdr*>(k3.map() + FakeKernel::RingOff + at)->len_op = TCMU_OP_CMD;
    b = r3.poll();
    EXPECT_TRUE(b.commands.empty());
    EXPECT_EQ(b.problems.size(), 1u);
    EXPECT_TRUE(r3.broken());
}

// What a broken or hostile kernel side can put into the shared memory: each is a line and a target
// no longer served, never a walk round the ring, a wild write or a crash.
TEST(TcmuRing, AScribbledRingStopsTheTargetAndNothingElse) {
    // Old entries everywhere: the ring has gone round twice.
    FakeKernel k(1024);
    Ring ring = attached(k);
    uint32_t entry = 0;
    for (int i = 0; i < 40 || k.mailbox()->cmd_head + 2 * entry > 1024; ++i) {
        const uint32_t head = k.mailbox()->cmd_head;
        const uint16_t id = k.queue({0x00, 0, 0, 0, 0, 0}, {});
        if (!entry) entry = tcmu_hdr_get_len(reinterpret_cast<tcmu_cmd_entry_hdr*>(k.map() + FakeKernel::RingOff + head)->len_op);
        Ring::Batch b = ring.poll();
        ASSERT_EQ(b.commands.size(), 1u);
        ASSERT_TRUE(ring.complete(id, {}));
        k.reap();
    }
    // A new entry that claims more than the kernel queued.
    const uint32_t at = k.mailbox()->cmd_head;
    k.queue({0x00, 0, 0, 0, 0, 0}, {});
    auto* hdr = reinterpret_cast<tcmu_cmd_entry_hdr*>(k.map() + FakeKernel::RingOff + at);
    const uint32_t len = tcmu_hdr_get_len(hdr->len_op);
    ASSERT_LE(at + 2 * len, 1024u);
    hdr->len_op = (2 * len) | TCMU_OP_CMD;
    Ring::Batch b = ring.poll();
    EXPECT_TRUE(b.commands.empty()) << "old entries read as new";
    ASSERT_EQ(b.problems.size(), 1u);
    EXPECT_NE(b.problems[0].find("bad length"), std::string::npos) << b.problems[0];
    EXPECT_TRUE(ring.broken());

    // A mailbox tail moved out of the ring (or off the entries' alignment) before a response.
    for (const uint32_t badTail : {0xFFFFFF00u, 1024u + 64u, 8u}) {
        FakeKernel k2(1024);
        Ring r2 = attached(k2);
        const uint16_t id = k2.queue({0x00, 0, 0, 0, 0, 0}, {});
        ASSERT_EQ(r2.poll().commands.size(), 1u);
        k2.mailbox()->cmd_tail = badTail;
        EXPECT_FALSE(r2.complete(id, {})) << badTail;
        EXPECT_TRUE(r2.broken()) << badTail;
        EXPECT_NE(r2.problem().find("tail"), std::string::npos) << r2.problem();
        EXPECT_EQ(k2.mailbox()->cmd_tail, badTail) << "the tail was moved on from nonsense";
    }
}

} // namespace
} // namespace sim::tcmu
