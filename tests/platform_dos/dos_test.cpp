/*
 * Exercises the DOS layer through the calls a program makes: files and devices by handle, far
 * calls, software interrupts and console characters. File and device calls return an error code
 * and hand their results back through reference arguments, so the tests check both. One open call
 * serves disk files and installed devices; later calls go by the handle it gave. Far calls,
 * interrupts and the console work through callbacks that have to be registered first.
 */
#include "platform/dos/dos.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace platform {
namespace {

namespace fs = std::filesystem;

// The folder carries the process id, so test processes running side by side don't share files.
// Each test also gets its own Dos, with no handles left over from another test.
class DosFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dos_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
    Dos dos_;
};

// One file goes through append, read and create in turn, and each open relies on what the last one
// left on disk. Append makes a missing file and later adds to its end: 3 bytes, then 4, give 7.
TEST_F(DosFiles, OpenReadWriteAppendAndLength) {
    int h = -1;
    uint32_t done = 0;
    ASSERT_EQ(dos_.open(path("log.csv"), OpenMode::Append, h), dos_error::None);
    // Handles 0 to 2 are the standard ones, so a file gets 3 at the lowest.
    EXPECT_GE(h, 3);
    EXPECT_EQ(dos_.write(h, "abc", 3, done), dos_error::None);
    EXPECT_EQ(done, 3u);
    EXPECT_EQ(dos_.close(h), dos_error::None);
    ASSERT_EQ(dos_.open(path("log.csv"), OpenMode::Append, h), dos_error::None);
    EXPECT_EQ(dos_.write(h, "de\r\n", 4, done), dos_error::None);
    dos_.close(h);

    ASSERT_EQ(dos_.open(path("log.csv"), OpenMode::Read, h), dos_error::None);
    uint32_t length = 0;
    EXPECT_EQ(dos_.fileLength(h, length), dos_error::None);
    EXPECT_EQ(length, 7u);
    char buf[16] = {};
    // The buffer holds 16 bytes and the file 7: a short read is no error. The read after it isn't
    // one either, so a caller has to find the end of the file from the count.
    EXPECT_EQ(dos_.read(h, buf, sizeof buf, done), dos_error::None);
    EXPECT_EQ(std::string(buf, done), "abcde\r\n"); // untranslated
    EXPECT_EQ(dos_.read(h, buf, sizeof buf, done), dos_error::None);
    EXPECT_EQ(done, 0u); // end of file
    EXPECT_EQ(dos_.write(h, "x", 1, done), dos_error::AccessDenied);
    EXPECT_EQ(dos_.close(h), dos_error::None);
    EXPECT_EQ(dos_.close(h), dos_error::InvalidHandle);

    // Create empties a file that is already there.
    ASSERT_EQ(dos_.open(path("log.csv"), OpenMode::Create, h), dos_error::None);
    EXPECT_EQ(dos_.fileLength(h, length), dos_error::None);
    EXPECT_EQ(length, 0u);
    dos_.close(h);
}

TEST_F(DosFiles, FailuresGiveDosErrorCodes) {
    // Starts as 0, so the -1 checked below must come from the failed open.
    int h = 0;
    EXPECT_EQ(dos_.open(path("missing.bin"), OpenMode::Read, h), dos_error::FileNotFound);
    EXPECT_EQ(h, -1);
    // A missing folder has another code than a missing file. Write, unlike Append, doesn't make
    // the file.
    EXPECT_EQ(dos_.open(path("nodir/x.bin"), OpenMode::Read, h), dos_error::PathNotFound);
    EXPECT_EQ(dos_.open(path("missing.bin"), OpenMode::Write, h), dos_error::FileNotFound);
    EXPECT_EQ(dos_.open(dir_.string(), OpenMode::Read, h), dos_error::AccessDenied);
    uint32_t done = 0, length = 0;
    char c;
    EXPECT_EQ(dos_.read(42, &c, 1, done), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.write(42, &c, 1, done), dos_error::InvalidHandle);
    EXPECT_EQ(dos_.fileLength(42, length), dos_error::InvalidHandle);

    std::ofstream(path("f")) << "x";
    int opened = 0;
    uint16_t err = dos_error::None;
    std::vector<int> handles;
    // Opens the same file until the table is full; the standard handles take three of its places.
    // All are closed afterwards, or the next open would find no free one.
    while ((err = dos_.open(path("f"), OpenMode::Read, h)) == dos_error::None)
        handles.push_back(h);
    EXPECT_EQ(err, dos_error::TooManyOpenFiles);
    opened = int(handles.size());
    EXPECT_EQ(opened, Dos::kMaxHandles - 3);
    for (int x : handles)
        dos_.close(x);
    // An IOCTL read is for character devices only.
    ASSERT_EQ(dos_.open(path("f"), OpenMode::Read, h), dos_error::None);
    EXPECT_EQ(dos_.ioctlRead(h, &c, 1, done), dos_error::InvalidFunction);
    dos_.close(h);
}

TEST_F(DosFiles, ScsiManagerDeviceOpenIoctlClose) {
    int h = 0;
    uint32_t done = 0;
    // Not installed: open fails as DOS did, even with a file of that name at hand.
    std::ofstream("SCSIMGR$") << "not a device";
    EXPECT_EQ(dos_.open("SCSIMGR$", OpenMode::Read, h), dos_error::FileNotFound);
    fs::remove("SCSIMGR$");

    // The explicit length of 4 is needed because the third byte is zero and would end a plain C
    // string. Low byte first, 10 01 00 F8 reads as 0xF8000110, the far address F800:0110.
    dos_.installDevice("SCSIMGR$", Dos::Device{std::string("\x10\x01\x00\xF8", 4)});
    // Device names match in either case.
    ASSERT_EQ(dos_.open("scsimgr$", OpenMode::Read, h), dos_error::None);
    uint8_t entry[4] = {};
    EXPECT_EQ(dos_.ioctlRead(h, entry, 4, done), dos_error::None);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(getLe32(entry), makeFar(0xF800, 0x0110));
    EXPECT_EQ(dos_.ioctlRead(h, entry, 2, done), dos_error::None);
    EXPECT_EQ(done, 2u); // a shorter read gets what it asked for; the caller checks the count
    EXPECT_EQ(dos_.close(h), dos_error::None);

    // Each of the three steps can fail on its own, with the code the program prints.
    struct Case {
        // Points to the member holding one step's error, so a single loop body serves all three;
        // index is that step's place in got.
        uint16_t Dos::Device::*step;
        int index;
        uint16_t error;
    };
    for (Case c : {Case{&Dos::Device::openError, 0, dos_error::AccessDenied},
                   Case{&Dos::Device::ioctlError, 1, dos_error::InvalidFunction},
                   Case{&Dos::Device::closeError, 2, dos_error::InvalidHandle}}) {
        // A new device in each round drops the error set in the round before, and installing it
        // replaces the earlier one.
        Dos::Device dev{std::string(4, '\0')};
        dev.*c.step = c.error;
        dos_.installDevice("SCSIMGR$", dev);
        uint16_t got[3] = {};
        got[0] = dos_.open("SCSIMGR$", OpenMode::Read, h);
        // A step runs only if those before it succeeded. With index 1, got ends as None,
        // InvalidFunction, None, the last because close was never called.
        if (!got[0]) got[1] = dos_.ioctlRead(h, entry, 4, done);
        if (!got[0] && !got[1]) got[2] = dos_.close(h);
        EXPECT_EQ(got[c.index], c.error) << c.index;
        for (int i = 0; i < c.index; ++i)
            EXPECT_EQ(got[i], dos_error::None);
    }
    dos_.removeDevice("SCSIMGR$");
    EXPECT_EQ(dos_.open("SCSIMGR$", OpenMode::Read, h), dos_error::FileNotFound);
}

TEST(Dos, FarCallsInterruptsAndConsole) {
    Dos dos;
    FarPtr seen = 0;
    // An entry is a far address that stands for a callback. callFar passes the argument on and
    // returns false for an address nobody registered.
    FarPtr entry = dos.registerEntry([&](FarPtr arg) { seen = arg; });
    FarPtr other = dos.registerEntry([](FarPtr) {});
    EXPECT_NE(entry, other);
    EXPECT_TRUE(dos.callFar(entry, makeFar(0x1234, 0x0010)));
    EXPECT_EQ(seen, makeFar(0x1234, 0x0010));
    EXPECT_FALSE(dos.callFar(makeFar(0x1234, 0), 0));

    Registers regs;
    regs.ax = 0x1234;
    // With no handler the interrupt sets carry and leaves ax alone.
    dos.int86(0x11, regs);
    EXPECT_TRUE(regs.carry);
    EXPECT_EQ(regs.ax, 0x1234);
    // The handler works on the caller's registers in place. Carry is still set from the failed
    // call, so it has to be cleared here.
    dos.setInterrupt(0x11, [](Registers& r) {
        r.ax = r.cx;
        r.carry = false;
    });
    regs.cx = 0x5678;
    dos.int86(0x11, regs);
    EXPECT_FALSE(regs.carry);
    EXPECT_EQ(regs.ax, 0x5678);

    // The high byte is the scan code, the low byte the character. 0x1C0D gives just 0x0D, while
    // 0x3B00 takes two reads.
    std::vector<uint16_t> keys{0x1C0D, 0x3B00};
    dos.setConsoleInput(
        [&] {
            uint16_t k = keys.front();
            keys.erase(keys.begin());
            return k;
        },
        [&] { return !keys.empty(); });
    EXPECT_TRUE(dos.consoleInputReady());
    EXPECT_EQ(dos.consoleReadNoEcho(), 0x0D);
    EXPECT_EQ(dos.consoleReadNoEcho(), 0x00); // F1: no character, then its scan code
    // The key list is already empty here; the scan code of F1, still to be delivered, is what
    // makes input ready.
    EXPECT_TRUE(dos.consoleInputReady());
    EXPECT_EQ(dos.consoleReadNoEcho(), 0x3B);
    EXPECT_FALSE(dos.consoleInputReady());

    std::string out;
    // Both output handles share one sink, which tells them apart by number.
    dos.setStandardOutput([&](int handle, const char* data, size_t n) {
        out += std::to_string(handle) + ":" + std::string(data, n);
    });
    uint32_t done = 0;
    dos.write(Dos::kStdout, "ok", 2, done);
    dos.write(Dos::kStderr, "err", 3, done);
    EXPECT_EQ(out, "1:ok2:err");
}

} // namespace
} // namespace platform
