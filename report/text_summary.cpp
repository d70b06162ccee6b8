// The plain text summary.
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "report/columns.h"
#include "report/report_output.h"
#include "report/text_format.h"

namespace report {

namespace {

std::string where(const LogSummary& s, int file, int64_t line) {
    if (line == 0) return s.files()[size_t(file)];
    return s.files()[size_t(file)] + ":" + std::to_string(line);
}

// The final "?" answers for a value outside the enum, which the switch lets through.
const char* outcomeText(DriveFacts::Outcome o) {
    switch (o) {
    case DriveFacts::Outcome::Passed:
        return "passed";
    case DriveFacts::Outcome::Failed:
        return "failed";
    case DriveFacts::Outcome::Aborted:
        return "aborted";
    case DriveFacts::Outcome::Signal:
        return "stopped by a signal";
    case DriveFacts::Outcome::Station:
        return "not tested (station)";
    }
    return "?";
}

void textFromRecords(std::string& out, const LogSummary& s, const TextOptions& options) {
    Append(out, "\nFrom the drive records (%" PRId64 " drives)\n", s.recordsUsed());
    bool any = false;
    // The station table, heading included, appears only if some station has an aborted or untested
    // drive, and then lists just those stations.
    for (const StationData& st : s.stations())
        any = any || st.counts.aborted > 0 || st.counts.notTested > 0;
    if (any) Append(out, "  %-20s %8s %12s\n", "station", "aborted", "not tested");
    for (const StationData& st : s.stations())
        if (st.counts.aborted > 0 || st.counts.notTested > 0)
            Append(out, "  %-20s %8" PRId64 " %12" PRId64 "\n", st.name.c_str(), st.counts.aborted, st.counts.notTested);
    const Moments& d = s.driveSeconds();
    // Without a value min and max would print as the extremes of int.
    if (d.n > 0)
        Append(out, "  time per drive: mean %.1f s, min %d s, max %d s (%" PRId64 " drives)\n", d.mean, d.min, d.max, d.n);
    Append(out, "\n  Time per item (ms)\n  %-28s %8s %9s %8s %8s\n", "item", "runs", "mean", "min", "max");
    for (const auto& [key, m] : s.itemTimes())
        Append(out, "  %-28s %8" PRId64 " %9.1f %8d %8d\n",
               (std::to_string(key.item) + "." + ItemLabel(key.item, key.list22)).c_str(), m.n, m.mean, m.min, m.max);
    const auto units = s.retestedUnits();
    Append(out, "\n  Units tested more than once (by unit serial number): %zu\n", units.size());
    int64_t listed = 0;
    for (const auto& [serial, tests] : units) {
        // Checked before a unit is printed, so listed is the number already out: with a limit of
        // 50 and 60 units, 50 are printed and the line says 10 more. A negative limit never stops
        // the loop, and 0 lists none.
        if (options.unitsListed >= 0 && listed >= options.unitsListed) {
            Append(out, "  ... and %zu more (--all lists every one)\n", units.size() - size_t(listed));
            break;
        }
        Append(out, "  %s: %zu tests\n", serial.c_str(), tests.size());
        for (const UnitTest& t : tests) {
            const StartData& st = s.starts()[size_t(t.start)];
            // Item 0 means no stop item, so nothing is added after the outcome.
            std::string stop = t.stopItem > 0 ? " at item " + std::to_string(t.stopItem) : "";
            Append(out, "    %-20s %-16s %s%s\n", st.station.c_str(), t.when().c_str(), outcomeText(t.outcome), stop.c_str());
        }
        ++listed;
    }
}

// The aborted and not tested counts are named only when drive records were used; otherwise the
// line leaves them out instead of showing zeros.
void textTotals(std::string& out, const LogSummary& s) {
    const Counts& t = s.total();
    Append(out, "z47report: %zu file(s), %zu station(s), %zu start(s) of atpZ47\n", size_t(s.logFiles()),
        s.stations().size(), s.starts().size());
    if (s.recordsUsed() > 0)
        Append(out, "Drives %" PRId64 ": OK %" PRId64 ", NG %" PRId64 ", aborted %" PRId64 ", not tested (station) %" PRId64
                    ", cut short %" PRId64 "; yield %s\n\n",
            t.drives, t.ok, t.ng, t.aborted, t.notTested, t.cut, YieldText(t).c_str());
    else
        Append(out, "Drives %" PRId64 ": OK %" PRId64 ", NG %" PRId64 ", cut short %" PRId64 "; yield %s\n\n",
            t.drives, t.ok, t.ng, t.cut, YieldText(t).c_str());
}

void textStations(std::string& out, const LogSummary& s) {
    // The widths here must match those of the rows below. They are minimums: a station name over
    // 20 characters is printed whole and pushes its row to the right.
    Append(out, "Yield per station\n  %-20s %8s %8s %8s %6s %8s\n", "station", "drives", "OK", "NG", "cut",
        "yield");
    for (const StationData& st : s.stations())
        Append(out, "  %-20s %8" PRId64 " %8" PRId64 " %8" PRId64 " %6" PRId64 " %8s\n", st.name.c_str(),
            st.counts.drives, st.counts.ok, st.counts.ng, st.counts.cut, YieldText(st.counts).c_str());
}

void textStarts(std::string& out, const LogSummary& s, const TextOptions& options) {
    if (!options.starts) return;
    // INT64_MIN and INT64_MAX are the open ends of the time range, so a bound counts as a filter
    // only when it differs from them.
    const bool filtered = !s.filter().stations.empty() || s.filter().fromMinute != INT64_MIN ||
                          s.filter().toMinute != INT64_MAX || s.filter().skipFirst > 0;
    Append(out, "\nYield per start of atpZ47\n  %-20s %-24s %-28s %7s %7s %6s %5s %8s\n", "station", "started",
        "where", "drives", "OK", "NG", "cut", "yield");
    // A filter can leave a start with no drives, and such a start is then hidden. Without a filter
    // it stays in the table with zeros, which shows that the program was started and tested
    // nothing.
    for (const StartData& st : s.starts())
        if (!filtered || st.counts.drives > 0)
        Append(out, "  %-20s %-24s %-28s %7" PRId64 " %7" PRId64 " %6" PRId64 " %5" PRId64 " %8s\n",
            st.station.c_str(), st.startTime.c_str(), where(s, st.file, st.line).c_str(), st.counts.drives,
            st.counts.ok, st.counts.ng, st.counts.cut, YieldText(st.counts).c_str());
}

void textStops(std::string& out, const LogSummary& s) {
    Append(out, "\nNG drives by the item they stopped at\n");
    if (s.stops().empty()) Append(out, "  none\n");
    bool anyList22 = false;
    for (const NgDrive& d : s.ngDrives()) anyList22 = anyList22 || d.list22;
    for (const auto& [stop, count] : s.stops()) {
        // Labels differ between the lists only for items 11-13 and 22-24; name the 24-item one
        // unless only 22-item logs were read.
        bool list22 = anyList22;
        // The first NG drive with exactly this range decides which list names the stop; anyList22
        // is left only when none matches. If drives of both lists stopped at the same number they
        // share one row, under the label of that first drive. The search runs through the NG
        // drives once per stop.
        for (const NgDrive& d : s.ngDrives())
            if (d.stopFrom == stop.first && d.stopTo == stop.second) {
                list22 = d.list22;
                break;
            }
        Append(out, "  %-40s %8" PRId64 "\n", StopText(stop.first, stop.second, list22).c_str(), count);
    }
}

void textColumns(std::string& out, const LogSummary& s) {
    Append(out, "\nMeasured columns (ms)\n  %-26s %8s %6s %8s %6s %7s %6s %7s %6s\n", "column", "n", "min", "mean",
        "max", "sd", "limit", "margin", "Cpk");
    for (const ColumnData& c : s.columns()) {
        const Moments& m = c.all;
        // The column keeps its row so that the reader sees it was not measured; the other cells
        // stay blank, since min and max hold no real value yet.
        if (m.n == 0) {
            Append(out, "  %-26s %8d\n", c.name.c_str(), 0);
            continue;
        }
        std::string limit = c.limit ? std::to_string(*c.limit) : "-";
        // Distance from the worst value to the limit: a limit of 200 and a maximum of 185 give 15.
        // It turns negative once a value has gone over the limit.
        std::string margin = c.limit ? std::to_string(*c.limit - m.max) : "-";
        auto cpk = CpkUpper(m, c.limit);
        // The dash stays when CpkUpper gives nothing: no limit, fewer than two values, or no
        // spread. With limit 200, mean 140 and sd 10 it is 60 / 30, printed as 2.00.
        char cpkText[16] = "-";
        if (cpk) std::snprintf(cpkText, sizeof cpkText, "%.2f", *cpk);
        Append(out, "  %-26s %8" PRId64 " %6d %8.1f %6d %7.1f %6s %7s %6s\n", c.name.c_str(), m.n, m.min, m.mean,
            m.max, m.sd(), limit.c_str(), margin.c_str(), cpkText);
    }
}

void textNgDrives(std::string& out, const LogSummary& s, const TextOptions& options) {
    Append(out, "\nNG drives\n");
    int64_t listed = 0;
    for (const NgDrive& d : s.ngDrives()) {
        // A negative ngListed lists all the drives; 0 prints none and leaves the count to the
        // closing line.
        if (options.ngListed >= 0 && listed >= options.ngListed) break;
        const StartData& st = s.starts()[size_t(d.start)];
        // A drive without a serial still gets its row, and the (blank) mark keeps the columns
        // readable.
        Append(out, "  %-20s %-10s %-28s %s\n", st.station.c_str(), d.serial.empty() ? "(blank)" : d.serial.c_str(),
            where(s, d.file, d.line).c_str(), StopText(d.stopFrom, d.stopTo, d.list22).c_str());
        ++listed;
    }
    // An empty list and a shortened one need different endings: with 120 drives and a limit of 50
    // the last line says 70 more.
    if (s.ngDrives().empty()) Append(out, "  none\n");
    else if (int64_t(s.ngDrives().size()) > listed)
        Append(out, "  ... and %" PRId64 " more (--all lists every one)\n", int64_t(s.ngDrives().size()) - listed);
}

void textProblems(std::string& out, const LogSummary& s, const TextOptions& options) {
    // Without a kept problem the whole section is missing, heading included, unlike the NG drives,
    // which print "none".
    if (s.problems().empty()) return;
    Append(out, "\nLines not read in full\n");
    int64_t shown = 0;
    for (const Problem& p : s.problems()) {
        if (options.problemsListed >= 0 && shown >= options.problemsListed) break;
        Append(out, "  %s: %s\n", where(s, p.file, p.line).c_str(), p.what.c_str());
        ++shown;
    }
    // Adds the problems kept but not shown to those that were counted and not kept: 200 kept, 50
    // shown and 30 not kept make 180 more.
    int64_t more = int64_t(s.problems().size()) - shown + s.problemsNotKept();
    if (more > 0) Append(out, "  ... and %" PRId64 " more (--all lists every one)\n", more);
}

// Names and garbled lines come from the logs as they stand: no control character of theirs
// (an escape sequence, a carriage return) reaches the terminal.
void maskControls(std::string& out) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, fall
    // below 0x20, and turn each UTF-8 letter into question marks. Newlines stay because the layout
    // is made of them, while a tab becomes "?".
    for (char& c : out)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) c = '?';
}

} // namespace

// Shared by the text, JSON and CSV summaries, so a change here shows in all three. A bound of 0 or
// less gives "?". Equal bounds give the number and its label; a range such as 6 and 10 gives "one
// of items 6-10", where list22 plays no part.
std::string StopText(int from, int to, bool list22) {
    if (from <= 0 || to <= 0) return "?";
    if (from == to) return std::to_string(from) + "." + ItemLabel(from, list22);
    return "one of items " + std::to_string(from) + "-" + std::to_string(to);
}

std::string TextSummary(const LogSummary& s, const TextOptions& options) {
    std::string out;
    textTotals(out, s);
    textStations(out, s);
    textStarts(out, s, options);
    textStops(out, s);
    textColumns(out, s);
    textNgDrives(out, s, options);
    // The section goes by the same test as the long form of the totals line, so both appear
    // together.
    if (s.recordsUsed() > 0) textFromRecords(out, s, options);
    textProblems(out, s, options);
    // Must stay the last step: it works on the finished text, so one pass covers names, serials
    // and problem lines from all the sections, and text appended after it would go out unmasked.
    maskControls(out);
    return out;
}

} // namespace report
