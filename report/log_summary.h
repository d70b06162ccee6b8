#pragma once
// What the report knows after reading the logs: drives and verdicts per station and per start of
// atpZ47, the figures of every measured column, the NG drives with the item they stopped at, and
// every line that could not be read. Memory stays bounded by the number of stations, starts,
// columns and NG drives, not by the number of drive lines.
#include <climits>
#include <cstdint>
#include <map>
#include <memory>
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
    // Known only from the drive records: neither OK nor NG.
    int64_t aborted = 0;    // the operator's ESC or a stop signal
    int64_t notTested = 0;  // the station was not set up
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
    int64_t startMinute = -1; // minutes since 1970 of startTime (local), -1 when it cannot be read
    Counts counts;
};

// What a drive's record (Z47R.jsonl beside the log) tells beyond its CSV line.
struct DriveFacts {
    enum class Outcome : uint8_t { Passed, Failed, Aborted, Signal, Station } outcome = Outcome::Passed;
    int stopItem = 0;
    int list = 0; // the item list, 22 or 24; 0 when the record does not say
    int64_t durationMs = -1;
    int64_t startMinute = -1; // of the drive's own start
    std::string start;        // as the record writes it
    std::string unitSerial;
    std::vector<std::pair<int, int>> itemMs; // item number, time of each item run (ms, at most INT32_MAX)
};

// An item of the time per item: items 11-13 and 22 of the 22-item list are others than those
// numbers of the 24-item list (list22 is set only for those).
struct ItemKey {
    int item = 0;
    bool list22 = false;
    auto operator<=>(const ItemKey&) const = default;
};

// Which drives are counted: --station, --from/--to, --last.
struct DriveFilter {
    std::vector<std::string> stations;    // empty: all
    int64_t fromMinute = INT64_MIN;       // inclusive
    int64_t toMinute = INT64_MAX;         // inclusive
    int64_t skipFirst = 0;                // of the drives the other rules let through
};

// One test of a unit, for the units tested more than once: small, since one is kept per unit.
struct UnitTest {
    int32_t start = 0;
    int32_t minute = -1; // of the drive's start, minutes since 1970 (local)
    DriveFacts::Outcome outcome = DriveFacts::Outcome::Passed;
    uint8_t stopItem = 0;
    std::string when() const; // "yyyy-mm-ddThh:mm", "?" when unknown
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

// Minutes since 1970 of a start line's time ("Mon Jun 02 06:00:00 1997") or of a date given as
// "yyyy-mm-dd[Thh:mm]" (a bare date is its first minute, or its last with endOfDay); -1 when the
// text is none.
int64_t StartLineMinute(std::string_view text);
int64_t IsoMinute(std::string_view text, bool endOfDay);

class LogSummary {
  public:
    static constexpr size_t kMaxProblems = 10000;

    explicit LogSummary(Setups setups = {}, DriveFilter filter = {});
    ~LogSummary();
    LogSummary(LogSummary&&) noexcept;
    LogSummary& operator=(LogSummary&&) noexcept;

    // Reading side (the log reader).
    int addFile(std::string name);
    // A drive record file beside a log: named in problems, not counted as a log.
    int addRecordFile(std::string name) {
        ++recordFiles_;
        return addFile(std::move(name));
    }
    int64_t logFiles() const { return int64_t(files_.size()) - recordFiles_; }
    int column(const std::string& fullName); // index, made on first use
    int station(const std::string& name);    // index, made on first use
    int addStart(StartData start);
    void addProblem(int file, int64_t line, std::string what);
    // One drive line of `start`: values by column index, in the order of the header.
    // facts: the drive's record, when there is one. Drives the filter leaves out are not counted.
    void addDrive(int start, const std::vector<int>& columnIds, const int* values, size_t count,
                  bool ng, bool cut, NgDrive ngDrive, const DriveFacts* facts = nullptr);
    // Drives counted so far (the filter's --last needs the number of a first pass).
    int64_t drivesLetThrough() const { return letThrough_; }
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
    const DriveFilter& filter() const { return filter_; }
    // From the drive records: how many drives had one, time per drive (s) and per item (ms, by
    // item number), and the units (by serial number) tested more than once with each test.
    int64_t recordsUsed() const { return recordsUsed_; }
    const Moments& driveSeconds() const { return driveSeconds_; }
    // Counts per hour (hours since 1970, local) of the drives' start: the record's, else the start
    // line's.
    const std::map<int64_t, Counts>& hourly() const { return hourly_; }
    // Both after finish().
    const std::map<ItemKey, Moments>& itemTimes() const { return itemMs_; }
    const std::vector<std::pair<std::string, std::vector<UnitTest>>>& retestedUnits() const { return retested_; }

  private:
    Setups setups_;
    DriveFilter filter_;
    int64_t passedFilter_ = 0, letThrough_ = 0;
    int64_t recordsUsed_ = 0;
    int64_t recordFiles_ = 0;
    std::unique_ptr<class RecordFigures> figures_; // made at the first record
    Moments driveSeconds_;
    std::map<ItemKey, Moments> itemMs_;
    std::map<int64_t, Counts> hourly_;
    std::vector<std::pair<std::string, std::vector<UnitTest>>> retested_;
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
