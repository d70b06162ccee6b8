// The files z47report reads and writes: only a regular file is replaced by write-then-rename, what is
// not one is written in place or refused; a log must be a regular file (or standard input), and its
// lines are bounded. Every path lies in the test's own folder under the build tree: the devices are
// nodes the test makes there (as root), so a wrong write can change nothing outside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "report/log_reader.h"
#include "report/output_file.h"
#include "report/columns.h"
#include "report/record_reader.h"
#include "report/report_output.h"

namespace {

namespace fs = std::filesystem;

fs::path freshDir(const char* name) {
    const fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A character device node of the test's own: /dev/null's (1,3), /dev/zero's (1,5) or /dev/full's
// (1,7) driver under a name in the test's folder. False without the right to make one.
bool makeDevice(const fs::path& p, unsigned minor) {
    return ::mknod(p.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST(OutputFileTest, OnlyRegularFilesAreReplaced) {
    const fs::path dir = freshDir("report_output_files");
    std::string error;

    // A new file, an old file (its mode kept), a link to a file (the link stays).
    EXPECT_TRUE(report::WriteOutputFile((dir / "new.html").string(), "one", error)) << error;
    EXPECT_EQ(readAll(dir / "new.html"), "one");
    fs::permissions(dir / "new.html", fs::perms(0640));
    EXPECT_TRUE(report::WriteOutputFile((dir / "new.html").string(), "two", error)) << error;
    EXPECT_EQ(readAll(dir / "new.html"), "two");
    EXPECT_EQ(fs::status(dir / "new.html").permissions() & fs::perms::all, fs::perms(0640));
    fs::create_symlink("new.html", dir / "link.html");
    EXPECT_TRUE(report::WriteOutputFile((dir / "link.html").string(), "three", error)) << error;
    EXPECT_TRUE(fs::is_symlink(dir / "link.html"));
    EXPECT_EQ(readAll(dir / "new.html"), "three");

    // A folder and a link to nothing are refused, with the path in the message.
    fs::create_directory(dir / "folder");
    EXPECT_FALSE(report::WriteOutputFile((dir / "folder").string(), "x", error));
    EXPECT_NE(error.find("folder"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    fs::create_symlink("nothing", dir / "dangling");
    EXPECT_FALSE(report::WriteOutputFile((dir / "dangling").string(), "x", error));
    EXPECT_FALSE(fs::exists(dir / "nothing"));

    // A pipe is written in place, to whoever reads it.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = readAll(dir / "pipe"); });
    EXPECT_TRUE(report::WriteOutputFile((dir / "pipe").string(), "through the pipe", error)) << error;
    reader.join();
    EXPECT_EQ(got, "through the pipe");
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));

    // Devices stay devices: the null device takes the report, the full one says why it did not.
    if (!makeDevice(dir / "null", 3) || !makeDevice(dir / "full", 7)) GTEST_SKIP() << "no right to make device nodes";
    EXPECT_TRUE(report::WriteOutputFile((dir / "null").string(), "gone", error)) << error;
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
    EXPECT_FALSE(report::WriteOutputFile((dir / "full").string(), "no room", error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_character_file(dir / "full"));
    fs::create_symlink("full", dir / "full-link");
    EXPECT_FALSE(report::WriteOutputFile((dir / "full-link").string(), "no room", error));
    EXPECT_TRUE(fs::is_symlink(dir / "full-link"));
    EXPECT_TRUE(fs::is_character_file(dir / "full"));
    // Nothing was left behind by the refused or failed writes.
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
}

// Standard output named by a path (/dev/stdout) is written where standard output goes, after what
// is already there, even when that is a regular file.
TEST(OutputFileTest, StandardOutputNamedByAPathIsWrittenInPlace) {
    const fs::path dir = freshDir("report_output_stdout");
    const fs::path out = dir / "summary.txt";
    fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
    std::fputs("text summary\n", stdout);
    fs::create_symlink("/proc/self/fd/1", dir / "stdout");
    std::string error;
    const bool ok = report::WriteOutputFile((dir / "stdout").string(), "<html>", error);
    fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(readAll(out), "text summary\n<html>");
}

TEST(LogReaderFilesTest, OnlyRegularFilesOrStandardInputAreLogs) {
    const fs::path dir = freshDir("report_log_files");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    std::vector<fs::path> refused = {dir / "pipe", dir / "folder"};
    if (makeDevice(dir / "zero", 5)) refused.push_back(dir / "zero"); // never ends
    for (const fs::path& p : refused) {
        SCOPED_TRACE(p.string());
        report::LogSummary summary;
        report::LogReader reader(summary);
        EXPECT_FALSE(reader.readFile(p.string())); // at once: no wait for a writer, no endless read
        ASSERT_EQ(summary.problems().size(), 1u);
        EXPECT_EQ(summary.problems()[0].what.rfind("cannot open: ", 0), 0u) << summary.problems()[0].what;
    }

    // "-" reads standard input.
    std::ofstream(dir / "in.csv") << "\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n"
                                     "\"Serial\",\"Eject\", \n       1,  1700,\n";
    const int saved = ::dup(STDIN_FILENO);
    const int fd = ::open((dir / "in.csv").c_str(), O_RDONLY);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
    report::LogSummary summary;
    report::LogReader reader(summary);
    const bool read = reader.readFile("-");
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_TRUE(read);
    EXPECT_EQ(summary.total().drives, 1);
    EXPECT_EQ(summary.files()[0], "(standard input)");
}

// A tail of NUL bytes (a power cut) or a garbled run without line ends is one over-long line: named,
// skipped in bounded memory, and the lines after it are read.
TEST(LogReaderFilesTest, OverLongLinesAreSkipped) {
    const fs::path dir = freshDir("report_long_lines");
    {
        std::ofstream out(dir / "Z47R.csv", std::ios::binary);
        out << "\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n"
               "\"Serial\",\"Eject\", \n       1,  1700,\n";
        out << std::string(3 << 20, '\0') << "\n"; // over several reads
        out << "       2,  1710,\n";
        out << std::string(report::LogReader::kMaxLineLength + 1, 'x') << "\n";
        out << "       3,  1720,\n";
        out << std::string(5 << 20, '\0'); // no line end at all
    }
    report::LogSummary summary;
    report::LogReader reader(summary);
    EXPECT_TRUE(reader.readFile((dir / "Z47R.csv").string()));
    EXPECT_EQ(summary.total().drives, 3);
    ASSERT_EQ(summary.problems().size(), 3u);
    EXPECT_EQ(summary.problems()[0].line, 4);
    EXPECT_EQ(summary.problems()[1].line, 6);
    EXPECT_EQ(summary.problems()[2].line, 8);
    for (const report::Problem& p : summary.problems())
        EXPECT_NE(p.what.find("longer than 4096 characters"), std::string::npos) << p.what;
}

} // namespace

namespace {

// Lines of a record file that are no drive record of this format are named and skipped; records
// that match no drive line are counted once; the drive lines they do match take their outcome.
TEST(RecordFileTest, BadRecordsAreNamedAndSkipped) {
    const fs::path dir = freshDir("report_record_lines");
    std::ofstream(dir / "Z47R.csv") << "\"ST1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n"
                                       "\"Serial\",\"Eject\", \n       1,XXXXX \n       2,  1700,\n";
    const std::string head = "{\"record\":\"krz47r-drive\",\"station\":\"ST1\",\"log_start\":\"Mon Jun 02 08:30:00 1997\",";
    std::ofstream(dir / "Z47R.jsonl") << "not json\n"
                                      << head << "\"version\":2,\"counter\":1,\"outcome\":\"aborted\"}\n"
                                      << std::string(report::RecordReader::kMaxRecordLength + 10, ' ') << "\n"
                                      << head << "\"version\":1,\"counter\":1,\"outcome\":\"aborted\"}\n"
                                      << head << "\"version\":1,\"counter\":2,\"outcome\":\"passed\"}\n"
                                      << head << "\"version\":1,\"counter\":9,\"outcome\":\"passed\"}\n";
    report::LogSummary summary;
    report::LogReader reader(summary);
    EXPECT_TRUE(reader.readFile((dir / "Z47R.csv").string()));
    EXPECT_EQ(summary.total().aborted, 1); // the abort is no NG
    EXPECT_EQ(summary.total().ng, 0);
    EXPECT_EQ(summary.total().ok, 1);
    std::vector<std::string> problems;
    for (const report::Problem& p : summary.problems())
        problems.push_back(std::to_string(p.line) + " " + p.what);
    EXPECT_EQ(problems, (std::vector<std::string>{"1 not a drive record: skipped", "2 not a drive record: skipped",
                                                  "3 record longer than 1048576 bytes: skipped",
                                                  "0 1 drive record(s) that match no drive line of the log: not used"}));
}

} // namespace

namespace {

// The time per item names each item as its station's list does: item 22 is the eject of the
// 22-item list and a random seek of the 24-item list, and their times are not mixed.
TEST(RecordFileTest, TimePerItemKeepsTheItemsOfEachList) {
    const fs::path dir = freshDir("report_record_lists");
    fs::create_directories(dir / "ST1");
    fs::create_directories(dir / "ST2");
    const std::string start = "\"ST1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n";
    std::ofstream(dir / "ST1" / "Z47R.csv") << start << "\"Serial\",\"Random Seek CD (x1) Ave\",\"Max\",\"Eject\", \n"
                                            << "       1,  290,  390,  1700,\n";
    std::string start2 = start;
    start2.replace(3, 1, "2");
    // ST2's record does not name its list: its column-name line (no random seeks) tells it.
    std::ofstream(dir / "ST2" / "Z47R.csv") << start2 << "\"Serial\",\"Eject\", \n       1,  1700,\n";
    auto record = [](const char* station, const char* list, int ms11, int ms22) {
        return std::string("{\"record\":\"krz47r-drive\",\"version\":1,\"station\":\"") + station +
               "\",\"log_start\":\"Mon Jun 02 08:30:00 1997\"," + list + "\"counter\":1,\"items\":[{\"item\":5,"
               "\"duration_ms\":100},{\"item\":11,\"duration_ms\":" + std::to_string(ms11) +
               "},{\"item\":22,\"duration_ms\":" + std::to_string(ms22) + "}],\"outcome\":\"passed\"}\n";
    };
    std::ofstream(dir / "ST1" / "Z47R.jsonl") << record("ST1", "\"list\":24,", 30000, 40000);
    std::ofstream(dir / "ST2" / "Z47R.jsonl") << record("ST2", "", 9000, 2000);
    report::LogSummary summary;
    report::LogReader reader(summary);
    EXPECT_TRUE(reader.readFile((dir / "ST1" / "Z47R.csv").string()));
    EXPECT_TRUE(reader.readFile((dir / "ST2" / "Z47R.csv").string()));
    summary.finish();
    std::vector<std::string> rows;
    for (const auto& [key, m] : summary.itemTimes())
        rows.push_back(std::to_string(key.item) + "." + report::ItemLabel(key.item, key.list22) + " " +
                       std::to_string(m.n) + " " + std::to_string(m.min) + "-" + std::to_string(m.max));
    EXPECT_EQ(rows, (std::vector<std::string>{"5.Full Seek CD   (x1) 2 100-100", "11.Random    CD   (x1) 1 30000-30000",
                                              "11.Subcode Test 1 9000-9000", "22.Random    CD-R (x1) 1 40000-40000",
                                              "22.Disc Eject 1 2000-2000"}));
    const std::string text = report::TextSummary(summary, {});
    EXPECT_NE(text.find("  22.Disc Eject                       1    2000.0     2000     2000\n"), std::string::npos) << text;
}

} // namespace
