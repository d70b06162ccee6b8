// Dump lines and the data files behind F2 and F3, below the prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <vector>

#include "workbench/editor/editor.h"

namespace xcdb {
namespace {

namespace fs = std::filesystem;

TEST(DumpLine, LaysOutOffsetBytesAndCharacters) {
    // Bytes 40h to 4Fh print as "@" and letters, except for the five replaced below, which try
    // both edges of the printable range: 20h and 7Eh are inside, 1Fh, 7Fh and 80h outside.
    uint8_t bytes[16];
    for (int k = 0; k < 16; ++k)
        bytes[k] = uint8_t(0x40 + k);
    bytes[1] = 0x1F; // control byte
    bytes[2] = 0x7F; // DEL
    bytes[3] = 0x80; // above ASCII
    bytes[4] = 0x20;
    bytes[5] = 0x7E;
    const std::string line = DumpLine(bytes, 0x1FFF0);
    ASSERT_EQ(line.size(), size_t(kDumpLineLength));
    // Bytes that do not print show as blanks on the right but keep their digits. The dash between
    // bytes 7 and 8 takes the place of a blank, so the spacing of the digits stays even.
    EXPECT_EQ(line, "000001FFF0 40 1F 7F 80 20 7E 46 47-48 49 4A 4B 4C 4D 4E 4F  @    ~FGHIJKLMNO");
    // Byte k's digits stand at characters 12 + 3k (1-based), its character at 61 + k.
    for (int k = 0; k < 16; ++k) {
        // Two digits and the closing zero.
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02X", bytes[k]);
        EXPECT_EQ(line.substr(size_t(11 + 3 * k), 2), digits) << k;
    }
}

TEST(FileRequest, NameEndsAtCommaOrBlankAndTheCountIsOptional) {
    // The texts end in blanks as a padded input field does, and these must not become part of the
    // name. Counts follow C notation: 1000, 0x3E8 and 01750 (octal) are the same number. A comma
    // with no number after it gives no count, and "a b,5" still finds its count although the name
    // ended at the blank.
    struct Case {
        const char* text;
        const char* name;
        bool hasCount;
        uint32_t count;
    } cases[] = {
        {"data.bin                     ", "data.bin", false, 0},
        {"data.bin,1000                ", "data.bin", true, 1000},
        {"data.bin,0x3E8               ", "data.bin", true, 1000},
        {"data.bin,01750               ", "data.bin", true, 1000},
        {"data.bin, 16                 ", "data.bin", true, 16},
        {"data.bin,                    ", "data.bin", false, 0},
        {"data.bin,abc                 ", "data.bin", false, 0},
        {"a b,5                        ", "a", true, 5},
        {"                             ", "", false, 0},
    };
    for (const Case& c : cases) {
        const FileRequest r = ParseFileRequest(c.text);
        EXPECT_EQ(r.name, c.name) << c.text;
        EXPECT_EQ(r.hasCount, c.hasCount) << c.text;
        // Without a count in the text the field's value is not checked, so callers have to look at
        // hasCount first.
        if (c.hasCount) {
            EXPECT_EQ(r.count, c.count) << c.text;
        }
    }
}

class DataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        // Tests in one process share the name, so TearDown() has to empty it for the next.
        dir_ = fs::temp_directory_path() / ("workbench_files_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const char* name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

TEST_F(DataFileTest, ShortFileFillsTheRestWithFFh) {
    std::vector<uint8_t> content(1000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i * 7);
    std::ofstream(path("short.bin"), std::ios::binary).write(reinterpret_cast<char*>(content.data()), 1000);
    // Starts at 00h, so the FFh after the file's 1000 bytes can only have been written by the
    // read.
    std::vector<uint8_t> buffer(0x20000, 0x00);
    ASSERT_EQ(ReadFileInto(path("short.bin"), buffer.data(), 0x20000, 0x20000), FileResult::Done);
    EXPECT_TRUE(std::equal(content.begin(), content.end(), buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + 1000, buffer.end(), [](uint8_t b) { return b == 0xFF; }));
    // A count reads no more than that many bytes.
    std::fill(buffer.begin(), buffer.end(), 0);
    // The third argument is the size of the buffer and the fourth the most to read. With 10 the
    // file still has data left, yet byte 10 onward counts as the rest and gets FFh.
    ASSERT_EQ(ReadFileInto(path("short.bin"), buffer.data(), 0x20000, 10), FileResult::Done);
    EXPECT_TRUE(std::equal(content.begin(), content.begin() + 10, buffer.begin()));
    EXPECT_EQ(buffer[10], 0xFF);
}

TEST_F(DataFileTest, OpenAndReadFailuresLeaveTheBufferAsItWas) {
    // 12h is neither zero nor the FFh fill, so either of these written before a failure would be
    // seen in the check at the end.
    std::vector<uint8_t> buffer(256, 0x12);
    EXPECT_EQ(ReadFileInto(path("missing.bin"), buffer.data(), 256, 256), FileResult::OpenFailed);
    EXPECT_EQ(ReadFileInto("", buffer.data(), 256, 256), FileResult::OpenFailed);
    // A folder (even ".") is no file.
    EXPECT_EQ(ReadFileInto(dir_.string(), buffer.data(), 256, 256), FileResult::OpenFailed);
    EXPECT_EQ(ReadFileInto(".", buffer.data(), 256, 256), FileResult::OpenFailed);
    // A file that opens and fails to read (the unmapped page 0 of a process's memory).
    if (fs::exists("/proc/self/mem")) {
        // Failed, not OpenFailed: the open worked and the read did not. The buffer has to stay as
        // it was in this case too, so the FFh fill must not come before the read has succeeded.
        EXPECT_EQ(ReadFileInto("/proc/self/mem", buffer.data(), 256, 256), FileResult::Failed);
    }
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x12; }));
}

TEST_F(DataFileTest, DosNamesUseBackslashesAndNoDriveLetter) {
    fs::create_directories(dir_ / "DATA");
    std::ofstream(dir_ / "DATA" / "W.BIN", std::ios::binary) << "abc";
    std::vector<uint8_t> buffer(16, 0);
    // The folder part keeps its forward slashes, so both kinds of separator have to work in one
    // name.
    std::string dos = dir_.string() + "\\DATA\\W.BIN";
    ASSERT_EQ(ReadFileInto(dos, buffer.data(), 16, 16), FileResult::Done);
    EXPECT_EQ(buffer[2], 'c');
    ASSERT_EQ(AppendFileFrom(dir_.string() + "\\DATA\\OUT.BIN", buffer.data(), 16), FileResult::Done);
    EXPECT_EQ(fs::file_size(dir_ / "DATA" / "OUT.BIN"), 16u);
    // A full path, a name relative to a drive and a bare drive, in both cases of letter. On Linux
    // "c:W.BIN" would be a valid file name, so without the refusal the append could create such a
    // file in the working folder.
    for (const char* name : {"C:\\DATA\\W.BIN", "c:W.BIN", "A:"}) {
        EXPECT_EQ(ReadFileInto(name, buffer.data(), 16, 16), FileResult::OpenFailed) << name;
        EXPECT_EQ(AppendFileFrom(name, buffer.data(), 16), FileResult::OpenFailed) << name;
    }
}

TEST_F(DataFileTest, WritingAppends) {
    std::vector<uint8_t> buffer(0x20000, 0xA5);
    ASSERT_EQ(AppendFileFrom(path("out.bin"), buffer.data(), 0x20000), FileResult::Done);
    ASSERT_EQ(AppendFileFrom(path("out.bin"), buffer.data(), 0x20000), FileResult::Done);
    EXPECT_EQ(fs::file_size(path("out.bin")), 262144u);
    ASSERT_EQ(AppendFileFrom(path("part.bin"), buffer.data(), 100), FileResult::Done);
    EXPECT_EQ(fs::file_size(path("part.bin")), 100u);
    // Nothing but the written files is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

// Appending through a link has to change the file it points to: 3 old bytes and 10 new ones make
// 13. Replacing the link with a new file, or old.bin with one of default mode, would fail these
// checks.
TEST_F(DataFileTest, WritingKeepsModeAndLinks) {
    std::vector<uint8_t> buffer(10, 0x41);
    std::ofstream(path("old.bin"), std::ios::binary) << "old";
    fs::permissions(path("old.bin"), fs::perms(0640));
    fs::create_symlink("old.bin", path("link.bin"));
    ASSERT_EQ(AppendFileFrom(path("link.bin"), buffer.data(), 10), FileResult::Done);
    EXPECT_TRUE(fs::is_symlink(path("link.bin")));
    EXPECT_EQ(fs::file_size(path("old.bin")), 13u);
    EXPECT_EQ(fs::status(path("old.bin")).permissions(), fs::perms(0640));
}

// A file that cannot be made, a folder, a FIFO nobody reads: nothing is written, and the caller is
// told at once. A device that refuses the bytes is a failed write.
TEST_F(DataFileTest, WhatCannotBeWritten) {
    std::vector<uint8_t> buffer(16, 0);
    EXPECT_EQ(AppendFileFrom((dir_ / "no" / "such.bin").string(), buffer.data(), 10), FileResult::OpenFailed);
    EXPECT_EQ(AppendFileFrom(dir_.string(), buffer.data(), 10), FileResult::OpenFailed);
    EXPECT_EQ(AppendFileFrom("", buffer.data(), 10), FileResult::OpenFailed);
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(AppendFileFrom(path("fifo"), buffer.data(), 10), FileResult::OpenFailed);
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(AppendFileFrom("/dev/full", buffer.data(), 10), FileResult::Failed);
        EXPECT_TRUE(fs::is_character_file("/dev/full"));
    }
}

// The file is extended where it is: the same inode, so hard links see the bytes and owner and
// mode stay; a writable file in a folder the user cannot write takes them too. A FIFO with a
// reader gets them as they are.
TEST_F(DataFileTest, AppendingIsInPlace) {
    std::vector<uint8_t> buffer(10, 0x41);
    std::ofstream(path("old.bin"), std::ios::binary) << "old";
    fs::create_hard_link(path("old.bin"), path("hard.bin"));
    struct stat before {};
    ASSERT_EQ(::stat(path("old.bin").c_str(), &before), 0);
    ASSERT_EQ(AppendFileFrom(path("old.bin"), buffer.data(), 10), FileResult::Done);
    struct stat after {};
    ASSERT_EQ(::stat(path("old.bin").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::file_size(path("hard.bin")), 13u);
    EXPECT_EQ(fs::hard_link_count(path("old.bin")), 2u);

    fs::create_directories(dir_ / "locked");
    std::ofstream(dir_ / "locked" / "log.bin", std::ios::binary) << "x";
    fs::permissions(dir_ / "locked", fs::perms(0555));
    const FileResult locked = AppendFileFrom((dir_ / "locked" / "log.bin").string(), buffer.data(), 10);
    fs::permissions(dir_ / "locked", fs::perms(0755));
    EXPECT_EQ(locked, FileResult::Done);
    EXPECT_EQ(fs::file_size(dir_ / "locked" / "log.bin"), 11u);

    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(AppendFileFrom(path("pipe"), buffer.data(), 10), FileResult::Done);
    char got[16] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 10);
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(path("pipe")));

    // Only where a wrong rename could not replace the node: without root, /dev is not writable.
    if (::geteuid() != 0 && fs::exists("/dev/null")) {
        EXPECT_EQ(AppendFileFrom("\\dev\\null", buffer.data(), 10), FileResult::Done);
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
    }
}

// F2 takes regular files only, and says so at once: a FIFO or a device would hold the program or
// fill the buffer from a stream.
TEST_F(DataFileTest, ReadingTakesRegularFilesOnly) {
    std::vector<uint8_t> buffer(256, 0x12);
    if (fs::exists("/dev/zero")) {
        EXPECT_EQ(ReadFileInto("/dev/zero", buffer.data(), 256, 256), FileResult::OpenFailed);
    }
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // A writer that stays: a read that waited on the FIFO would never end. The bound only runs out
    // when the read does wait; then closing the writer lets it end.
    const int writer = ::open(path("fifo").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(::write(writer, "abc", 3), 3);
    auto read = std::async(std::launch::async,
                           [&] { return ReadFileInto(path("fifo"), buffer.data(), 256, 256); });
    const bool ended = read.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ::close(writer);
    EXPECT_TRUE(ended) << "F2 waited on a FIFO";
    EXPECT_EQ(read.get(), FileResult::OpenFailed);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0x12; }));
}

// A full disk, as a file size limit gives it: the old file stays whole and no part is left.
TEST_F(DataFileTest, FullDiskLeavesTheOldFileIntact) {
    std::ofstream(path("keep.bin"), std::ios::binary) << std::string(1000, 'K');
    std::vector<uint8_t> buffer(0x20000, 0xA5);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored
    // the write fails with an error instead, so this has to come before the limit is lowered.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Below the 131072 bytes to be written, so a write can get partly through before it fails.
    // Only the soft limit is lowered, because a process may raise that again up to the hard one.
    small.rlim_cur = 61440;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const FileResult full = AppendFileFrom(path("keep.bin"), buffer.data(), 0x20000);
    const FileResult fresh = AppendFileFrom(path("new.bin"), buffer.data(), 0x20000);
    // The limit holds for the whole process, so it is put back before the results are checked, and
    // the signal handler after it.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(full, FileResult::Failed);
    EXPECT_EQ(fresh, FileResult::Failed);
    std::ifstream in(path("keep.bin"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(1000, 'K'));
    // A file that was not there before must not stay behind, empty or in part. The entry count
    // below also rules out leftovers under other names.
    EXPECT_FALSE(fs::exists(path("new.bin")));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

} // namespace
} // namespace xcdb
