// Made-up station logs in the exact form atpZ47 writes them.
#include "sample_logs.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

namespace report_samples {

namespace {

// Writes one CSV log per station, and if asked a JSONL record file beside it, from a table of
// columns with mean, spread and limit. For each drive, random draws decide whether it passes,
// fails or is cut short, and then which columns are written. Text gathers in a buffer that goes to
// the file in large pieces and once more at the end. The stations share one random generator, so
// an added or dropped draw shifts the figures that follow it.
struct Col {
    // A bare Max belongs to the Ave in the row before it, and rows of one item must stay adjacent:
    // the loops over an item compare neighbours only.
    const char* header; // as the column-name line writes it
    int item;           // item number in the 24-item list
    double mean, sd;
    // Healthy values are not checked against it. They stay below because it lies far off: SpinUp
    // (x1) at 1100 with sd 45 would need over 13 sd to reach 1700.
    int limit;
    bool random; // a random seek column: not in the 22-item list
};

// Healthy figures of the simulated KRZ47R (ms) and the example setup's limits.
constexpr Col kCols[] = {
    {"SpinUp (x1)", 5, 1100, 45, 1700, false},          {"SpinDown (x1)", 5, 680, 30, 1100, false},
    {"Full Seek CD (x1) Ave", 5, 400, 15, 600, false},   {"Max", 5, 545, 25, 860, false},
    {"SpinUp (x2)", 6, 1545, 50, 2300, false},          {"SpinDown (x2)", 6, 1010, 40, 1500, false},
    {"Full Seek CD (x2) Ave", 6, 282, 10, 430, false},   {"Max", 6, 353, 18, 570, false},
    {"SpinUp (x4)", 7, 2100, 60, 3200, false},          {"SpinDown (x4)", 7, 1500, 50, 2300, false},
    {"Full Seek CD (x4) Ave", 7, 206, 8, 320, false},    {"Max", 7, 243, 12, 400, false},
    {"1/3 Seek CD (x1) Ave", 8, 289, 12, 460, false},    {"Max", 8, 408, 20, 640, false},
    {"1/3 Seek CD (x2) Ave", 9, 202, 9, 310, false},     {"Max", 9, 253, 14, 410, false},
    {"1/3 Seek CD (x4) Ave", 10, 147, 6, 230, false},    {"Max", 10, 168, 9, 280, false},
    {"Random Seek CD (x1) Ave", 11, 285, 14, 600, true}, {"Max", 11, 388, 30, 900, true},
    {"Random Seek CD (x2) Ave", 12, 201, 12, 430, true}, {"Max", 12, 328, 25, 600, true},
    {"Random Seek CD (x4) Ave", 13, 132, 8, 320, true},  {"Max", 13, 178, 15, 410, true},
    {"Full Seek CD-R (x1) Ave", 18, 395, 15, 600, false}, {"Max", 18, 543, 25, 860, false},
    {"Full Seek CD-R (x2) Ave", 19, 282, 10, 430, false}, {"Max", 19, 358, 18, 570, false},
    {"1/3 Seek CD-R (x1) Ave", 20, 279, 12, 460, false}, {"Max", 20, 388, 20, 640, false},
    {"1/3 Seek CD-R (x2) Ave", 21, 201, 9, 310, false},  {"Max", 21, 248, 14, 410, false},
    {"Random Seek CD-R (x1) Ave", 22, 292, 14, 600, true}, {"Max", 22, 433, 30, 900, true},
    {"Random Seek CD-R (x2) Ave", 23, 182, 12, 430, true}, {"Max", 23, 278, 25, 600, true},
    {"Eject", 24, 1740, 60, 3500, false},
};

// Two starts share a date, an even day at 06:00 and the odd one after it at 14:00: day 3 gives 3 /
// 2 = 1 day after June 2, so Tue Jun 03 14:00:00.
std::string startLine(const std::string& station, int day) {
    using namespace std::chrono;
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    sys_days date = sys_days{year{1997} / June / 2} + days{day / 2};
    year_month_day ymd{date};
    weekday wd{date};
    char text[160];
    std::snprintf(text, sizeof text, "\"%s\",\"KRZ47R\",'Z47R DATA StartTime:%s %s %02u %02d:%02d:%02d %04d\n",
                  station.c_str(), kDays[wd.c_encoding()], kMonths[unsigned(ymd.month()) - 1],
                  unsigned(ymd.day()), day % 2 ? 14 : 6, 0, 0, int(ymd.year()));
    return text;
}

} // namespace

// Gives an empty list as soon as a file cannot be opened, though logs of earlier stations stay on
// disk. The result of mkdir is not looked at, since the folder may exist already.
std::vector<std::string> WriteSampleLogs(const std::string& folder, const SampleOptions& o) {
    mkdir(folder.c_str(), 0777);
    std::vector<std::string> paths;
    std::mt19937_64 rng(o.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int s = 0; s < o.stations; ++s) {
        const std::string station = "ST" + std::to_string(s + 1);
        const bool list22 = o.list22OnLastStation && o.stations > 1 && s == o.stations - 1;
        // The first stations take the remainder, so the parts add up to o.drives: 10 drives over 3
        // stations give 4, 3 and 3.
        const int64_t drives = o.drives / o.stations + (s < o.drives % o.stations ? 1 : 0);
        const double drift = s == 1 ? 0.15 : 0.0; // station 2 gets slower over the period
        std::vector<const Col*> cols;
        // The 22-item list keeps 27 of the 37 columns. The pointers stay valid because kCols is
        // static.
        for (const Col& c : kCols)
            if (!(list22 && c.random)) cols.push_back(&c);
        // Without the random seeks of items 22 and 23, eject follows item 21 directly. Other
        // columns keep their numbers in both lists.
        auto itemOf = [&](const Col* c) {
            if (!list22) return c->item;
            return c->item == 24 ? 22 : c->item; // the 22-item list ejects at item 22
        };
        std::string header = "\"Serial\",";
        for (size_t i = 0; i < cols.size(); ++i) {
            header += '"';
            header += cols[i]->header;
            header += i + 1 < cols.size() ? "\"," : "\"";
        }
        header += ", \n";

        std::string path = folder + "/" + station + ".csv";
        std::FILE* out = std::fopen(path.c_str(), "w");
        if (out == nullptr) return {};
        std::FILE* recordsOut = o.records ? std::fopen((folder + "/" + station + ".jsonl").c_str(), "w") : nullptr;
        if (o.records && recordsOut == nullptr) return {};
        std::string records;
        std::string logStart;
        std::string text;
        text.reserve(1 << 22);
        int day = 0, counter = 1, inStart = 0;
        auto newStart = [&] {
            const std::string line = startLine(station, day++);
            // Skips the 10 characters of the label and keeps the 24 of the time, so a record's
            // log_start equals the time in its start line.
            logStart = line.substr(line.find("StartTime:") + 10, 24);
            text += line;
            text += header;
            counter = 1;
            inStart = 0;
        };
        newStart();
        char field[32];
        for (int64_t d = 0; d < drives; ++d) {
            // Tested before the drive is written, so with 150 per start the drive at d = 150 opens
            // the next one. A cut resets inStart too, so its new start runs full length.
            if (inStart >= o.drivesPerStart) newStart();
            ++inStart;
            std::snprintf(field, sizeof field, "%8d, ", counter++);
            text += field;
            // Runs from 0 at the first drive to 1 at the last; a single drive would otherwise
            // divide by zero.
            double progress = drives > 1 ? double(d) / double(drives - 1) : 0;
            bool ng = unit(rng) < o.ngRate;
            // A drive is never both. The cut rate applies to the drives left after NG, about 0.97
            // * 0.002 with the defaults.
            bool cut = !ng && unit(rng) < o.cutRate;
            size_t stopAt = cols.size();
            bool overLimit = false;
            if (ng || cut) {
                stopAt = size_t(unit(rng) * double(cols.size()));
                overLimit = ng && unit(rng) < 0.5;
                // A failed item writes its values whole (then fails on its limit) or none.
                while (overLimit && stopAt > 0 && stopAt < cols.size() && itemOf(cols[stopAt]) == itemOf(cols[stopAt - 1]))
                    --stopAt;
            }
            // Columns before stopAt are written. Over a limit, the whole item is added: a draw of
            // column 2 steps back to 0, and written ends at 4, so all of item 5 is there.
            size_t written = stopAt;
            if (overLimit)
                while (written < cols.size() && itemOf(cols[written]) == itemOf(cols[stopAt])) ++written;
            for (size_t i = 0; i < written; ++i) {
                const Col& c = *cols[i];
                // Drift leaves items 5 to 7 and eject alone. At the last drive of station 2, a
                // mean of 289 becomes 332.35.
                double mean = c.mean * (1.0 + (c.item != 24 && c.item > 7 ? drift * progress : 0.0));
                int v = int(std::lround(std::max(1.0, mean + c.sd * normal(rng))));
                // Lifts each value of the failed item to at least a fifth over its limit, so eject
                // with limit 3500 shows 4200 or more.
                if (overLimit && i >= stopAt) v = std::max(v, int(c.limit * 1.2));
                std::snprintf(field, sizeof field, " %4d,", v);
                text += field;
            }
            if (cut) {
                text += "  12"; // the power failed in the middle of a value
                newStart();      // and the next start wrote its start line onto the cut line
                // Skips the record as well, so a cut drive has a log line but no JSON line. It
                // still counts among the station's drives.
                continue;
            }
            text += ng ? "XXXXX \n" : "\n";
            if (recordsOut) {
                // The serial of a unit: its own, or (every fiftieth drive) one tested before.
                const int64_t unit = d % 50 == 49 ? d - 49 : d;
                char r[512];
                // counter has already moved on, hence the minus 1. The drive at d = 49 gets unit 0
                // and so repeats the serial of the first drive.
                std::snprintf(r, sizeof r,
                              "{\"record\":\"krz47r-drive\",\"version\":1,\"station\":\"%s\",\"log_start\":\"%s\","
                              "\"counter\":%d,\"drive\":{\"unit_serial\":\"K%02d%07lld\"},\"start\":\"1997-06-02T06:%02d:00.000\","
                              "\"duration_ms\":%d,\"items\":[",
                              station.c_str(), logStart.c_str(), counter - 1, s + 1, (long long)unit, inStart % 60,
                              600000 + int(unit % 1000) * 50);
                records += r;
                // An NG record ends at the item it stopped in, and the loop below marks only that
                // one as fail; a passed drive lists its items up to eject.
                const int lastItem = ng ? itemOf(cols[std::min(stopAt, cols.size() - 1)]) : (list22 ? 22 : 24);
                for (int item = 1; item <= lastItem; ++item) {
                    std::snprintf(r, sizeof r, "%s{\"item\":%d,\"duration_ms\":%d,\"verdict\":\"%s\"}",
                                  item > 1 ? "," : "", item, 20000 + item * 100 + int(d % 97),
                                  ng && item == lastItem ? "fail" : "pass");
                    records += r;
                }
                // The temporary string behind c_str() lives until the end of this call; stored in
                // a pointer beforehand, it would dangle.
                std::snprintf(r, sizeof r, "],\"outcome\":\"%s\"%s}\n", ng ? "failed" : "passed",
                              ng ? (",\"stop_item\":" + std::to_string(lastItem)).c_str() : "");
                records += r;
                if (records.size() > (1 << 22)) {
                    std::fwrite(records.data(), 1, records.size(), recordsOut);
                    records.clear();
                }
            }
            // The margin of 512 leaves room for a plain drive line, about 240 characters with 37
            // values, within the reserved size.
            if (text.size() > (1 << 22) - 512) {
                std::fwrite(text.data(), 1, text.size(), out);
                text.clear();
            }
        }
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        if (recordsOut) {
            std::fwrite(records.data(), 1, records.size(), recordsOut);
            std::fclose(recordsOut);
        }
        // Only the CSV path is returned; a caller finds the records under the same name with
        // .jsonl.
        paths.push_back(path);
    }
    return paths;
}

} // namespace report_samples
