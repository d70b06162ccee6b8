// The control pipe: made by the server itself; whatever someone else put at its path is refused.
#include "sim/tools/control_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder named after the process id, so test processes running side by
// side do not clear each other's files. A test puts something at a path in it, or nothing, calls
// openControlPipe, then checks the result, the error text and what is left on disk.
class ControlPipeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) / ("control_pipe_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(ControlPipeTest, MadeByTheServerForItsOwnerAloneAndRemovedAtTheEnd) {
    const std::string p = path("z47.ctl");
    sim::ControlPipe pipe;
    std::string error;
    ASSERT_TRUE(sim::openControlPipe(p, pipe, error)) << error;
    struct stat st {};
    // lstat does not follow links, so the entry at the path must itself be the pipe.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A line written into it arrives.
    const int writer = ::open(p.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails on a pipe without a reader, so this also shows that
    // the server's read end is already open.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "status\n", 7), 7);
    ::close(writer);
    char buf[16] = {};
    // The seven bytes outlive the writer's close because the read end stays open.
    EXPECT_EQ(::read(pipe.readFd, buf, sizeof buf), 7);
    sim::closeControlPipe(p, pipe);
    EXPECT_FALSE(fs::exists(fs::symlink_status(p)));

    // A pipe of ours that a crashed run left is taken back.
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    // mkfifo's mode is cut by the umask; chmod sets exactly 0600.
    ASSERT_EQ(::chmod(p.c_str(), 0600), 0);
    ASSERT_TRUE(sim::openControlPipe(p, pipe, error)) << error;
    sim::closeControlPipe(p, pipe);
}

TEST_F(ControlPipeTest, WhatSomeoneElsePutAtThePathIsRefusedAndLeftAlone) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
        const char* reason;
    };
    const std::string target = path("target.fifo");
    // The first case needs its chmod: under a umask of 022, mkfifo alone could give at most 0644,
    // not 0666.
    const Case cases[] = {
        {"a pipe anyone may write", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); ::chmod(p.c_str(), 0666); },
         "the pipe has mode 0666, not 0600"},
        {"a link to a pipe of ours",
         [&](const std::string& p) { ::mkfifo(target.c_str(), 0600); fs::create_symlink(target, p); },
         "it is a symbolic link"},
        {"a plain file", [](const std::string& p) { std::ofstream(p) << "x"; }, "it is not a named pipe"},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, "it is not a named pipe"},
    };
    for (const Case& c : cases) {
        const std::string p = path("planted.ctl");
        c.plant(p);
        sim::ControlPipe pipe;
        std::string error;
        EXPECT_FALSE(sim::openControlPipe(p, pipe, error)) << c.what;
        EXPECT_EQ(pipe.readFd, -1) << c.what;
        EXPECT_NE(error.find(p + ": not used as the control pipe: " + c.reason), std::string::npos)
            << c.what << ": " << error;
        // symlink_status looks at the link itself, so a planted link counts as present whatever
        // its target.
        EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << c.what << ": removed";
        // Every case reuses this path. Removing a link leaves its target, which therefore goes
        // separately.
        fs::remove_all(p);
        fs::remove_all(target);
    }
}

TEST_F(ControlPipeTest, APipeOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a pipe to another user";
    const std::string p = path("theirs.ctl");
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    // The owner is a bare number, so no account 1001 has to exist.
    ASSERT_EQ(::chown(p.c_str(), 1001, 1001), 0);
    sim::ControlPipe pipe;
    std::string error;
    EXPECT_FALSE(sim::openControlPipe(p, pipe, error));
    EXPECT_NE(error.find("the pipe belongs to user 1001"), std::string::npos) << error;
}

} // namespace
