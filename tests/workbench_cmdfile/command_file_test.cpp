/*
 * Checks how the text of a command file becomes table entries, first one line at a time with
 * ParseCommandLine on strings in memory, then whole files through ReadCommandFile. The file tests
 * share a fixture that provides a folder, path, table and count; a test writes content, reads it
 * back, and checks the status before it looks at the entries. The limits exercised are 24 name
 * characters, 17 CDB bytes, 119 characters to a line and 180 lines to a file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/workbench_cmdfile/command_lines.h"
#include "workbench/command_file.h"

namespace xcdb {
namespace {

// Pads to the width of the name column, so text appended next starts at column 24, counted from 0.
// A longer name would be cut by the same resize.
std::string Name24(const char* name) {
    std::string s = name;
    s.resize(24, ' ');
    return s;
}

// One input line with the entry expected from it. Columns count from 0: name 0-23, CDB length
// 25-26, then three columns for each CDB byte. With length 6 the data size therefore starts at
// column 46 and the direction stands at 51.
struct LineCase {
    const char* what;
    std::string line;
    const char* name;
    int16_t cdbLen;
    std::vector<uint8_t> cdb;
    uint32_t dataSize;
    // Read as a decimal number and not limited to 0 and 1: once 1234 is taken from 123456 as the
    // size, the remaining 56 becomes the direction.
    uint16_t direction;
};

// The length decides where the data size is looked for: length 0 puts it at column 28, length 3 at
// column 37. Without a readable size, as with zz, the direction stays 0 even though a 1 follows.
TEST(CommandLineTest, FixedColumnsAreRead) {
    const LineCase cases[] = {
        {"test unit ready",
         "Test Unit Ready          06 00 00 00 00 00 00 0000 0",
         "Test Unit Ready         ",
         6,
         {0, 0, 0, 0, 0, 0},
         0,
         0},
        {"inquiry",
         "Inquiry                  06 12 00 00 00 24 00 0024 0",
         "Inquiry                 ",
         6,
         {0x12, 0, 0, 0, 0x24, 0},
         0x24,
         0},
        {"ten bytes, Data Out",
         "Write Buffer             10 3B 02 00 00 00 00 00 01 00 00 0100 1",
         "Write Buffer            ",
         10,
         {0x3B, 2, 0, 0, 0, 0, 0, 1, 0, 0},
         0x100,
         1},
        {"lower-case hex, one digit, blanks before",
         Name24("Mixed") + " 6 " + "  a" + " b " + " 0C" + " ff" + "  1" + " 2 " + "   fFfF  7",
         "Mixed                   ",
         6,
         {0x0A, 0x0B, 0x0C, 0xFF, 0x01, 0x02},
         0xFFFF,
         7},
        {"data size stops at four digits",
         "Big                      06 00 00 00 00 00 00 123456 1",
         "Big                     ",
         6,
         {0, 0, 0, 0, 0, 0},
         0x1234,
         56},
        {"memory map, length 0",
         "Memory Map               00 0080 0",
         "Memory Map              ",
         0,
         {},
         0x80,
         0},
        {"length 3 is a memory map length",
         "Odd                      03 D7 06 FF 0080 0",
         "Odd                     ",
         3,
         {0xD7, 0x06, 0xFF},
         0x80,
         0},
        {"short line: fields stay 0, name padded", "Short", "Short                   ", 0, {}, 0, 0},
        {"empty line", "", "                        ", 0, {}, 0, 0},
        {"name only up to column 24", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRSTUVWX", 0, {}, 0, 0},
        {"missing bytes stay 0",
         "Cut                      06 12 00",
         "Cut                     ",
         6,
         {0x12, 0, 0, 0, 0, 0},
         0,
         0},
        {"no data size: no direction",
         "NoSize                   06 00 00 00 00 00 00 zz 1",
         "NoSize                  ",
         6,
         {0, 0, 0, 0, 0, 0},
         0,
         0},
    };
    for (const LineCase& c : cases) {
        // A new entry for each case, so no value left by an earlier line can satisfy the checks.
        CommandEntry e;
        ParseCommandLine(c.line, e);
        // The comparison runs to the terminating zero, so it also fixes the length of the name at
        // 24, whether padded or cut.
        EXPECT_STREQ(e.name, c.name) << c.what;
        EXPECT_EQ(e.cdbLen, c.cdbLen) << c.what;
        // Only the bytes listed in the case are compared; an empty list checks none.
        for (size_t k = 0; k < c.cdb.size(); ++k)
            EXPECT_EQ(e.cdbBytes[k], c.cdb[k]) << c.what << " byte " << k;
        EXPECT_EQ(e.dataSize, c.dataSize) << c.what;
        EXPECT_EQ(e.direction, c.direction) << c.what;
        // No column of the line supplies this value; it must be 1 even for the empty line.
        EXPECT_EQ(e.errorStop, 1) << c.what;
    }
}

// Builds a line whose CDB counts up from firstByte, so a skipped or shifted byte shows. The mask
// keeps every byte at two hex digits: 0xFF is followed by 00 and the columns stay aligned.
std::string LineWithLength(int length, int firstByte) {
    std::string line = "Long CDB                 ";
    char field[8];
    std::snprintf(field, sizeof field, "%02d", length);
    line += field;
    for (int k = 0; k < length; ++k) {
        std::snprintf(field, sizeof field, " %02X", (firstByte + k) & 0xFF);
        line += field;
    }
    return line + " 0200 1";
}

// 17 is the limit itself, the other lengths lie above it. With length 30 the stored bytes end at
// 0x50, yet the size has to be found at column 118; counting from the cut length would take CDB
// bytes for the size.
TEST(CommandLineTest, CdbLengthAbove17IsCutTo17) {
    for (int length : {17, 18, 20, 30}) {
        CommandEntry e;
        ParseCommandLine(LineWithLength(length, 0x40), e);
        EXPECT_EQ(e.cdbLen, 17) << length;
        for (int k = 0; k < 17; ++k)
            EXPECT_EQ(e.cdbBytes[k], 0x40 + k) << length << " byte " << k;
        // The data size stands behind the file's whole CDB.
        EXPECT_EQ(e.dataSize, 0x200u) << length;
        EXPECT_EQ(e.direction, 1) << length;
    }
}

class CommandFileTest : public ::testing::Test {
  protected:
    // The test's name is part of the folder name, which keeps the tests of this fixture apart.
    // Only the folder is created, so a test that writes nothing meets a missing file.
    void SetUp() override {
        dir = std::filesystem::temp_directory_path() /
              ("xcdb_cmdfile_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir);
        path = (dir / "scsi.cmd").string();
    }
    // remove_all deletes a symbolic link itself, not its target, so a link left in the folder goes
    // without touching what it points to.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Replaces the whole file. Binary mode keeps CR LF and LF as given, and the temporary stream
    // closes at the end of the statement, so the content is written out before the next read.
    void write(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }
    static std::string lines(int n) { return testing::CommandLines(n); }

    std::filesystem::path dir;
    std::string path;
    CommandTable table;
    // Starts at a value that is no valid count, so the 0 expected after an empty file must have
    // been stored by ReadCommandFile.
    int16_t count = -1;
};

TEST_F(CommandFileTest, MissingFileCannotBeOpened) {
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::CannotOpen);
}

// Some systems let a directory be opened and fail only at the first read; the status has to be the
// same there.
TEST_F(CommandFileTest, FolderCannotBeOpened) {
    std::filesystem::create_directory(path);
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::CannotOpen);
}

// Reading stops where line 181 starts: an endless file is refused like a long one.
TEST_F(CommandFileTest, EndlessFileStopsAtLine181) {
    if (!std::filesystem::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
    std::filesystem::create_symlink("/dev/zero", path);
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::TooManyLines);
    // The link has to go first, because write() would follow it and send the text to /dev/zero.
    std::filesystem::remove(path);
    // 180 lines at the longest (119 characters and CR LF) still load.
    std::string longest;
    for (int i = 0; i < 180; ++i)
        longest += std::string(119, 'x') + "\r\n";
    write(longest);
    ASSERT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::Loaded);
    EXPECT_EQ(count, 180);
    write(longest + "x");
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::TooManyLines);
}

TEST_F(CommandFileTest, EmptyFileLoadsNoCommand) {
    write("");
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::Loaded);
    EXPECT_EQ(count, 0);
    // An entry that no line filled has an empty name, whereas an empty line gives 24 blanks.
    EXPECT_STREQ(table[0].name, "");
}

TEST_F(CommandFileTest, At180LinesTheFileIsFull) {
    write(lines(180));
    ASSERT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::Loaded);
    EXPECT_EQ(count, 180);
    EXPECT_STREQ(table[179].name, "Command 179             ");
    write(lines(181));
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::TooManyLines);
    write(lines(180) + "\n"); // an empty 181st line counts too
    EXPECT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::TooManyLines);
}

TEST_F(CommandFileTest, LineBreaksAndLongLines) {
    // The command text takes 52 characters; the blanks bring the line to 119, the longest that
    // stays in one piece.
    std::string longLine =
        "Long                     06 01 02 03 04 05 06 0010 0" + std::string(119 - 52, ' ');
    ASSERT_EQ(longLine.size(), 119u);
    // Six entries result. The second long line has no break behind it, so it ends after 119
    // characters and the text that follows becomes the fourth entry; the empty line is the fifth,
    // and the last line counts without a break.
    write("First                    06 12 00 00 00 24 00 0024 0\r\n" + longLine + "\n" + longLine +
          Name24("Over line") +
          " 06 00 00 00 00 00 00 0000 1\n"
          "\n"
          "Last without break       06 1B 00 00 00 02 00 0000 0");
    ASSERT_EQ(ReadCommandFile(path.c_str(), table, count), CommandFileStatus::Loaded);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(table[0].dataSize, 0x24u);
    EXPECT_EQ(table[0].direction, 0);
    EXPECT_EQ(table[1].cdbBytes[5], 6);
    EXPECT_EQ(table[2].cdbBytes[5], 6);
    // The rest of a line longer than 119 characters is the next line.
    EXPECT_STREQ(table[3].name, "Over line               ");
    EXPECT_EQ(table[3].direction, 1);
    EXPECT_STREQ(table[4].name, "                        ");
    EXPECT_EQ(table[5].cdbBytes[4], 2);
}

TEST_F(CommandFileTest, ExampleFileLoads) {
    // The first parent_path drops the file name, the next two climb out of workbench_cmdfile and
    // tests. If __FILE__ is a relative path, the result depends on the working directory.
    std::filesystem::path example =
        std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "scsi.cmd";
    ASSERT_EQ(ReadCommandFile(example.string().c_str(), table, count), CommandFileStatus::Loaded);
    ASSERT_GT(count, 20);
    bool memoryMap = false;
    for (int i = 0; i < count; ++i) {
        const CommandEntry& e = table[i];
        EXPECT_TRUE(e.cdbLen == 0 || e.cdbLen == 6 || e.cdbLen == 10 || e.cdbLen == 12) << e.name;
        EXPECT_LE(e.dataSize, 0x20000u) << e.name;
        if (e.cdbLen == 0) memoryMap = true;
    }
    EXPECT_TRUE(memoryMap);
    EXPECT_STREQ(table[0].name, "Test Unit Ready         ");
}

} // namespace
} // namespace xcdb
