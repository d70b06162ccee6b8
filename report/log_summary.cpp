// Gathering drives, verdicts and figures as the log reader finds them.
#include "report/log_summary.h"

#include <utility>

#include "report/columns.h"

namespace report {

// Adds up drives for the whole log, the station and the start at the same time. Files, starts,
// stations and columns are known by their index, and two maps give a repeated station or column
// name the same index again. Yield leaves out drives cut short: 45 OK, 5 NG and 3 cut give 0.9,
// and without a verdict there is none. finish() belongs after the last line, since it compares the
// setups of the stations found.
std::optional<double> Counts::yield() const {
    int64_t judged = ok + ng;
    if (judged == 0) return std::nullopt;
    return double(ok) / double(judged);
}

// A station's own setup goes before the common one; null means neither exists. The pointer leads
// into this object.
const atp::TestSettings* Setups::forStation(const std::string& station) const {
    auto it = byStation.find(station);
    if (it != byStation.end()) return &it->second;
    return all ? &*all : nullptr;
}

LogSummary::LogSummary(Setups setups) : setups_(std::move(setups)) {}

int LogSummary::addFile(std::string name) {
    files_.push_back(std::move(name));
    return int(files_.size() - 1);
}

int LogSummary::column(const std::string& fullName) {
    auto [it, added] = columnIndex_.try_emplace(fullName, int(columns_.size()));
    if (added) {
        columns_.push_back({fullName, {}, {}, {}});
        // Stations already known get room for the new column, because addDrive() indexes their
        // vectors by column id without a check.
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

int LogSummary::addStart(StartData start) {
    // Kept in step with starts_, so that a start's index also finds its station.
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

void LogSummary::addDrive(int start, const std::vector<int>& columnIds, const int* values,
                          size_t count, bool ng, bool cut, NgDrive ngDrive) {
    StationData& st = stations_[size_t(startStation_[size_t(start)])];
    Counts* counts[] = {&total_, &st.counts, &starts_[size_t(start)].counts};
    for (Counts* c : counts) {
        ++c->drives;
        if (cut) ++c->cut;
        else if (ng) ++c->ng;
        else ++c->ok;
    }
    for (size_t i = 0; i < count && i < columnIds.size(); ++i) {
        size_t id = size_t(columnIds[i]);
        columns_[id].all.add(values[i]);
        columns_[id].histogram.add(values[i]);
        st.columns[id].add(values[i]);
        st.runs[id].add(values[i]);
    }
    // The same order of tests as in the counts above: a cut drive is not NG, even with a stop
    // mark.
    if (ng && !cut) {
        ++stops_[{ngDrive.stopFrom, ngDrive.stopTo}];
        ngDrive.start = start;
        ng_.push_back(std::move(ngDrive));
    }
}

void LogSummary::finish() {
    for (ColumnData& c : columns_) {
        if (setups_.all) {
            c.limit = ColumnLimit(c.name, *setups_.all);
            continue;
        }
        // Without one setup for all, a limit is shown only where every station has the same.
        std::optional<int> shared;
        bool same = !stations_.empty();
        for (const StationData& s : stations_) {
            std::optional<int> l = s.setup ? ColumnLimit(c.name, *s.setup) : std::nullopt;
            // The first station sets the value to compare with. A station without a limit differs
            // from one with a limit of 20, so then none is shown.
            if (&s == &stations_.front()) shared = l;
            else if (l != shared) same = false;
        }
        c.limit = same ? shared : std::nullopt;
    }
}

} // namespace report
