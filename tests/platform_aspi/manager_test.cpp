#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/platform_aspi/aspi_fixture.h"

namespace platform {
namespace {

using Manager = AspiFixture;

TEST_F(Manager, ScsiMgrDeviceGivesTheEntryAddress) {
    int h = -1;
    uint32_t done = 0;
    uint8_t entry[4] = {};
    ASSERT_EQ(dos_.open("SCSIMGR$", OpenMode::Read, h), dos_error::None);
    ASSERT_EQ(dos_.ioctlRead(h, entry, 4, done), dos_error::None);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(dos_.close(h), dos_error::None);
    // Offset first, then segment, each least significant byte first.
    EXPECT_EQ(makeFar(getLe16(entry + 2), getLe16(entry)), manager_.entry());
    EXPECT_NE(manager_.entry(), 0u);

    // No manager was installed on this instance, so the open fails: the device name exists through
    // install() and is not built in.
    Dos bare;
    EXPECT_EQ(bare.open("SCSIMGR$", OpenMode::Read, h), dos_error::FileNotFound);
}

TEST_F(Manager, HostAdapterInquiry) {
    // Nine characters need padding and the second name needs cutting, so both edges of the
    // 16-character field are covered.
    bus_.setAdapters({{"sym53c8xx", 7}, {"a name longer than sixteen", 6}});
    // Index 2 is the first one past the two adapters.
    for (uint8_t adapter : {0, 1, 2}) {
        // Clearing the block keeps the name from an earlier pass from satisfying this one.
        srb_.fill(0);
        srb_[srb::Command] = srb::CmdInquiry;
        srb_[srb::Adapter] = adapter;
        uint8_t status = postAndWait();
        // The count is filled in even when the adapter number is refused, so a program can learn
        // the range from a failed inquiry.
        EXPECT_EQ(srb_[srb::AdapterCount], 2);
        // The field has no terminating zero when a name fills it, so the string is built with an
        // explicit length of 16.
        std::string id(reinterpret_cast<char*>(&srb_[srb::AdapterId]), 16);
        if (adapter == 0) {
            EXPECT_EQ(status, srb_status::Done);
            EXPECT_EQ(id, "sym53c8xx       ");
            EXPECT_EQ(srb_[srb::AdapterHostId], 7);
        } else if (adapter == 1) {
            EXPECT_EQ(id, "a name longer th");
            EXPECT_EQ(srb_[srb::AdapterId + 16], 0); // nothing past the 16 characters
        } else {
            EXPECT_EQ(status, srb_status::InvalidAdapter);
        }
    }
}

TEST_F(Manager, ExecuteMovesDataAndStatusesByByteOffset) {
    TestBus::Reply inquiry;
    inquiry.data = {0x05, 0x80, 0x02, 0x02, 0x1F, 0, 0, 0, 'K', 'R', 'Z'};
    bus_.addTarget(0, 6, inquiry);
    // Byte 40 lies past the 36 bytes asked for, so it would show a copy that runs too far.
    data_[40] = 0x5A;
    fillExecute(6, {0x12, 0, 0, 0, 0x24, 0}, 36);
    // A short transfer is still Done; the missing bytes are reported through the host status
    // alone.
    EXPECT_EQ(postAndWait(), srb_status::Done);
    EXPECT_EQ(hostStatus(), host_status::DataOverUnderrun); // 11 of 36 bytes: under-run
    EXPECT_EQ(targetStatus(), target_status::Good);
    EXPECT_EQ(data_[0], 0x05);
    EXPECT_EQ(data_[10], 'Z');
    EXPECT_EQ(data_[40], 0x5A);
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].request.target, 6);
    EXPECT_EQ(seen[0].request.lun, 0);
    EXPECT_EQ(seen[0].request.cdbLength, 6);
    EXPECT_EQ(seen[0].request.cdb[4], 0x24);
    EXPECT_EQ(seen[0].request.direction, DataDirection::In);
    EXPECT_EQ(seen[0].request.length, 36u);
    EXPECT_EQ(seen[0].request.timeoutMs, manager_.timeLimitMs());
    ASSERT_EQ(seen[0].prefill.size(), 36u); // the bus starts from the buffer as it was
    EXPECT_EQ(seen[0].prefill[0], 0xEE);
}

// The block and buffer are looked up once for a run of commands; a buffer mapped in place of
// another at the same address is the one written next.
TEST_F(Manager, AddressesResolveAfreshWhenTheMappingsChange) {
    TestBus::Reply answer;
    answer.data.assign(16, 0x42);
    bus_.addTarget(0, 6, answer);
    fillExecute(6, {0x12, 0, 0, 0, 0x10, 0}, 16);
    ASSERT_EQ(postAndWait(), srb_status::Done);
    EXPECT_EQ(data_[0], 0x42);

    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data(0x20000, 0xEE);
    dos_.farMemory().unmap(srb_.data());
    dos_.farMemory().unmap(data_.data());
    ASSERT_EQ(dos_.farMemory().map(block.data(), block.size()), srbFar_);
    ASSERT_EQ(dos_.farMemory().map(data.data(), data.size()), dataFar_);
    data_[0] = 0xEE;
    fillExecute(6, {0x12, 0, 0, 0, 0x10, 0}, 16);
    block = srb_;
    srb_[srb::Status] = 0x77;
    ASSERT_TRUE(dos_.callFar(manager_.entry(), srbFar_));
    while (!readSrbStatus(block.data()))
        clock_->Idle();
    EXPECT_EQ(block[srb::Status], srb_status::Done);
    EXPECT_EQ(data[0], 0x42);
    EXPECT_EQ(data_[0], 0xEE);
    EXPECT_EQ(srb_[srb::Status], 0x77);
}

// Three ways to a command without data: length zero, an opcode that moves nothing, and the no-data
// flags. Each must reach the bus with direction None and length 0.
TEST_F(Manager, NoDataFlagsAndLengthZero) {
    bus_.addTarget(0, 3);
    fillExecute(3, {0x00, 0, 0, 0, 0, 0}, 0);
    EXPECT_EQ(srb_[srb::Flags], 0x18);
    putLe32(&srb_[srb::DataBuffer], 0); // no buffer is needed without a data phase
    EXPECT_EQ(postAndWait(), srb_status::Done);
    EXPECT_EQ(hostStatus(), host_status::Ok);
    // START STOP UNIT with the 255 bytes atpZ47 names: the command moves nothing.
    fillExecute(3, {0x1B, 0, 0, 0, 0x02, 0}, 255);
    EXPECT_EQ(postAndWait(), srb_status::Done);
    // Flags 18h win over any data length.
    fillExecute(3, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
    // The fill left the flags at 00h because a length is given, and opcode 28h alone would mean
    // data in; this line takes that choice away.
    srb_[srb::Flags] = srb::FlagNoData;
    EXPECT_EQ(postAndWait(), srb_status::Done);
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& s : seen) {
        EXPECT_EQ(s.request.direction, DataDirection::None);
        // The length is dropped together with the direction, so the 255 and 2048 of the blocks do
        // not reach the bus.
        EXPECT_EQ(s.request.length, 0u);
    }
}

TEST_F(Manager, SenseStandsBehindTheCdbAsLongAsAsked) {
    TestBus::Reply cc = checkCondition(0x05, 0x24, 0x00);
    // A value in byte 3 shows that the bytes between the sense key and the additional code are
    // copied as well.
    cc.sense[3] = 0x12;
    bus_.addTarget(0, 6, cc);
    struct Case {
        std::vector<uint8_t> cdb;
        uint8_t senseLength;
    };
    // The CDBs are 10, 12 and 6 bytes long, and the sense lengths lie on both sides of the
    // target's 18 bytes: 26 and 23 need zeros at the end, 14 cuts the data short.
    for (const Case& c :
         {Case{{0x3B, 5, 0, 0, 0, 0, 0, 0, 0, 0}, 26},
          Case{{0xD8, 0, 0, 3, 0xCF, 0xFC, 0, 0, 0, 3, 2, 0}, 23}, Case{{0x00, 0, 0, 0, 0, 0}, 14}}) {
        fillExecute(6, c.cdb, 0, c.senseLength);
        // Sense has no fixed place: it starts right behind the CDB, so its offset moves with the
        // CDB length.
        size_t at = srb::Cdb + c.cdb.size();
        // Filled after fillExecute(), which puts the CDB in place, so that what lies behind the
        // CDB can be told from what the manager writes.
        std::fill(srb_.begin() + at, srb_.end(), 0xAA);
        EXPECT_EQ(postAndWait(), srb_status::DoneWithError);
        EXPECT_EQ(hostStatus(), host_status::Ok);
        EXPECT_EQ(targetStatus(), target_status::CheckCondition);
        EXPECT_EQ(srb_[at + 0], 0x70);
        EXPECT_EQ(srb_[at + 2], 0x05);
        EXPECT_EQ(srb_[at + 3], 0x12);
        EXPECT_EQ(srb_[at + 12], 0x24);
        // For the length of 14 this is byte 13 of the target's own sense, which is zero too.
        EXPECT_EQ(srb_[at + c.senseLength - 1], 0x00); // past the target's 18 bytes: zero
        EXPECT_EQ(srb_[at + c.senseLength], 0xAA);     // not one byte more
        // The CDB itself is left as it was.
        EXPECT_TRUE(std::equal(c.cdb.begin(), c.cdb.end(), srb_.begin() + srb::Cdb));
    }
    // No CHECK CONDITION: the sense area is not touched.
    bus_.addTarget(0, 5);
    fillExecute(5, {0x00, 0, 0, 0, 0, 0}, 0);
    std::fill(srb_.begin() + 70, srb_.end(), 0xAA);
    EXPECT_EQ(postAndWait(), srb_status::Done);
    EXPECT_EQ(srb_[70], 0xAA);
}

TEST_F(Manager, EveryStatusPath) {
    // A full 2048-byte reply matches the length posted below, so no under-run hides the status
    // that a case wants to see.
    TestBus::Reply block;
    block.data.assign(2048, 0);
    bus_.addTarget(0, 6, block);
    auto reply = [](uint8_t host, uint8_t target) {
        TestBus::Reply r;
        r.data.assign(2048, 0);
        r.hostStatus = host;
        r.targetStatus = target;
        return r;
    };
    struct Case {
        const char* what;
        // Runs after the block is filled and before it is posted; it breaks one field or queues
        // one reply.
        std::function<void(AspiFixture&)> prepare;
        uint8_t status, host, target;
    };
    // Blocks refused by the manager end with a status of their own and zero in both other fields,
    // while failures on the bus end as DoneWithError with the host or target status telling why.
    // Target 4 is a legal number without a device and gives 11h; target 16 is outside the range
    // and gives NoDevice. A length of 20001h is one byte more than the buffer and is accepted.
    const std::vector<Case> cases = {
        {"good", [](AspiFixture&) {}, srb_status::Done, 0x00, 0x00},
        {"busy", [&](AspiFixture& f) { f.bus_.queueReply(0, 6, reply(0, target_status::Busy)); },
         srb_status::DoneWithError, 0x00, 0x08},
        {"no device at the id", [](AspiFixture& f) { f.srb_[srb::Target] = 4; }, srb_status::DoneWithError,
         0x11, 0x00},
        {"bus free", [&](AspiFixture& f) { f.bus_.queueReply(0, 6, reply(0x13, 0)); },
         srb_status::DoneWithError, 0x13, 0x00},
        {"phase", [&](AspiFixture& f) { f.bus_.queueReply(0, 6, reply(0x14, 0)); }, srb_status::DoneWithError,
         0x14, 0x00},
        {"other host failure",
         [&](AspiFixture& f) { f.bus_.queueReply(0, 6, reply(host_status::Failure, 0)); },
         srb_status::DoneWithError, host_status::Failure, 0x00},
        {"adapter out of range", [](AspiFixture& f) { f.srb_[srb::Adapter] = 1; }, srb_status::InvalidAdapter,
         0, 0},
        {"target out of range", [](AspiFixture& f) { f.srb_[srb::Target] = 16; }, srb_status::NoDevice, 0, 0},
        {"buffer address maps nothing",
         [](AspiFixture& f) { putLe32(&f.srb_[srb::DataBuffer], makeFar(0xB800, 0)); },
         srb_status::InvalidRequest, 0, 0},
        {"buffer shorter than the length", [](AspiFixture& f) { putLe32(&f.srb_[srb::DataLength], 0x20001); },
         srb_status::Done, host_status::DataOverUnderrun, 0},
        {"CDB length 0", [](AspiFixture& f) { f.srb_[srb::CdbLength] = 0; }, srb_status::InvalidRequest, 0,
         0},
        {"CDB length 17", [](AspiFixture& f) { f.srb_[srb::CdbLength] = 17; }, srb_status::InvalidRequest, 0,
         0},
        {"post routine asked for", [](AspiFixture& f) { f.srb_[srb::Flags] |= srb::FlagPost; },
         srb_status::InvalidRequest, 0, 0},
        {"unknown command code", [](AspiFixture& f) { f.srb_[srb::Command] = 0x07; },
         srb_status::InvalidRequest, 0, 0},
    };
    for (const Case& c : cases) {
        // Filling again restores a valid block: without it, the adapter number set by one case
        // would fail the cases after it.
        fillExecute(6, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
        c.prepare(*this);
        EXPECT_EQ(postAndWait(), c.status) << c.what;
        EXPECT_EQ(hostStatus(), c.host) << c.what;
        EXPECT_EQ(targetStatus(), c.target) << c.what;
    }
    // A block whose address maps nothing is left alone; nothing is sent.
    size_t before = bus_.seen().size();
    // The far call succeeds because the entry address is valid; with no block behind the pointer
    // there is nowhere to write a status.
    EXPECT_TRUE(dos_.callFar(manager_.entry(), makeFar(0x0040, 0)));
    EXPECT_EQ(bus_.seen().size(), before);
}

TEST_F(Manager, ABufferShorterThanTheLengthMovesWhatFits) {
    // atpZ47 names 255 bytes for MODE SENSE and MODE SELECT on its 50-byte mode buffer.
    std::vector<uint8_t> memory(64, 0xAB);
    // Only 50 of the 64 bytes are mapped, which leaves real memory behind the mapping where a
    // stray write can be seen.
    FarPtr modeBuffer = dos_.farMemory().map(memory.data(), 50);
    TestBus::Reply page;
    page.data.assign(255, 0x23);
    bus_.addTarget(0, 6, page);
    fillExecute(6, {0x1A, 0, 0x23, 0, 0x30, 0}, 255);
    // The fill names the fixture's large buffer, so the address is replaced afterwards.
    putLe32(&srb_[srb::DataBuffer], modeBuffer);
    EXPECT_EQ(postAndWait(), srb_status::Done);
    // The request goes out with 50 bytes instead of 255, and the part of the page that does not
    // fit shows as this host status.
    EXPECT_EQ(hostStatus(), host_status::DataOverUnderrun);
    EXPECT_EQ(memory[49], 0x23);
    EXPECT_EQ(memory[50], 0xAB); // nothing behind the buffer is touched
    fillExecute(6, {0x15, 0, 0, 0, 0x30, 0}, 255);
    putLe32(&srb_[srb::DataBuffer], modeBuffer);
    EXPECT_EQ(postAndWait(), srb_status::Done);
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].request.length, 50u);
    EXPECT_EQ(seen[1].request.length, 50u);
    EXPECT_EQ(seen[1].dataOut.size(), 50u); // nothing behind the buffer goes out
}

TEST_F(Manager, ResetDevice) {
    bus_.addTarget(0, 6);
    srb_.fill(0);
    srb_[srb::Command] = srb::CmdReset;
    srb_[srb::Target] = 6;
    EXPECT_EQ(postAndWait(), srb_status::Done);
    auto seen = bus_.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].isReset);
    EXPECT_EQ(seen[0].request.target, 6);
    // The block still holds Done from the first reset. Posting has to replace it, or the poll
    // would return the old result at once.
    srb_[srb::Target] = 2;
    EXPECT_EQ(postAndWait(), srb_status::DoneWithError);
    EXPECT_EQ(hostStatus(), host_status::SelectionTimeout);
    // Target 2 is still absent, so this also shows that the adapter number is judged first.
    srb_[srb::Adapter] = 3;
    EXPECT_EQ(postAndWait(), srb_status::InvalidAdapter);
}

TEST_F(Manager, CompletionOnTheClockWhileTheProgramIdles) {
    TestBus::Reply slow;
    // A quarter of a second of virtual time, so the request is certainly still out when the far
    // call returns.
    slow.delayUs = 250000;
    slow.data.assign(2048, 0x11);
    bus_.addTarget(0, 6, slow);
    fillExecute(6, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
    int64_t start = clock_->nowUs();
    ASSERT_TRUE(dos_.callFar(manager_.entry(), srbFar_));
    EXPECT_EQ(readSrbStatus(srb_.data()), srb_status::Pending); // returns at once
    // Data is not moved before the completion, not even in part.
    EXPECT_EQ(data_[0], 0xEE);
    // Each idle pass moves the virtual clock on, which is what lets this loop end without a pass
    // limit.
    while (!readSrbStatus(srb_.data()))
        clock_->Idle();
    EXPECT_EQ(srb_[srb::Status], srb_status::Done);
    EXPECT_EQ(data_[2047], 0x11);
    EXPECT_GE(clock_->nowUs() - start, 250000);
    // The 10 ms above the delay leave room for the size of an idle step.
    EXPECT_LT(clock_->nowUs() - start, 260000);
}

TEST_F(Manager, TimeLimitEndsTheRequestAndDiscardsTheLateCompletion) {
    TestBus::Reply dead;
    dead.hold = true;
    // The held reply has its own byte value, so a late write of it into the buffer would be
    // visible.
    dead.data.assign(16, 0x77);
    bus_.addTarget(0, 6, dead);
    manager_.setTimeLimitMs(5000);
    fillExecute(6, {0x12, 0, 0, 0, 0x10, 0}, 16);
    int64_t start = clock_->nowUs();
    EXPECT_EQ(postAndWait(), srb_status::DoneWithError);
    EXPECT_EQ(hostStatus(), host_status::TimedOut);
    int64_t took = clock_->nowUs() - start;
    // A limit of 5000 ms is 5000000 us on the clock; the request must not end sooner and may end
    // at most one small step later.
    EXPECT_GE(took, 5000000);
    EXPECT_LT(took, 5010000);

    // The target answers again at once; the late completion changes nothing.
    TestBus::Reply good;
    good.data.assign(16, 0x33);
    // A queued reply is used before the target's standing one, which would hold this request too.
    bus_.queueReply(0, 6, good);
    fillExecute(6, {0x12, 0, 0, 0, 0x10, 0}, 16);
    EXPECT_EQ(postAndWait(), srb_status::Done);
    EXPECT_EQ(data_[0], 0x33);
    // The manager gave up the first request, but the bus still has it and will call its
    // completion.
    ASSERT_EQ(bus_.heldCount(), 1u);
    EXPECT_TRUE(bus_.release());
    // Both requests used the same block and buffer, so a stale completion would overwrite the
    // newer results; checking data, status and host status covers each place it could write.
    EXPECT_EQ(data_[0], 0x33);
    EXPECT_EQ(srb_[srb::Status], srb_status::Done);
    EXPECT_EQ(hostStatus(), host_status::Ok);
}

TEST_F(Manager, LateCompletionAfterTheManagerIsGoneWritesNothing) {
    TestBus::Reply dead;
    dead.hold = true;
    dead.data.assign(16, 0x77);
    bus_.addTarget(0, 6, dead);
    fillExecute(6, {0x12, 0, 0, 0, 0x10, 0}, 16);
    {
        // The inner scope destroys this manager while its request is still held by the bus.
        AspiManager other(dos_, bus_, *clock_);
        other.install();
        ASSERT_TRUE(dos_.callFar(other.entry(), srbFar_));
    }
    // The completion now runs for a manager that no longer exists, so it has to find that out
    // without touching the object.
    EXPECT_TRUE(bus_.release());
    // The block stays pending for good, which is why it is read once here and not polled.
    EXPECT_EQ(srb_[srb::Status], srb_status::Pending);
    EXPECT_EQ(data_[0], 0xEE);
}

// The virtual clock under another name: a manager on it behaves as on the real clock.
class RealLike : public Clock {
  public:
    explicit RealLike(Clock& inner) : inner_(inner) {}
    TimeOfDay timeOfDay() override { return inner_.timeOfDay(); }
    int64_t calendarTime() override { return inner_.calendarTime(); }
    LocalDateTime localTime() override { return inner_.localTime(); }
    uint32_t biosTicks() override { return inner_.biosTicks(); }
    int64_t nowUs() override { return inner_.nowUs(); }
    void Idle() override { inner_.Idle(); }
    // This is the one answer that differs; all else is forwarded, so code that asks for the kind
    // of clock takes its other branch while time stays under the test's control.
    bool isVirtual() const override { return false; }
    EventId scheduleAt(int64_t dueUs, Action action) override { return inner_.scheduleAt(dueUs, std::move(action)); }
    bool cancel(EventId id) override { return inner_.cancel(id); }
    void addIdleHook(std::function<void()> hook) override { inner_.addIdleHook(std::move(hook)); }

  private:
    // Not owned: the wrapped clock has to outlive this object.
    Clock& inner_;
};

// Every request ends at its own limit, whichever requests came and went before it or are out
// beside it, on either kind of clock.
TEST(ManagerTimeLimit, EachRequestEndsAtItsOwnLimit) {
    for (bool realLike : {false, true}) {
        SCOPED_TRACE(realLike ? "real clock" : "virtual clock");
        auto clock = makeVirtualClock();
        RealLike wrapped(*clock);
        Clock& managerClock = realLike ? static_cast<Clock&>(wrapped) : *clock;
        Dos dos;
        // The bus runs on the inner clock in both rounds, so reply delays and the manager's limits
        // share one time line.
        TestBus bus(clock.get());
        AspiManager manager(dos, bus, managerClock);
        manager.setTimeLimitMs(5000);
        TestBus::Reply quick;
        quick.delayUs = 1000;
        TestBus::Reply dead;
        dead.hold = true;
        bus.addTarget(0, 1, quick);
        bus.addTarget(0, 2, dead);
        bus.addTarget(0, 3, dead);
        std::array<std::array<uint8_t, 128>, 3> blocks{};
        auto post = [&](size_t i, uint8_t target) {
            fillExecuteSrb(blocks[i].data(), blocks[i].size(), {0, target, 0, 26, 0}, {0, 0, 0, 0, 0, 0});
            // Posts directly, not through the entry address. The blocks array stays in place for
            // the whole round, because the manager writes to it long after this returns.
            manager.post(dos.farMemory().map(blocks[i].data(), blocks[i].size()));
        };
        // Zero means the request is still out; the first time seen is kept.
        std::array<int64_t, 3> ended{};
        auto watch = [&] {
            for (size_t i = 0; i < 3; ++i)
                if (!ended[i] && readSrbStatus(blocks[i].data())) ended[i] = clock->nowUs();
        };
        auto idleUntil = [&](int64_t us) {
            while (clock->nowUs() < us) {
                clock->Idle();
                watch();
            }
        };
        // The limits fall at different times: the second request ends at 2 + 5 = 7 s and the third
        // at 3 + 5 = 8 s. A timer left over from the finished first request would fire at 5 s,
        // when both others are out, and a timer shared by all could not meet both ends.
        const int64_t t0 = clock->nowUs();
        post(0, 1); // done after 1 ms; its limit would have been t0 + 5 s
        idleUntil(t0 + 2000000);
        post(1, 2); // out from t0 + 2 s
        idleUntil(t0 + 3000000);
        post(2, 3); // and beside it from t0 + 3 s
        while (!readSrbStatus(blocks[2].data())) {
            clock->Idle();
            watch();
        }
        watch();
        EXPECT_EQ(blocks[0][srb::Status], srb_status::Done);
        // The quick request ends by its reply after 1 ms, far from its limit.
        EXPECT_LT(ended[0] - t0, 10000);
        for (size_t i : {1u, 2u}) {
            EXPECT_EQ(blocks[i][srb::Status], srb_status::DoneWithError);
            EXPECT_EQ(blocks[i][srb::HostStatus], host_status::TimedOut);
        }
        EXPECT_GE(ended[1] - t0, 7000000);
        EXPECT_LT(ended[1] - t0, 7010000);
        EXPECT_GE(ended[2] - t0, 8000000);
        EXPECT_LT(ended[2] - t0, 8010000);
    }
}

// Completes every request from a thread of its own, as the SG worker does.
class ThreadBus : public ScsiBus {
  public:
    // A thread still running at destruction would end the process, so all are joined here. The
    // test declares the bus before the manager, so this happens after the manager is gone.
    ~ThreadBus() override {
        for (auto& t : threads_)
            t.join();
    }
    std::vector<AdapterInfo> adapters() override { return {{"THREAD", 7}}; }
    void execute(const BusRequest& request, Done done) override {
        // Copied before the thread starts, since the request is a reference that may not outlive
        // this call.
        uint8_t n = request.cdb[1];
        threads_.emplace_back([n, done = std::move(done)] {
            // These bytes live until the thread function ends, so the receiver has to copy them
            // before done() returns.
            std::vector<uint8_t> data(64, n);
            BusCompletion c;
            c.targetStatus = target_status::CheckCondition;
            c.sense.fill(n);
            c.senseLength = 18;
            c.dataIn = data.data();
            c.dataInLength = 64;
            done(c);
        });
    }
    // Completes on the caller's thread, inside the call.
    void reset(uint8_t, uint8_t, ResetDone done) override { done(0); }

  private:
    std::vector<std::thread> threads_;
};

// The status has to be published last: a program that sees it change reads sense and data at once,
// while the completion ran on another thread.
TEST(ManagerThreads, EverythingIsInPlaceOnceTheStatusShows) {
    auto clock = makeVirtualClock();
    Dos dos;
    ThreadBus bus;
    AspiManager manager(dos, bus, *clock);
    // Virtual time runs far ahead of the real threads: a day's limit keeps a slow thread start on a
    // loaded machine from ending a request with the manager's time-out.
    manager.setTimeLimitMs(24 * 3600 * 1000);
    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data(64);
    FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    FarPtr dataFar = dos.farMemory().map(data.data(), data.size());
    // Each round uses a different byte, at most 200 and so within eight bits, which makes data
    // left from the round before fail the comparison.
    for (int i = 1; i <= 200; ++i) {
        block.fill(0);
        block[srb::Command] = srb::CmdExecute;
        block[srb::Target] = 1;
        putLe32(&block[srb::DataLength], 64);
        putLe32(&block[srb::DataBuffer], dataFar);
        block[srb::SenseLength] = 18;
        block[srb::CdbLength] = 6;
        // Opcode 03h with zero flags is taken as data in, so the 64 bytes of the reply have
        // somewhere to go.
        block[srb::Cdb] = 0x03;
        block[srb::Cdb + 1] = uint8_t(i);
        manager.post(blockFar);
        while (!readSrbStatus(block.data()))
            clock->Idle();
        ASSERT_EQ(block[srb::TargetStatus], target_status::CheckCondition);
        // The last sense byte, 17 places into the area behind the six-byte CDB, and the last data
        // byte below show that both copies were finished and not just begun.
        ASSERT_EQ(block[srb::Cdb + 6 + 17], uint8_t(i));
        ASSERT_EQ(data[63], uint8_t(i));
    }
}

} // namespace
} // namespace platform
