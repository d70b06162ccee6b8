// z47report as a user runs it: options in both forms, the filters, standard input, the JSON and
// CSV summaries, and the drive records beside a log (aborts apart from NG, exact stop items, times,
// units tested more than once).
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace fs = std::filesystem;

// A status of -1 means that the program could not be started or did not exit normally.
struct Result {
    int status = -1;
    std::string out;
};

// The command goes through a shell, so args may hold redirections, and a path with a blank in it
// would be split. Standard error is merged into out, which lets the tests find usage messages
// there.
Result z47report(const std::string& args) {
    Result r;
    std::FILE* p = ::popen((std::string(Z47REPORT_PATH) + " " + args + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    // Reads to the end before pclose, so that the program can write all its output without being
    // stopped by a closed pipe.
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
        r.out.append(buffer, n);
    // pclose returns a wait status, not the exit code, which has to be taken out of it.
    const int w = ::pclose(p);
    r.status = WIFEXITED(w) ? WEXITSTATUS(w) : -1;
    return r;
}

// A file that cannot be opened gives an empty string.
std::string readAll(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// These strings stand both in the logs' StartTime and in the records' log_start. Drive counters
// begin again at 1 with each start, so a counter alone does not tell which row a record belongs
// to.
constexpr const char* kStart1 = "Mon Jun 02 08:30:00 1997";
constexpr const char* kStart2 = "Tue Jun 03 08:30:00 1997";

// Two stations; ST1 with records (two starts on two days), ST2 without.
class ReportCli : public testing::Test {
  protected:
    void SetUp() override {
        // One folder per test: ctest runs them at the same time.
        dir = fs::path(testing::TempDir()) /
              (std::string("report_cli_") + testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run left, so that no old record or summary file is picked up.
        fs::remove_all(dir);
        fs::create_directories(dir / "ST1");
        fs::create_directories(dir / "ST2");
        const std::string header = "\"Serial\",\"SpinUp (x1)\",\"SpinDown (x1)\",\"Full Seek CD (x1) Ave\",\"Max\", \n";
        // The stream is a temporary: it is closed at the end of the statement, so the log is
        // complete before z47report reads it.
        std::ofstream(dir / "ST1" / "Z47R.csv") << "\"ST1\",\"KRZ47R\",'Z47R DATA StartTime:" << kStart1 << "\n"
                                                << header << "       1,  1100,  700,  400,  560,\n"
                                                << "       2,  1120,XXXXX \n"  // aborted by the operator
                                                << "       3,  1130,  690,XXXXX \n" // failed at item 5
                                                << "\"ST1\",\"KRZ47R\",'Z47R DATA StartTime:" << kStart2 << "\n"
                                                << header << "       1,  1105,  705,  405,  565,\n";
        // Makes one line of JSON per drive. A stop of 0 means that the drive ran to the end, and
        // stop_item is then left out.
        auto record = [](const char* logStart, int counter, const char* unit, const char* start, const char* outcome,
                         int stop) {
            // In nlohmann's braces, a list made up only of pairs that begin with a string becomes
            // an object, and other lists become arrays. So drive is an object and items an array
            // of two objects; one pair of braces more or less changes the shape.
            nlohmann::json r = {{"record", "krz47r-drive"}, {"version", 1},       {"station", "ST1"},
                                {"log_start", logStart},    {"counter", counter}, {"drive", {{"unit_serial", unit}}},
                                {"start", start},           {"duration_ms", 600000},
                                {"items", {{{"item", 1}, {"duration_ms", 2}}, {{"item", 5}, {"duration_ms", 50000}}}},
                                {"outcome", outcome}};
            if (stop) r["stop_item"] = stop;
            return r.dump() + "\n";
        };
        // K3 fails on the first day and passes on the second, which makes it the one unit tested
        // twice.
        std::ofstream(dir / "ST1" / "Z47R.jsonl") << record(kStart1, 1, "K1", "1997-06-02T08:31:00.000", "passed", 0)
                                                  << record(kStart1, 2, "K2", "1997-06-02T08:41:00.000", "aborted", 5)
                                                  << record(kStart1, 3, "K3", "1997-06-02T08:51:00.000", "failed", 5)
                                                  << record(kStart2, 1, "K3", "1997-06-03T08:31:00.000", "passed", 0);
        std::ofstream(dir / "ST2" / "Z47R.csv") << "\"ST2\",\"KRZ47R\",'Z47R DATA StartTime:" << kStart1 << "\n"
                                                << header << "       1,  1100,  700,  400,  560,\n"
                                                << "       2,  1100,  700,XXXXX \n";
    }
    // Names only the CSV logs; the records are found by their place beside ST1's log.
    std::string logs() const { return (dir / "ST1" / "Z47R.csv").string() + " " + (dir / "ST2" / "Z47R.csv").string(); }
    fs::path dir;
};

TEST_F(ReportCli, RecordsTellAbortsStopItemsTimesAndRetests) {
    const Result r = z47report(logs());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("z47report: 2 file(s), 2 station(s), 3 start(s)"), std::string::npos) << r.out;
    // ST1's abort is no NG; its failure is item 5 exactly (the line alone says 5-... or 6).
    EXPECT_NE(r.out.find("Drives 6: OK 3, NG 2, aborted 1, not tested (station) 0, cut short 0"), std::string::npos)
        << r.out;
    // The yield leaves the abort out: 2 of 3 is 66.7 %, not 2 of 4.
    EXPECT_NE(r.out.find("  ST1                         4        2        1      0   66.7 %"), std::string::npos) << r.out;
    // Each record has a duration of 600000 ms, so the mean is 600.0 s.
    EXPECT_NE(r.out.find("time per drive: mean 600.0 s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Units tested more than once (by unit serial number): 1\n  K3: 2 tests"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("failed at item 5"), std::string::npos) << r.out;
}

TEST_F(ReportCli, WithoutRecordsTheReportIsAsBefore) {
    fs::remove(dir / "ST1" / "Z47R.jsonl");
    const Result r = z47report(logs());
    ASSERT_EQ(r.status, 0) << r.out;
    // Without records the aborted row looks like any other unfinished one, so NG rises from 2 to 3
    // and the yield is 3 of 6.
    EXPECT_NE(r.out.find("Drives 6: OK 3, NG 3, cut short 0; yield 50.0 %"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("drive records"), std::string::npos) << r.out;
}

TEST_F(ReportCli, FiltersInBothOptionForms) {
    struct Case {
        std::string args;
        const char* drives;
    } cases[] = {
        {"--station ST2", "Drives 2:"},
        {"--station=ST1", "Drives 4:"},
        {"--from 1997-06-03", "Drives 1:"},
        {"--to=1997-06-02", "Drives 5:"},
        {"--from 1997-06-02T08:40 --to 1997-06-02T08:45", "Drives 1: OK 0, NG 0, aborted 1"},
        {"--last 2", "Drives 2:"},
        {"--last=3 --station ST1", "Drives 3: OK 1, NG 1, aborted 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = z47report(c.args + " " + logs());
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.drives), std::string::npos) << r.out;
    }
    const Result noStarts = z47report("--no-starts " + logs());
    EXPECT_EQ(noStarts.out.find("Yield per start"), std::string::npos) << noStarts.out;
    // Wrong values, an unknown option and an option without its value all end with status 2 and
    // the usage text.
    for (const char* bad : {"--last 0", "--last x", "--from 1997-13-01", "--bogus", "--json"}) {
        SCOPED_TRACE(bad);
        const Result r = z47report(logs() + " " + bad); // options may follow the logs
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_NE(r.out.find("Usage: z47report"), std::string::npos) << r.out;
    }
    for (const auto& [args, text] : {std::pair{"-h", "Usage: z47report"}, std::pair{"-V", "z47report ("}}) {
        const Result r = z47report(args);
        EXPECT_EQ(r.status, 0) << args << "\n" << r.out;
        // Position 0: the text must open the output, with nothing printed before it.
        EXPECT_EQ(r.out.find(text), 0u) << args << "\n" << r.out;
    }
}

TEST_F(ReportCli, StandardInputAndTheSummaryFiles) {
    // The shell feeds the log in, and "-" takes the place of a file name.
    const Result in = z47report("- < " + (dir / "ST2" / "Z47R.csv").string());
    ASSERT_EQ(in.status, 0) << in.out;
    EXPECT_NE(in.out.find("Drives 2: OK 1, NG 1"), std::string::npos) << in.out;

    // One summary option has its value as a separate word, the other after "=", so both forms are
    // covered for files too.
    const Result r = z47report("--json " + (dir / "s.json").string() + " --csv=" + (dir / "s.csv").string() + " " + logs());
    ASSERT_EQ(r.status, 0) << r.out;
    const nlohmann::json j = nlohmann::json::parse(readAll(dir / "s.json"));
    EXPECT_EQ(j["total"]["drives"], 6);
    EXPECT_EQ(j["total"]["aborted"], 1);
    ASSERT_EQ(j["stations"].size(), 2u);
    EXPECT_EQ(j["stations"][0]["station"], "ST1");
    // All four rows of ST1 count here, the aborted and the failed one included, since each has a
    // SpinUp value.
    EXPECT_EQ(j["stations"][0]["columns"]["SpinUp (x1)"]["n"], 4);
    EXPECT_EQ(j["stops"][0]["item"], "5.Full Seek CD   (x1)");
    EXPECT_EQ(j["records"]["retested_units"][0]["unit_serial"], "K3");
    const std::string csv = readAll(dir / "s.csv");
    // The CSV gives the yield as a fraction, 2 of 3 as 0.6667, where the printed report has a
    // percentage.
    EXPECT_NE(csv.find("\"station\",\"drives\",\"ok\",\"ng\",\"aborted\",\"not tested\",\"cut\",\"yield\"\n\"ST1\",4,2,1,1,0,0,0.6667\n"),
              std::string::npos)
        << csv;
    // Six values: four from ST1 and two from ST2, the smallest being 1100.
    EXPECT_NE(csv.find("\"SpinUp (x1)\",\"(all)\",6,1100,"), std::string::npos) << csv;
}

} // namespace
