// The result log keeps only whole lines when a write fails part way (a full disk), and the run
// tells the operator at its end that the drive went unlogged.
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "atp/core/startup.h"
#include "tests/atp_core/atp_test_machine.h"

namespace {

// Writes at most `room` more bytes, then fails as a full disk does; EINTR once when asked.
struct FullDisk {
    size_t room;
    bool interruptFirst = false;
    atp::CsvLog::Writer writer() {
        return [this](int fd, const void* data, size_t size) -> ssize_t {
            if (interruptFirst) {
                interruptFirst = false;
                errno = EINTR;
                return -1;
            }
            if (room == 0) {
                errno = ENOSPC;
                return -1;
            }
            size_t n = size < room ? size : room;
            room -= n;
            return ::write(fd, data, n);
        };
    }
};

TEST(CsvLog, AFailedWriteLeavesOnlyWholeLines) {
    struct Case {
        size_t room;
        bool interrupt;
        bool written;
    } cases[] = {
        {0, false, false},  // nothing goes out
        {5, false, false},  // part of the line goes out, then the disk is full
        {100, true, true},  // an interrupted write is taken up again
    };
    for (const Case& c : cases) {
        atp_test::TestProgram t;
        atp::CsvLog& log = t.p.log;
        ASSERT_TRUE(log.Open());
        ASSERT_TRUE(log.WriteLines("head\n"));
        FullDisk disk{c.room, c.interrupt};
        log.setWriter(disk.writer());
        log.AddF("%8d, ", 1);
        log.Add(" 1120,  680,");
        EXPECT_EQ(log.EndLine("\n"), c.written) << c.room;
        EXPECT_EQ(log.Line(), "");
        log.setWriter({}); // room again
        EXPECT_TRUE(log.EndLine("next\n"));
        EXPECT_EQ(log.Close(), c.written);
        if (c.written) {
            EXPECT_EQ(t.logText(), "head\n       1,  1120,  680,\nnext\n");
        } else {
            EXPECT_EQ(t.logText(), "head\nnext\n") << c.room;
            EXPECT_EQ(log.error(), "No space left on device");
        }
    }
}

// A log cut in a line (a power cut) gets its line end before the next line, and only then.
TEST(CsvLog, ACutLastLineIsEndedFirst) {
    struct Case {
        const char* before;
        const char* after;
    } cases[] = {
        {"", "start\n"},
        {"head\n", "head\nstart\n"},
        {"head\n  12, 1", "head\n  12, 1\nstart\n"},
        {"x", "x\nstart\n"},
    };
    for (const Case& c : cases) {
        atp_test::TestProgram t;
        { std::ofstream(t.logPath, std::ios::binary) << c.before; }
        ASSERT_TRUE(t.p.log.Open());
        EXPECT_TRUE(t.p.log.WriteLines("start\n"));
        EXPECT_TRUE(t.p.log.Close());
        EXPECT_EQ(t.logText(), c.after) << c.before;
    }
}

TEST(CsvLog, ClosedLogTakesNothing) {
    atp_test::TestProgram t;
    t.p.log.Add("1,");
    EXPECT_FALSE(t.p.log.EndLine("\n"));
    EXPECT_FALSE(t.p.log.WriteLines("x\n"));
    EXPECT_EQ(t.logText(), "");
}

// A run whose log cannot be opened or written says so on the status line when it has ended, where
// the operator sees it until the next run.
TEST(CsvLog, AnUnloggedRunIsShownAtItsEnd) {
    struct Case {
        const char* path;
        size_t room;
        const char* status;
    } cases[] = {
        {"/nonexistent/Z47R.csv", 1000, "Can't create Log file (No such file or directory): not logged"},
        {nullptr, 4, "Log file write error (No space left on device): not logged"},
    };
    for (const Case& c : cases) {
        atp_test::TestProgram t;
        t.p.screen.InitScreen();
        t.p.fixture.FixtureEnabled = false;
        t.p.settings.DataSave = 2;
        t.p.settings.itemOff.fill(true);
        if (c.path) t.p.log.setPath(c.path);
        FullDisk disk{c.room};
        t.p.log.setWriter(disk.writer());
        testing::internal::CaptureStdout();
        atp::TestRun(t.p);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(t.m.row(24).rfind(c.status, 0), 0u) << t.m.row(24);
        EXPECT_EQ(t.m.attr(0, 24), 12);
        EXPECT_EQ(t.logText(), "");
    }
}

} // namespace
