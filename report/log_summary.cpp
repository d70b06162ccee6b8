// Gathering drives, verdicts and figures as the log reader finds them.
#include "report/log_summary.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/clock/civil_time.h"
#include "report/columns.h"
#include "report/record_figures.h"

namespace report {

// Cut, aborted and untested drives stay out of the sum: 8 OK, 2 NG and 1 cut make 11 drives but a
// yield of 8 / 10 = 0.8.
std::optional<double> Counts::yield() const {
    int64_t judged = ok + ng;
    if (judged == 0) return std::nullopt;
    return double(ok) / double(judged);
}

// A setup given for the station itself goes before the one for all. The pointer leads into this
// object, so it holds only while the Setups stays unchanged; null means no limits are known for
// the station.
const atp::TestSettings* Setups::forStation(const std::string& station) const {
    auto it = byStation.find(station);
    if (it != byStation.end()) return &it->second;
    return all ? &*all : nullptr;
}

LogSummary::LogSummary(Setups setups, DriveFilter filter) : setups_(std::move(setups)), filter_(std::move(filter)) {}

// Defined here and not in the header, where RecordFigures is only declared: the unique_ptr needs
// the full type to delete it.
LogSummary::~LogSummary() = default;
LogSummary::LogSummary(LogSummary&&) noexcept = default;
LogSummary& LogSummary::operator=(LogSummary&&) noexcept = default;

int LogSummary::addFile(std::string name) {
    files_.push_back(std::move(name));
    return int(files_.size() - 1);
}

// Columns and stations both turn up while reading, in any order. A new column widens both vectors
// of every station, and a new station starts at the present width, so addDrive can index a station
// by any column number without a check.
int LogSummary::column(const std::string& fullName) {
    auto [it, added] = columnIndex_.try_emplace(fullName, int(columns_.size()));
    if (added) {
        columns_.push_back({fullName, {}, {}, {}});
        for (StationData& s : stations_) {
            s.columns.resize(columns_.size());
            s.runs.resize(columns_.size());
        }
    }
    return it->second;
}

int LogSummary::station(const std::string& name) {
    auto [it, added] = stationIndex_.try_emplace(name, int(stations_.size()));
    if (added) {
        StationData s;
        s.name = name;
        s.columns.resize(columns_.size());
        s.runs.resize(columns_.size());
        if (const atp::TestSettings* setup = setups_.forStation(name)) s.setup = *setup;
        stations_.push_back(std::move(s));
    }
    return it->second;
}

// Reads by fixed positions and leaves the seconds out. For "Mon Jun 02 06:00:00 1997", "Jun" is
// found at 15, so the month is 15 / 3 + 1 = 6, and 6 * 60 minutes are added to the day's.
int64_t StartLineMinute(std::string_view text) {
    static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // "Www Mmm dd hh:mm:ss yyyy"
    if (text.size() < 24 || text[3] != ' ' || text[7] != ' ' || text[10] != ' ' || text[13] != ':') return -1;
    const size_t m = kMonths.find(text.substr(4, 3));
    // A match can also lie across two names, as "anF" does at 1; only a multiple of 3 is the start
    // of a month.
    if (m == std::string_view::npos || m % 3 != 0) return -1;
    auto number = [&](size_t at, size_t n) {
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const int day = number(8, 2), hour = number(11, 2), minute = number(14, 2), year = number(20, 4);
    if (day < 1 || hour < 0 || minute < 0 || year < 0) return -1;
    return platform::daysFromCivil(year, int(m / 3) + 1, day) * 1440 + hour * 60 + minute;
}

int64_t IsoMinute(std::string_view text, bool endOfDay) {
    // "yyyy-mm-dd", then optionally "Thh:mm" (or a blank), seconds and more ignored
    auto number = [&](size_t at, size_t n) {
        if (text.size() < at + n) return -1;
        int v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return -1;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    const int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    // The numbers are tested first: day is positive only when the text has at least 10 characters,
    // so text[4] and text[7] exist by the time they are read.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || text[4] != '-' || text[7] != '-') return -1;
    const int64_t days = platform::daysFromCivil(year, month, day) * 1440;
    // endOfDay matters only for a bare date: 1439 is 23 * 60 + 59, the minute 23:59. A date with a
    // time is taken as given.
    if (text.size() == 10) return days + (endOfDay ? 1439 : 0);
    const int hour = number(11, 2), minute = number(14, 2);
    // The text is longer than 10 here, and a minute that could be read means at least 16
    // characters, so text[13] is there.
    if ((text[10] != 'T' && text[10] != ' ') || hour < 0 || hour > 23 || minute < 0 || minute > 59 || text[13] != ':')
        return -1;
    return days + hour * 60 + minute;
}

// A startMinute already set by the caller is kept. startStation_ grows in step with starts_, so
// one index serves both, and the station is looked up before start is moved away.
int LogSummary::addStart(StartData start) {
    if (start.startMinute < 0) start.startMinute = StartLineMinute(start.startTime);
    startStation_.push_back(station(start.station));
    starts_.push_back(std::move(start));
    return int(starts_.size() - 1);
}

void LogSummary::addProblem(int file, int64_t line, std::string what) {
    if (problems_.size() >= kMaxProblems) {
        ++problemsNotKept_;
        return;
    }
    problems_.push_back({file, line, std::move(what)});
}

// The filter comes first, then the record's verdict, the counts, the column figures and last the
// list of NG drives. start must come from addStart and columnIds from column(), as they are used
// as indexes unchecked.
void LogSummary::addDrive(int start, const std::vector<int>& columnIds, const int* values,
                          size_t count, bool ng, bool cut, NgDrive ngDrive, const DriveFacts* facts) {
    StationData& st = stations_[size_t(startStation_[size_t(start)])];
    const StartData& startData = starts_[size_t(start)];
    if (!filter_.stations.empty() &&
        std::find(filter_.stations.begin(), filter_.stations.end(), st.name) == filter_.stations.end())
        return;
    // The drive's own start time is better than that of the program start, which many drives
    // share. Once either bound is set, a drive whose time is unknown (-1) is left out.
    const int64_t minute = facts && facts->startMinute >= 0 ? facts->startMinute : startData.startMinute;
    if ((filter_.fromMinute != INT64_MIN || filter_.toMinute != INT64_MAX) &&
        (minute < 0 || minute < filter_.fromMinute || minute > filter_.toMinute))
        return;
    // Only drives that met the station and date rules advance this count. With skipFirst 400, the
    // first 400 of them return here and the next is the first one counted.
    if (passedFilter_++ < filter_.skipFirst) return;
    ++letThrough_;
    using O = DriveFacts::Outcome;
    // The record knows how the run ended: an abort or a station fault is no NG, and the item it
    // stopped at is exact.
    bool aborted = false, notTested = false;
    // A line cut short stays cut even when its record tells the outcome, and its record is then
    // not used at all.
    if (facts && !cut) {
        ++recordsUsed_;
        aborted = facts->outcome == O::Aborted || facts->outcome == O::Signal;
        notTested = facts->outcome == O::Station;
        ng = facts->outcome == O::Failed;
        // A record without a stop item leaves the range worked out from the CSV line.
        if (ng && facts->stopItem > 0) ngDrive.stopFrom = ngDrive.stopTo = facts->stopItem;
        if (!figures_) figures_ = std::make_unique<RecordFigures>();
        const UnitTest test{int32_t(start), int32_t(std::clamp<int64_t>(minute, -1, INT32_MAX)), facts->outcome,
                            uint8_t(std::clamp(facts->stopItem, 0, 255))};
        // The record names its item list; a record that does not is of the list of the log's
        // column-name line.
        const bool list22 = facts->list != 0 ? facts->list == 22 : ngDrive.list22;
        figures_->add(*facts, list22, facts->unitSerial.empty() ? nullptr : &test);
    }
    // Takes the count of a drive without a known time, so that the loop below needs no special
    // case.
    Counts none;
    Counts* counts[] = {&total_, &st.counts, &starts_[size_t(start)].counts,
                        minute >= 0 ? &hourly_[minute / 60] : &none};
    // Each drive adds to exactly one of the five outcomes, so together they equal drives. Cut is
    // asked first, so it wins over an NG passed in by the caller.
    for (Counts* c : counts) {
        ++c->drives;
        if (cut) ++c->cut;
        else if (aborted) ++c->aborted;
        else if (notTested) ++c->notTested;
        else if (ng) ++c->ng;
        else ++c->ok;
    }
    // Values count whatever the verdict, those of cut or aborted drives too. A short line gives
    // only its first columns.
    for (size_t i = 0; i < count && i < columnIds.size(); ++i) {
        size_t id = size_t(columnIds[i]);
        columns_[id].all.add(values[i]);
        columns_[id].histogram.add(values[i]);
        st.columns[id].add(values[i]);
        st.runs[id].add(values[i]);
    }
    if (ng && !cut && !aborted && !notTested) {
        // The pair is the key, so a drive that stopped somewhere in 11 to 13 is counted apart from
        // one that stopped exactly at 12.
        ++stops_[{ngDrive.stopFrom, ngDrive.stopTo}];
        ngDrive.start = start;
        ng_.push_back(std::move(ngDrive));
    }
}

std::string UnitTest::when() const {
    if (minute < 0) return "?";
    // Widened before multiplying, as a time in microseconds does not fit 32 bits.
    const platform::LocalDateTime t = platform::localDateTimeAt(int64_t(minute) * 60 * platform::kUsPerSecond);
    char text[24];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
    return text;
}

// The record figures must be finished before their results are moved out; then they are dropped,
// and a second call leaves the results as they are. Without any record these results stay empty.
void LogSummary::finish() {
    if (figures_) {
        figures_->finish();
        driveSeconds_ = figures_->driveSeconds;
        itemMs_ = std::move(figures_->itemTimes);
        retested_ = std::move(figures_->retested);
        figures_.reset();
    }
    for (ColumnData& c : columns_) {
        if (setups_.all) {
            c.limit = ColumnLimit(c.name, *setups_.all);
            continue;
        }
        // Without one setup for all, a limit is shown only where every station has the same.
        std::optional<int> shared;
        bool same = !stations_.empty();
        for (const StationData& s : stations_) {
            // A station without a setup has no limit, which also breaks the agreement: limits of
            // 12, 12 and none give no shared limit.
            std::optional<int> l = s.setup ? ColumnLimit(c.name, *s.setup) : std::nullopt;
            if (&s == &stations_.front()) shared = l;
            else if (l != shared) same = false;
        }
        c.limit = same ? shared : std::nullopt;
    }
}

} // namespace report
