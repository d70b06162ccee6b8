// The drive records read two ways (the quick pass and the JSON library) give the same entries;
// the reader's threads give what one thread gives; the units tested again are found exactly.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "report/record_reader.h"
#include "report/unit_history.h"

namespace {

namespace fs = std::filesystem;
using report::DriveRecordEntry;
using report::RecordParse;

std::string describe(const DriveRecordEntry& e) {
    std::string s = e.station + "|" + e.logStart + "|" + e.serial + "|" + std::to_string(int(e.facts.outcome)) + "|" +
                    std::to_string(e.facts.stopItem) + "|" + std::to_string(e.facts.durationMs) + "|" +
                    std::to_string(e.facts.startMinute) + "|" + e.facts.start + "|" + e.facts.unitSerial + "|";
    for (const auto& [item, ms] : e.facts.itemMs)
        s += std::to_string(item) + ":" + std::to_string(ms) + ",";
    return s;
}

// As atpZ47 writes a record (keys in its order, every section), with `drive` and `tail` for the
// parts a case changes.
std::string atpRecord(const std::string& drive, const std::string& tail,
                      const std::string& serial = "\"counter\":7") {
    return "{\"record\":\"krz47r-drive\",\"version\":1,\"station\":\"ST1\",\"product\":\"KRZ47R\","
           "\"log_start\":\"Mon Jun 02 08:30:00 1997\",\"program\":{\"name\":\"atpZ47\",\"version\":\"1.0\","
           "\"banner\":\"ATP\"},\"setup\":{\"file\":\"z47.set\",\"sha256\":\"ab12\"},\"list\":24,\"mode\":\"auto\","
           "\"items_off\":[3,5]," +
           serial + "," + drive +
           "\"start\":\"1997-06-02T08:31:02.250\",\"end\":\"1997-06-02T08:41:02.250\",\"duration_ms\":600000,"
           "\"items\":[{\"item\":1,\"label\":\"Inquiry Test\",\"start\":\"1997-06-02T08:31:02.500\","
           "\"end\":\"1997-06-02T08:31:03.000\",\"duration_ms\":500,\"values\":[],\"verdict\":\"pass\","
           "\"messages\":[\"KRZ47R  1.0\"],\"result\":\"OK\"},"
           "{\"item\":5,\"label\":\"Full Seek CD (x1)\",\"attempt\":2,\"start\":\"1997-06-02T08:31:03.000\","
           "\"end\":\"1997-06-02T08:32:03.000\",\"duration_ms\":60000,\"values\":[{\"name\":\"SpinUp (x1)\","
           "\"value\":1100,\"limit\":1700,\"within\":true},{\"name\":\"Max\",\"value\":-3,\"limit\":0,"
           "\"within\":false}],\"verdict\":\"fail\",\"messages\":[],\"result\":\"NG  1100 ms\"}]," +
           tail + "}";
}

// Lines as atpZ47 writes them, with the odd texts a drive can give, and lines of other writers.
const std::vector<std::pair<std::string, std::string>> kLines = {
    {"as atpZ47 writes it", atpRecord("\"drive\":{\"vendor\":\"KRZ     \",\"product\":\"KRZ47R          \","
                                      "\"revision\":\"1.00\",\"unit_serial\":\"K0100042\"},",
                                      "\"outcome\":\"failed\",\"stop_item\":5,\"trace\":{\"file\":\"t.log\","
                                      "\"line\":12,\"offset\":4096}")},
    {"escaped strings", atpRecord("\"drive\":{\"unit_serial\":\"K\\u00e9\\\"01\\\\\\n\"},",
                                  "\"outcome\":\"passed\"", "\"typed_serial\":\"A\\u0042C\"")},
    {"_hex members beside a text that is not ASCII",
     atpRecord("\"drive\":{\"vendor\":\"KRZ\\u0001    \",\"vendor_hex\":\"4b525a0120202020\","
               "\"unit_serial\":\"\xc3\xa9" "01\",\"unit_serial_hex\":\"c3a93031\"},",
               "\"outcome\":\"passed\"")},
    {"no serial at all, no drive", atpRecord("", "\"outcome\":\"aborted\",\"stop_item\":5", "\"mode\":\"step\"")},
    {"stopped by a signal", atpRecord("\"drive\":{\"unit_serial\":\"K1\"},", "\"outcome\":\"signal\",\"stop_item\":1")},
    {"keys in another order, blanks between",
     " { \"outcome\" : \"failed\" , \"items\" : [ { \"duration_ms\" : 7 , \"item\" : 2 } ] , \"stop_item\" : 2 ,"
     "\"drive\":{\"unit_serial\":\"K9\",\"vendor\":\"X\"}, \"station\":\"ST2\",\"counter\":3,"
     "\"version\":1,\"record\":\"krz47r-drive\",\"log_start\":\"Tue\",\"start\":\"1997-06-03T06:00\"}\r"},
    {"a key given twice: the last counts",
     "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"failed\",\"counter\":1,\"outcome\":\"passed\"}"},
    {"nested objects the report does not read",
     "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"passed\",\"x\":{\"drive\":{\"unit_serial\":\"no\"},"
     "\"items\":[{\"item\":3,\"duration_ms\":9}]},\"items\":[[{\"item\":4,\"duration_ms\":1}]],"
     "\"drive\":{\"x\":{\"unit_serial\":\"no\"}},\"station\":null,\"counter\":true}"},
    {"numbers of other forms", atpRecord("", "\"outcome\":\"passed\",\"extra\":[1.5,-0,2e3,12345678901234567890]")},
    {"huge durations", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"passed\",\"duration_ms\":"
                       "99999999999,\"items\":[{\"item\":1,\"duration_ms\":99999999999}]}"},
    {"another version", "{\"record\":\"krz47r-drive\",\"version\":2,\"outcome\":\"passed\"}"},
    {"an outcome not known", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"maybe\"}"},
    {"cut short", atpRecord("", "\"outcome\":\"passed\"").substr(0, 400)},
    {"cut short and the next record behind it",
     atpRecord("", "\"outcome\":\"passed\"").substr(0, 400) + atpRecord("", "\"outcome\":\"passed\"")},
    {"something behind the record", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"passed\"} trailing"},
    {"leading zero", "{\"record\":\"krz47r-drive\",\"version\":01,\"outcome\":\"passed\"}"},
    {"raw control byte in a text", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"pa\tssed\"}"},
    {"not UTF-8", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"passed\",\"x\":\"\xff\"}"},
    {"no object", "[\"krz47r-drive\"]"},
    {"empty object", "{}"},
    {"bad literal", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"passed\",\"x\":tru}"},
    {"unclosed", "{\"record\":\"krz47r-drive\",\"version\":1,\"outcome\":\"passed\""},
};

TEST(RecordParseTest, QuickPassAndLibraryGiveTheSameEntries) {
    int quick = 0;
    // Each line as it stands and with its line end behind it (as the reader gives lines).
    std::vector<std::pair<std::string, std::string>> lines;
    for (const auto& [what, line] : kLines) {
        lines.emplace_back(what, line);
        lines.emplace_back(what + ", line end", line + "\n");
    }
    for (const auto& [what, line] : lines) {
        DriveRecordEntry byLibrary, either, byQuick;
        const bool l = report::ParseDriveRecordWith(line, byLibrary, RecordParse::Library);
        const bool e = report::ParseDriveRecordWith(line, either, RecordParse::Either);
        EXPECT_EQ(l, e) << what;
        if (l && e) {
            EXPECT_EQ(describe(byLibrary), describe(either)) << what;
        }
        // Where the quick pass takes a line on its own, it takes it as the library does.
        if (report::ParseDriveRecordWith(line, byQuick, RecordParse::Quick)) {
            ++quick;
            EXPECT_TRUE(l) << what;
            EXPECT_EQ(describe(byLibrary), describe(byQuick)) << what;
        }
    }
    EXPECT_GE(quick, 12); // atpZ47's own lines go the quick way
    DriveRecordEntry e;
    ASSERT_TRUE(report::ParseDriveRecordWith(kLines[0].second, e, RecordParse::Quick));
    EXPECT_EQ(describe(e), "ST1|Mon Jun 02 08:30:00 1997|7|1|5|600000|" + std::to_string(e.facts.startMinute) +
                               "|1997-06-02T08:31:02.250|K0100042|1:500,5:60000,");
    EXPECT_GT(e.facts.startMinute, 0);
    // Escapes are the library's.
    EXPECT_FALSE(report::ParseDriveRecordWith(kLines[1].second, e, RecordParse::Quick));
    ASSERT_TRUE(report::ParseDriveRecordWith(kLines[1].second, e, RecordParse::Either));
    EXPECT_EQ(e.serial, "ABC");
    EXPECT_EQ(e.facts.unitSerial, "K\xc3\xa9\"01\\\n");
}

fs::path freshDir(const std::string& name) {
    const fs::path dir = fs::path(testing::TempDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Many batches' worth of records with bad and over-long lines among them: every way of reading
// gives the same records and problems in the same order.
TEST(RecordReaderTest, ThreadsGiveWhatOneThreadGives) {
    const fs::path dir = freshDir("report_record_threads");
    {
        std::ofstream out(dir / "Z47R.jsonl");
        for (int i = 0; i < 3000; ++i) {
            if (i % 997 == 5) out << std::string(report::RecordReader::kMaxRecordLength + 1, 'x') << "\n";
            if (i % 701 == 3) out << "\n";
            out << (i % 499 == 7 ? kLines[1 + i % 5].second : atpRecord("", "\"outcome\":\"passed\"",
                                                                        "\"counter\":" + std::to_string(i)))
                << "\n";
        }
        out << "{\"last\":\"line without a line end\"";
    }
    auto readAll = [&](int parsers) {
        report::RecordReader reader(parsers);
        EXPECT_TRUE(reader.open((dir / "Z47R.jsonl").string()));
        std::vector<std::string> seen;
        std::vector<std::pair<int64_t, std::string>> problems;
        while (const DriveRecordEntry* e = reader.next(problems))
            seen.push_back(describe(*e));
        for (const auto& [line, what] : problems)
            seen.push_back(std::to_string(line) + " " + what);
        return seen;
    };
    // The same read line by line.
    std::vector<std::string> expected, lineProblems;
    {
        std::ifstream in(dir / "Z47R.jsonl");
        std::string line;
        for (int64_t n = 1; std::getline(in, line); ++n) {
            DriveRecordEntry e;
            if (line.size() > report::RecordReader::kMaxRecordLength)
                lineProblems.push_back(std::to_string(n) + " record longer than 1048576 bytes: skipped");
            else if (line.empty())
                continue;
            else if (report::ParseDriveRecordWith(line, e, RecordParse::Library))
                expected.push_back(describe(e));
            else
                lineProblems.push_back(std::to_string(n) + " not a drive record: skipped");
        }
    }
    expected.insert(expected.end(), lineProblems.begin(), lineProblems.end());
    const std::vector<std::string> one = readAll(0);
    EXPECT_EQ(one.size(), 3000u + 4u + 1u); // the records, 4 over-long lines, the unclosed last one
    EXPECT_EQ(one.back(), "3010 not a drive record: skipped");
    EXPECT_EQ(one, expected);
    EXPECT_EQ(readAll(1), one);
    EXPECT_EQ(readAll(3), one);
    // Left before its end: the threads stop.
    report::RecordReader early(3);
    ASSERT_TRUE(early.open((dir / "Z47R.jsonl").string()));
    std::vector<std::pair<int64_t, std::string>> problems;
    EXPECT_NE(early.next(problems), nullptr);
}

// The filter and the scratch file find exactly the units a map of every unit finds, in memory
// that grows with the units tested again; without a scratch file all of them are kept in memory.
TEST(UnitHistoryTest, RetestedUnitsAsAMapOfEveryUnitFindsThem) {
    std::mt19937 rng(7);
    std::map<std::string, std::vector<report::UnitTest>> truth;
    report::UnitHistory filtered(testing::TempDir()), inMemory(freshDir("report_units").string() + "/missing");
    EXPECT_FALSE(filtered.inMemory());
    EXPECT_TRUE(inMemory.inMemory());
    for (int i = 0; i < 200000; ++i) {
        // Every 40th drive a unit tested before (now and then a third time), and serials of many lengths.
        const int unit = i % 40 == 39 ? int(rng() % uint32_t(i)) : i;
        const std::string serial = "K" + std::string(size_t(unit % 7), '0') + std::to_string(unit);
        const report::UnitTest t{i, i / 3, report::DriveFacts::Outcome(i % 5), uint8_t(i % 25)};
        truth[serial].push_back(t);
        filtered.add(serial, t);
        inMemory.add(serial, t);
    }
    std::vector<std::pair<std::string, std::vector<report::UnitTest>>> expected;
    for (const auto& [serial, tests] : truth)
        if (tests.size() > 1) expected.emplace_back(serial, tests);
    auto same = [](const auto& a, const auto& b) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i].first != b[i].first || a[i].second.size() != b[i].second.size()) return false;
            for (size_t j = 0; j < a[i].second.size(); ++j) {
                const report::UnitTest &x = a[i].second[j], &y = b[i].second[j];
                if (x.start != y.start || x.minute != y.minute || x.outcome != y.outcome || x.stopItem != y.stopItem)
                    return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(same(filtered.retested(), expected));
    EXPECT_TRUE(same(inMemory.retested(), expected));
    // Kept: the units tested again and few others.
    EXPECT_LT(filtered.kept(), expected.size() + expected.size() / 10);
}

} // namespace
