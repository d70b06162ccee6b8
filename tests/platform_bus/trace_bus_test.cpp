/*
 * Runs requests through a TraceBus laid over a scripted or hand-written bus and compares the text
 * lines it hands to its sink. In the fixture post() issues a request, the manager sends it through
 * the trace to the inner bus, and the manager's end observer gives the trace a second view, so
 * that one line can hold both results. The separate tests call execute() directly to check the
 * moved count, or write to a sink on a real file that stops taking data.
 */
#include "platform/bus/trace_bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <regex>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/srb_fill.h"
#include "platform/bus/test_bus.h"

namespace platform {
namespace {

// A program's manager over a traced scriptable bus, as the platform wires it.
class Trace : public ::testing::Test {
  protected:
    // The observer looks trace_ up when a request ends, not now, so no request may end in the
    // manager after a test has reset trace_.
    Trace() {
        manager_.setEndObserver([this](const RequestEnd& e) {
            trace_->managerEnded({e.adapter, e.target, e.lun, e.srbStatus, e.hostStatus, e.timeLimit});
        });
        manager_.install();
        blockFar_ = dos_.farMemory().map(block_.data(), block_.size());
        dataFar_ = dos_.farMemory().map(data_.data(), data_.size());
    }
    // Idles until the status byte turns non-zero, which is what lets delayed replies and the time
    // limit come due on the virtual clock. With a held reply just the time limit can end the loop,
    // so set a short one first.
    uint8_t post(uint8_t target, std::initializer_list<uint8_t> cdb, uint32_t length, uint8_t flags) {
        fillExecuteSrb(block_.data(), block_.size(), {0, target, length, 18, dataFar_}, cdb);
        block_[srb::Flags] = flags;
        EXPECT_TRUE(dos_.callFar(manager_.entry(), blockFar_));
        while (!readSrbStatus(block_.data()))
            clock_->Idle();
        return block_[srb::Status];
    }
    // The records after the header, without their time.
    std::vector<std::string> records() const {
        std::vector<std::string> out;
        static const std::regex time("^([0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{6}) (.*)$");
        for (size_t i = 1; i < lines_.size(); ++i) {
            std::smatch m;
            // The pattern wants the time at the front, so a leading "late " is cut off first and
            // put back once the time is gone: "late 08:30:00.005000 0:6:0 cdb" turns into "late
            // 0:6:0 cdb".
            std::string line = lines_[i].rfind("late ", 0) == 0 ? lines_[i].substr(5) : lines_[i];
            EXPECT_TRUE(std::regex_match(line, m, time)) << line;
            out.push_back((line.size() < lines_[i].size() ? "late " : "") + m[2].str());
        }
        return out;
    }

    // Declaration order matters: trace_ refers to clock_ and inner_ and writes its header into
    // lines_ while it is being built, and manager_ takes dos_, the trace and the clock.
    // Destruction runs the other way round, so lines_ is still there when the trace writes its
    // last records.
    std::unique_ptr<Clock> clock_ = makeVirtualClock();
    TestBus inner_{clock_.get()};
    std::vector<std::string> lines_;
    std::unique_ptr<TraceBus> trace_ =
        std::make_unique<TraceBus>(inner_, *clock_, [this](const std::string& l) { lines_.push_back(l); });
    Dos dos_;
    AspiManager manager_{dos_, *trace_, *clock_};
    std::array<uint8_t, 128> block_{};
    std::vector<uint8_t> data_ = std::vector<uint8_t>(64, 0xFF);
    FarPtr blockFar_ = 0, dataFar_ = 0;
};

TEST_F(Trace, OneRecordPerRequestWithTheBusAndTheManagersView) {
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "# trace started 1997-06-02 08:30:00");
    TestBus::Reply five;
    five.data = {0x05, 0x80, 0x02, 0x02, 0x1F};
    five.delayUs = 250;
    inner_.addTarget(0, 6, five);
    TestBus::Reply check;
    check.targetStatus = target_status::CheckCondition;
    check.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    inner_.addTarget(0, 2, check);

    EXPECT_EQ(post(6, {0x12, 0, 0, 0, 36, 0}, 36, srb::FlagIn), srb_status::Done);
    // The CDB's 14h is 20, so 20 bytes go out, but the expected records end at 0F: a record shows
    // no more than the first 16 data bytes.
    for (uint8_t i = 0; i < 20; ++i)
        data_[i] = i;
    EXPECT_EQ(post(2, {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 20, 0}, 20, srb::FlagOut), srb_status::DoneWithError);
    EXPECT_EQ(post(3, {0x00, 0, 0, 0, 0, 0}, 0, srb::FlagNoData), srb_status::DoneWithError);
    EXPECT_EQ(post(3, {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 20, 0}, 20, srb::FlagOut), srb_status::DoneWithError);
    block_.fill(0);
    block_[srb::Command] = srb::CmdReset;
    block_[srb::Target] = 6;
    ASSERT_TRUE(dos_.callFar(manager_.entry(), blockFar_));
    Registers cam; // the register call: no request block
    // The target sits above the low three bits: 6 << 3 is 30h, which makes ax FF30h. dx gives the
    // CDB length and ds:di its place.
    cam.ax = 0xFF00 | (6 << 3);
    cam.si = cam::Marker;
    cam.dx = 6;
    cam.ds = farSegment(blockFar_);
    cam.di = farOffset(blockFar_);
    // The block now serves as the CDB, so the reset request must be cleared out of it before the
    // interrupt; six zero bytes are what the record shows.
    block_.fill(0);
    dos_.int86(cam::Interrupt, cam);

    // Under-run: the manager's 12h next to the bus's 00h; check condition with its sense and the
    // data offered, none of them taken; no target, for no data and for data out; a reset; the
    // register call.
    EXPECT_EQ(records(),
              (std::vector<std::string>{
                  "0:6:0 cdb 12 00 00 00 24 00 in 36 moved 5 srb 01 host 12 bus 00 target 00 sense - 250 us "
                  "data-in 05 80 02 02 1F data-out -",
                  "0:2:0 cdb 3B 05 00 00 00 00 00 00 14 00 out 20 moved 0 srb 04 host 12 bus 00 target 02 "
                  "sense 70 00 05 00 00 00 00 0A 00 00 00 00 20 00 0 us data-in - "
                  "data-out 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
                  "0:3:0 cdb 00 00 00 00 00 00 none 0 moved 0 srb 04 host 11 bus 11 target 00 sense - 0 us "
                  "data-in - data-out -",
                  "0:3:0 cdb 3B 05 00 00 00 00 00 00 14 00 out 20 moved 0 srb 04 host 11 bus 11 target 00 sense - "
                  "0 us data-in - data-out 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
                  "0:6:0 reset srb 01 host 00 bus 00",
                  "0:6:0 cdb 00 00 00 00 00 00 none 0 moved 0 srb - host 00 bus 00 target 00 sense - 250 us "
                  "data-in - data-out -",
              }));
}

TEST_F(Trace, TimeLimitLateCompletionAndRequestsLeftAtTheEnd) {
    TestBus::Reply held;
    held.hold = true;
    inner_.addTarget(0, 6, held);
    // The held reply does not arrive by itself, so these 5 ms are what ends post().
    manager_.setTimeLimitMs(5);
    EXPECT_EQ(post(6, {0x00, 0, 0, 0, 0, 0}, 0, srb::FlagNoData), srb_status::DoneWithError);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].rfind("0:6:0 cdb 00 00 00 00 00 00 none 0 time-limit srb 04 host 09 5", 0), 0u)
        << records()[0];
    EXPECT_TRUE(inner_.release()); // the bus answers after all: nobody is told, the trace says so
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(records()[1].rfind("late 0:6:0 cdb 00 00 00 00 00 00 none 0 moved 0 srb - host - bus 00 ", 0), 0u)
        << records()[1];

    // A limit of a minute and no idling keep this request open; post() would wait for it to end.
    manager_.setTimeLimitMs(60000);
    fillExecuteSrb(block_.data(), block_.size(), {0, 6, 0, 18, dataFar_}, {0x1B, 0, 0, 0, 1, 0});
    ASSERT_TRUE(dos_.callFar(manager_.entry(), blockFar_));
    // Destroying the trace writes a line for the request still open. With the header, the time
    // limit and the late answer that makes four.
    trace_.reset();
    ASSERT_EQ(lines_.size(), 4u);
    EXPECT_EQ(records()[2], "0:6:0 cdb 1B 00 00 00 01 00 none 0 no-completion");
}

// A transport that leaves the residual at 0 when the request never reached a device (the SG
// driver's way): the trace still says nothing moved.
TEST(TraceMoved, NothingWhenTheRequestNeverReachedTheTarget) {
    // Completes inside execute() with the residual untouched, so length minus residual would give
    // 4 - 0 = 4 bytes moved. The expected 0 has to come from the host status.
    struct Unreached : ScsiBus {
        std::vector<AdapterInfo> adapters() override { return {}; }
        void execute(const BusRequest&, Done done) override {
            BusCompletion c;
            c.hostStatus = host_status::SelectionTimeout;
            done(c);
        }
        void reset(uint8_t, uint8_t, ResetDone done) override { done(host_status::SelectionTimeout); }
    } bus;
    std::unique_ptr<Clock> clock = makeVirtualClock();
    std::vector<std::string> lines;
    TraceBus trace(bus, *clock, [&](const std::string& l) { lines.push_back(l); });
    static const uint8_t data[4] = {1, 2, 3, 4};
    BusRequest out;
    out.cdbLength = 6;
    out.direction = DataDirection::Out;
    out.length = sizeof data;
    out.dataOut = data;
    trace.execute(out, [](const BusCompletion&) {});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" out 4 moved 0 "), std::string::npos) << lines[1];
}

// A trace file that cannot take a line (a full disk; a FIFO whose reader has gone, which would
// raise SIGPIPE) loses the line, says once that the trace is incomplete and lets the program go on.
TEST(TraceFile, ALineThatCannotBeWrittenIsToldOnce) {
    const std::string dir = ::testing::TempDir();
    struct Case {
        const char* what;
        bool fifo;
    } cases[] = {{"full disk", false}, {"reader gone", true}};
    for (const Case& c : cases) {
        const std::string path = dir + "trace_file_" + std::to_string(getpid()) + (c.fifo ? ".fifo" : ".txt");
        std::remove(path.c_str());
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK); // so that the writer's open returns
            ASSERT_GE(reader, 0);
        }
        size_t room = 10; // the full disk: the first line fits, then nothing
        // Counts the room over all calls. A write larger than what is left is cut short and
        // returns the smaller count, so the sink may meet a short write before the ENOSPC.
        TraceBus::Writer full = [&room](int fd, const void* data, size_t size) -> ssize_t {
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            const size_t n = std::min(size, room);
            room -= n;
            return ::write(fd, data, n);
        };
        std::vector<std::string> told;
        std::string error;
        TraceBus::Sink sink = TraceBus::openFile(
            path, error, [&](const std::string& m) { told.push_back(m); }, c.fifo ? nullptr : full);
        ASSERT_TRUE(sink) << error;
        // The reader may be closed only after openFile has returned, as the writer's open needs
        // it; from here a write to the FIFO fails with EPIPE.
        if (c.fifo) ::close(reader);
        for (const char* line : {"# one", "two", "three"})
            sink(line);
        ASSERT_EQ(told.size(), 1u) << c.what;
        EXPECT_EQ(told[0], "The trace file " + path + " is incomplete: a line could not be written (" +
                               std::strerror(c.fifo ? EPIPE : ENOSPC) + ")");
        sink = nullptr;
        std::remove(path.c_str());
    }
}

// A count the transport cannot trust is "?", not a number.
TEST(TraceMoved, AQuestionMarkWhereTheCountIsNotKnown) {
    // Leaves the residual at 0 for both requests and marks it unknown just for a first CDB byte of
    // 28h. The first record must then say "?", the second 256 - 0 = 256.
    struct Guessing : ScsiBus {
        std::vector<AdapterInfo> adapters() override { return {}; }
        void execute(const BusRequest& q, Done done) override {
            BusCompletion c;
            c.hostStatus = host_status::DataOverUnderrun;
            c.residualKnown = q.cdb[0] != 0x28;
            done(c);
        }
        void reset(uint8_t, uint8_t, ResetDone done) override { done(host_status::Ok); }
    } bus;
    std::unique_ptr<Clock> clock = makeVirtualClock();
    std::vector<std::string> lines;
    TraceBus trace(bus, *clock, [&](const std::string& l) { lines.push_back(l); });
    BusRequest read;
    read.cdb[0] = 0x28;
    read.cdbLength = 10;
    read.direction = DataDirection::In;
    read.length = 256;
    trace.execute(read, [](const BusCompletion&) {});
    read.cdb[0] = 0x12;
    read.cdbLength = 6;
    trace.execute(read, [](const BusCompletion&) {});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find(" in 256 moved ? "), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" in 256 moved 256 "), std::string::npos) << lines[2];
}

// With the CAM call the manager answers the REQUEST SENSE after a CHECK CONDITION from the sense it
// kept: the trace has a line for it as well.
TEST_F(Trace, TheCamRequestSenseFromSavedSenseGetsALine) {
    // A request answered from saved sense has no bus completion, so the trace learns of it through
    // this observer.
    manager_.setLocalAnswerObserver(
        [this](const BusRequest& q, const uint8_t* data, uint32_t moved) { trace_->answeredByManager(q, data, moved); });
    TestBus::Reply check;
    check.targetStatus = target_status::CheckCondition;
    check.sense = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x00, 0, 0, 0, 0};
    inner_.addTarget(0, 6, check);
    // Issues a register call: the CDB goes into block_ at ds:di with its length in dx, the data
    // buffer is at es:bx with its length in cx.
    auto cam = [&](std::initializer_list<uint8_t> cdb, uint16_t length) {
        std::copy(cdb.begin(), cdb.end(), block_.begin());
        Registers r;
        r.ax = 0xFF00 | (6 << 3);
        r.si = cam::Marker;
        r.cx = length;
        r.dx = uint16_t(cdb.size());
        r.ds = farSegment(blockFar_);
        r.di = farOffset(blockFar_);
        r.es = farSegment(dataFar_);
        r.bx = farOffset(dataFar_);
        dos_.int86(cam::Interrupt, r);
    };
    cam({0x12, 0x01, 0, 0, 36, 0}, 36);
    // 1Ah asks for 26 bytes but the kept sense has 18, so 18 are moved, and the record shows the
    // first 16 of them.
    cam({0x03, 0, 0, 0, 0x1A, 0}, 26);
    const std::vector<std::string> r = records();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[1], "0:6:0 cdb 03 00 00 00 1A 00 in 26 moved 18 srb - host 00 bus - target 00 sense - 0 us "
                    "data-in 70 00 05 00 00 00 00 0A 00 00 00 00 24 00 00 00 data-out - saved-sense");
}

} // namespace
} // namespace platform
