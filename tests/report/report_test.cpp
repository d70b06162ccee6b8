// The report on small logs written the way the line writes them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>
#include <string>

#include "atp/core/setup_file.h"
#include "report/columns.h"
#include "report/log_reader.h"
#include "report/report_output.h"

namespace {

using report::LogReader;
using report::LogSummary;

constexpr const char* kStart1 = "\"LINE1\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n";
constexpr const char* kStart2 = "\"LINE2\",\"KRZ47R\",'Z47R DATA StartTime:Tue Jun 03 06:00:00 1997\n";
// A 24-item header cut down to the first two groups and the eject (items 5, 8 off in this log's
// setup would look the same: only the names matter).
constexpr const char* kHeader24 =
    "\"Serial\",\"SpinUp (x1)\",\"SpinDown (x1)\",\"Full Seek CD (x1) Ave\",\"Max\","
    "\"Random Seek CD (x1) Ave\",\"Max\",\"Eject\", \n";
constexpr const char* kHeader22 =
    "\"Serial\",\"SpinUp (x1)\",\"SpinDown (x1)\",\"Full Seek CD (x1) Ave\",\"Max\",\"Eject\", \n";

atp::TestSettings limits() {
    atp::TestSettings s;
    s.SelectTest = 1;
    s.SpinUpX1 = 1700, s.SpinDownX1 = 1100, s.FullCDAveX1 = 600, s.FullCDMaxX1 = 860;
    s.RndCDAveX1 = 600, s.RndCDMaxX1 = 900, s.Eject = 3500;
    return s;
}

LogSummary read(const std::string& text, report::Setups setups = {}) {
    LogSummary summary(std::move(setups));
    LogReader(summary).readText(text, "Z47R.csv");
    summary.finish();
    return summary;
}

const report::ColumnData& column(const LogSummary& s, const std::string& name) {
    for (const auto& c : s.columns())
        if (c.name == name) return c;
    static report::ColumnData none;
    ADD_FAILURE() << "no column " << name;
    return none;
}

TEST(LogReaderTest, StartsHeadersVerdictsAndRestartedCounters) {
    std::string log = std::string(kStart1) + kHeader24 +
                      "       1,  1100,  680,  400,  540,  300,  400, 1700,\n"
                      "       2,  1120,  690, XXXXX \n" +
                      kStart2 + kHeader22 +
                      "       1,  1080,  670,  410,  550, 1750,\n"
                      "        ,  1090,  660,  405,  545, 1760,\n";
    LogSummary s = read(log);
    ASSERT_EQ(s.starts().size(), 2u);
    ASSERT_EQ(s.stations().size(), 2u);
    EXPECT_EQ(s.total().drives, 4);
    EXPECT_EQ(s.total().ok, 3);
    EXPECT_EQ(s.total().ng, 1);
    EXPECT_EQ(s.starts()[0].counts.ng, 1);
    EXPECT_EQ(s.starts()[1].station, "LINE2");
    EXPECT_EQ(s.starts()[1].startTime, "Tue Jun 03 06:00:00 1997");
    EXPECT_EQ(s.starts()[1].counts.ok, 2);
    EXPECT_TRUE(s.problems().empty());
    // Both headers' columns are one column each; "Max" is named after its "Ave".
    EXPECT_EQ(column(s, "SpinUp (x1)").all.n, 4);
    EXPECT_EQ(column(s, "Full Seek CD (x1) Max").all.n, 3);
    EXPECT_EQ(column(s, "Random Seek CD (x1) Max").all.max, 400);
    EXPECT_EQ(column(s, "Eject").all.n, 3);
    ASSERT_EQ(s.ngDrives().size(), 1u);
    EXPECT_EQ(s.ngDrives()[0].serial, "2");
    EXPECT_EQ(s.ngDrives()[0].line, 4);
    EXPECT_EQ(s.ngDrives()[1 - 1].stopFrom, 5); // broke off inside item 5's values
}

TEST(LogReaderTest, LinesCutShortAreNamedAndReadingGoesOn) {
    // A power failure in the middle of a value; the next start wrote its start line onto the cut
    // line. At the end of the file another line lost its line end.
    std::string log = std::string(kStart1) + kHeader24 + "       1,  1100,  6" + kStart2 + kHeader24 +
                      "       1,  1100,  680,  400,  540,  300,  400, 1700,\n"
                      "garbage that is no line of the log\n"
                      "       2,  1100,  680,  4x0,  540,\n"
                      "       3,  1100,  68";
    LogSummary s = read(log);
    EXPECT_EQ(s.starts().size(), 2u);
    EXPECT_EQ(s.total().drives, 3);
    EXPECT_EQ(s.total().ok, 1);
    EXPECT_EQ(s.total().cut, 2);
    EXPECT_EQ(s.total().ng, 0);
    ASSERT_EQ(s.problems().size(), 4u);
    EXPECT_EQ(s.problems()[0].line, 3); // the cut line with the start line on it
    EXPECT_EQ(s.problems()[1].line, 6);
    EXPECT_EQ(s.problems()[2].line, 7);
    EXPECT_NE(s.problems()[2].what.find("4x0"), std::string::npos);
    EXPECT_EQ(s.problems()[3].line, 8);
    // Only whole values count: 1100 of both cut lines, not the half-written 6 and 68.
    EXPECT_EQ(column(s, "SpinUp (x1)").all.n, 3);
    EXPECT_EQ(column(s, "SpinDown (x1)").all.n, 1);
    std::string text = report::TextSummary(s, {});
    EXPECT_NE(text.find("Z47R.csv:7: drive line with \"4x0\""), std::string::npos) << text;
}

TEST(LogReaderTest, TooManyValuesAndLinesBeforeAnyHeader) {
    std::string log = std::string("       9,  1100,\n") + kStart1 + kHeader22 +
                      "       1,  1100,  680,  400,  540, 1700,  690,  401,  541, 1710,\n";
    LogSummary s = read(log);
    EXPECT_EQ(s.total().drives, 2);
    ASSERT_GE(s.problems().size(), 2u);
    EXPECT_EQ(s.problems()[0].line, 1);
    EXPECT_EQ(s.problems().back().line, 4);
    EXPECT_NE(s.problems().back().what.find("9 values under 5 columns"), std::string::npos);
    EXPECT_EQ(column(s, "Eject").all.n, 0); // misplaced values are not counted under wrong names
}

// A garbled log may hold escape sequences (in a station's name, in a line that is reported as
// not read): the summary is read on a terminal, so none of them gets through.
TEST(TextSummaryTest, ControlCharactersOfTheLogDoNotReachTheTerminal) {
    std::string log = "\"ST\x1b]0;x\x07\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n" +
                      std::string(kHeader22) + "       1,  1100,  680,  400,  540, \x1b[2J\r\x7f,\n";
    const std::string text = report::TextSummary(read(log), {});
    for (char c : text)
        EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c);
    EXPECT_NE(text.find("ST?]0;x?"), std::string::npos) << text;
    EXPECT_NE(text.find("?[2J??"), std::string::npos) << text;
}

struct StopCase {
    const char* name;
    const char* line;
    bool withLimits;
    int from, to;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopItemTest : public testing::TestWithParam<StopCase> {};

TEST_P(StopItemTest, ItemTheRunStoppedAt) {
    const StopCase& c = GetParam();
    report::Setups setups;
    if (c.withLimits) setups.all = limits();
    LogSummary s = read(std::string(kStart1) + kHeader24 + c.line, std::move(setups));
    ASSERT_EQ(s.ngDrives().size(), 1u);
    EXPECT_EQ(s.ngDrives()[0].stopFrom, c.from);
    EXPECT_EQ(s.ngDrives()[0].stopTo, c.to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StopItemTest,
    testing::Values(
        StopCase{"NoValues", "       1, XXXXX \n", false, 1, 5},
        StopCase{"InsideAGroup", "       1,  1100,  680, XXXXX \n", false, 5, 5},
        StopCase{"AfterAGroupNoLimits", "       1,  1100,  680,  400,  540, XXXXX \n", false, 5, 11},
        StopCase{"AfterAGroupWithinLimits", "       1,  1100,  680,  400,  540, XXXXX \n", true, 6, 11},
        StopCase{"GroupOverItsLimit", "       1,  1100,  680,  400,  990, XXXXX \n", true, 5, 5},
        StopCase{"EjectOverItsLimit", "       1,  1100,  680,  400,  540,  300,  400, 3600, XXXXX \n", true,
                 24, 24}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatisticsTest, MomentsCpkHistogramAndBoundedRunChart) {
    report::Moments m;
    for (int v : {2, 4, 4, 4, 5, 5, 7, 9}) m.add(v);
    EXPECT_EQ(m.n, 8);
    EXPECT_DOUBLE_EQ(m.mean, 5.0);
    EXPECT_NEAR(m.sd(), std::sqrt(32.0 / 7.0), 1e-12);
    EXPECT_NEAR(*report::CpkUpper(m, 11), 6.0 / (3.0 * std::sqrt(32.0 / 7.0)), 1e-12);
    EXPECT_FALSE(report::CpkUpper(m, std::nullopt));

    report::ValueHistogram h;
    for (int v : {100, 101, 105, 109, 110, -5}) h.add(v);
    EXPECT_EQ(h.bins(100, 110, 5), (std::vector<int64_t>{2, 2, 1}));
    EXPECT_EQ(h.count(-5), 1);

    report::RunSeries run;
    int64_t sum = 0;
    for (int i = 0; i < 100000; ++i) {
        run.add(i % 1000);
        sum += i % 1000;
    }
    EXPECT_LE(run.points().size(), 2 * report::RunSeries::kPoints);
    int64_t count = 0;
    double total = 0;
    for (const auto& p : run.points()) {
        EXPECT_EQ(p.first, count); // points cover the drives in order, without gaps
        count += p.count;
        total += p.sum;
    }
    EXPECT_EQ(count, 100000);
    EXPECT_DOUBLE_EQ(total, double(sum));
}

TEST(ColumnsTest, LimitsAndItemsOfTheColumns) {
    atp::TestSettings s = limits();
    s.OneThirdCDRMaxX2 = 410;
    EXPECT_EQ(report::ColumnLimit("Full Seek CD (x1) Max", s), 860);
    EXPECT_EQ(report::ColumnLimit("1/3 Seek CD-R (x2) Max", s), 410);
    EXPECT_FALSE(report::ColumnLimit("SpinUp (x4)", s)); // not in the file: no limit
    EXPECT_FALSE(report::ColumnLimit("Serial", s));
    EXPECT_EQ(report::ColumnItem("Eject", true), 22);
    EXPECT_EQ(report::ColumnItem("Eject", false), 24);
    EXPECT_EQ(report::ColumnItem("Random Seek CD (x2) Ave", true), 0);
    EXPECT_EQ(report::ColumnItem("1/3 Seek CD-R (x1) Max", false), 20);
    EXPECT_EQ(report::ItemLabel(15, false), "Write & Verify (x1)");
    EXPECT_EQ(report::ItemLabel(24, false), "Disc Eject");
    EXPECT_EQ(report::FullColumnName("Max", "1/3 Seek CD (x4) Ave"), "1/3 Seek CD (x4) Max");
}

TEST(SetupLimitsTest, PerStationSetupDecidesListAndLimits) {
    atp::TestSettings line2;
    std::string setup = "SelectTest = 0 ;\nSpinUp(x1) = 1000 ;\nEject = 1800 ;\n";
    std::FILE* f = fmemopen(setup.data(), setup.size(), "r");
    atp::LoadSetupFile(f, line2);
    std::fclose(f);
    report::Setups setups;
    setups.byStation["LINE2"] = line2;
    std::string log = std::string(kStart2) + kHeader22 + "       1,  1100, XXXXX \n       2,  900,  680,  400,  540, 1900, XXXXX \n";
    LogSummary s = read(log, std::move(setups));
    ASSERT_EQ(s.ngDrives().size(), 2u);
    EXPECT_TRUE(s.ngDrives()[0].list22);
    EXPECT_EQ(s.ngDrives()[1].stopFrom, 22); // eject over LINE2's limit, item 22 in that list
    EXPECT_EQ(report::StopText(22, 22, true), "22.Disc Eject");
    EXPECT_EQ(column(s, "Eject").limit, 1800); // the only station's limit is the column's
}

TEST(HtmlReportTest, EveryMeasuredColumnHasItsPlotsAndTextIsEscaped) {
    report::Setups setups;
    setups.all = limits();
    std::string log = "\"<b>ST&1</b>\",\"KRZ47R\",'Z47R DATA StartTime:Mon Jun 02 08:30:00 1997\n" +
                      std::string(kHeader24) + "       1,  1100,  680,  400,  540,  300,  400, 1700,\n" +
                      "       2,  1110,  690, XXXXX \n";
    LogSummary s = read(log, std::move(setups));
    std::string html = report::HtmlReport(s);
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = html.find(what); at != std::string::npos; at = html.find(what, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("data-kind=\"histogram\""), 7u);
    EXPECT_EQ(count("data-kind=\"run\""), 7u);
    EXPECT_EQ(count("class=\"limit\""), 14u);
    EXPECT_EQ(count("data-kind=\"yield-station\""), 1u);
    EXPECT_EQ(count("<script"), 0u);
    EXPECT_EQ(count("<b>ST&1</b>"), 0u);
    EXPECT_GE(count("&lt;b&gt;ST&amp;1&lt;/b&gt;"), 2u);
    EXPECT_NE(html.find("5.Full Seek CD   (x1)"), std::string::npos);
}

// A limit at the top of the scale and a station's highest values are drawn in the plot area; the
// legend must sit clear of them, or it is struck through.
TEST(HtmlReportTest, RunChartLegendIsClearOfLimitAndData) {
    report::Setups setups;
    setups.all = limits();
    std::string log = std::string(kStart1) + kHeader24 + "       1,  1100, 1100,  400,  540,  300,  400, 1700,\n" +
                      "       2,  1700,  680,  600,  860,  600,  900, 3500,\n" + kStart2 + kHeader24 +
                      "       1,  1090, 1090,  410,  550,  310,  410, 3400,\n";
    const std::string html = report::HtmlReport(read(log, std::move(setups)));
    // The y coordinates of an element's attribute (y1=, y2=, cy=) or of a polyline's points.
    auto ys = [](const std::string& part) {
        std::vector<double> out;
        for (const char* attr : {" y1=\"", " y2=\"", " cy=\""})
            for (size_t at = part.find(attr); at != std::string::npos; at = part.find(attr, at + 1))
                out.push_back(std::stod(part.substr(at + std::strlen(attr))));
        for (size_t at = part.find("points=\""); at != std::string::npos; at = part.find("points=\"", at + 1)) {
            size_t end = part.find('"', at + 8);
            for (size_t comma = part.find(',', at); comma < end; comma = part.find(',', comma + 1))
                out.push_back(std::stod(part.substr(comma + 1)));
        }
        return out;
    };
    size_t charts = 0;
    for (size_t at = html.find("data-kind=\"run\""); at != std::string::npos;
         at = html.find("data-kind=\"run\"", at + 1)) {
        const std::string fig = html.substr(at, html.find("</figure>", at) - at);
        // The legend stands under the plot, outside its drawing: nothing drawn can run through it.
        const size_t legend = fig.find("class=\"legend\"");
        ASSERT_NE(legend, std::string::npos);
        EXPECT_GT(legend, fig.find("</svg>"));
        // Lines drawn in the plot: the series and the limit (the axes' own lines are grouped apart),
        // all inside the plot area.
        std::string drawn = fig.substr(0, fig.find("<g stroke=\"#555\""));
        for (double y : ys(drawn)) EXPECT_GE(y, 20) << fig.substr(0, 120);
        EXPECT_NE(fig.find("LINE1", legend), std::string::npos);
        ++charts;
    }
    EXPECT_EQ(charts, 7u);
}

} // namespace
