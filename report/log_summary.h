#pragma once
// What the report knows after reading the logs: drives and verdicts per station and per start of
// atpZ47, the figures of every measured column, the NG drives with the item they stopped at, and
// every line that could not be read. Memory stays bounded by the number of stations, starts,
// columns and NG drives, not by the number of drive lines.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "atp/core/test_settings.h"
#include "report/statistics.h"

namespace report {

struct Counts {
    int64_t drives = 0; // every drive line
    int64_t ok = 0;
    int64_t ng = 0;
    int64_t cut = 0; // cut short (power failure, full disk): no verdict
    // OK share of the drives with a verdict; none without any.
    std::optional<double> yield() const;
};

struct ColumnData {
    std::string name; // full name ("Full Seek CD (x1) Max")
    Moments all;
    ValueHistogram histogram;
    std::optional<int> limit; // the one limit every station is judged by, when there is one
};

struct StationData {
    std::string name;
    Counts counts;
    std::vector<Moments> columns;   // by column index
    std::vector<RunSeries> runs;    // by column index
    std::optional<atp::TestSettings> setup;
};

struct StartData {
    int file = 0;
    int64_t line = 0;
    std::string station, product, startTime;
    Counts counts;
};

// Items are numbered 1-24; a drive whose line cannot say which of several items stopped it
// carries the range (items without log values lie between the measured ones).
struct NgDrive {
    int start = 0;
    int file = 0;
    int64_t line = 0;
    std::string serial;
    int stopFrom = 0, stopTo = 0;
    bool list22 = false;
};

struct Problem {
    int file = 0;
    int64_t line = 0;
    std::string what;
};

struct Setups {
    std::optional<atp::TestSettings> all;               // --setup FILE
    std::map<std::string, atp::TestSettings> byStation; // --setup STATION=FILE
    const atp::TestSettings* forStation(const std::string& station) const;
};

class LogSummary {
  public:
    static constexpr size_t kMaxProblems = 10000;

    explicit LogSummary(Setups setups = {});

    // Reading side (the log reader).
    int addFile(std::string name);
    int column(const std::string& fullName); // index, made on first use
    int station(const std::string& name);    // index, made on first use
    int addStart(StartData start);
    void addProblem(int file, int64_t line, std::string what);
    // One drive line of `start`: values by column index, in the order of the header.
    void addDrive(int start, const std::vector<int>& columnIds, const int* values, size_t count,
                  bool ng, bool cut, NgDrive ngDrive);
    // After the last file: limits of the columns.
    void finish();

    const Setups& setups() const { return setups_; }
    const std::vector<std::string>& files() const { return files_; }
    const std::vector<ColumnData>& columns() const { return columns_; }
    const std::vector<StationData>& stations() const { return stations_; }
    const std::vector<StartData>& starts() const { return starts_; }
    const std::vector<NgDrive>& ngDrives() const { return ng_; }
    const std::vector<Problem>& problems() const { return problems_; }
    int64_t problemsNotKept() const { return problemsNotKept_; }
    const Counts& total() const { return total_; }
    // NG drives per stop (from, to), in item order.
    const std::map<std::pair<int, int>, int64_t>& stops() const { return stops_; }

  private:
    Setups setups_;
    std::vector<std::string> files_;
    std::vector<ColumnData> columns_;
    std::unordered_map<std::string, int> columnIndex_;
    std::vector<StationData> stations_;
    std::unordered_map<std::string, int> stationIndex_;
    std::vector<StartData> starts_;
    std::vector<int> startStation_;
    std::vector<NgDrive> ng_;
    std::vector<Problem> problems_;
    int64_t problemsNotKept_ = 0;
    Counts total_;
    std::map<std::pair<int, int>, int64_t> stops_;
};

} // namespace report
