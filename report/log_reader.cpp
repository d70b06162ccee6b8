// The Z47R.csv reader: one pass, line by line, in large reads.
#include "report/log_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "atp/core/drive_record.h"
#include "report/columns.h"
#include "report/record_reader.h"

namespace report {

namespace {

// Turns a log, read from a file, standard input or a string, into starts, drives and problems
// added to summary_. readFile and readText cut the input into lines, and line() sends each one to
// startLine, headerLine or driveLine by its first characters. Order matters: a start line sets the
// station and clears the columns, the column-name line behind it gives the values their meaning,
// and drive lines are read against both. FileState carries this context from line to line. Drive
// records kept beside a log file are walked in step with its drive lines.
constexpr std::string_view kStartTag = ",'Z47R DATA StartTime:";
constexpr std::string_view kHeaderStart = "\"Serial\"";
constexpr std::string_view kNgMark = "XXXXX";

// Strips '\r' at the back only, where a CR LF line end leaves it. The result is a view into the
// caller's text, so it must not outlive that text.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A whole decimal integer (sign allowed), as " %4d" writes it.
bool parseInt(std::string_view s, int& value) {
    if (s.empty()) return false;
    bool negative = s.front() == '-';
    if (negative || s.front() == '+') s.remove_prefix(1);
    // At most six digits after the sign, so v stays within 999999 and cannot overflow an int; a
    // lone sign is refused too.
    if (s.empty() || s.size() > 6) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    // Written only on success; a failed parse leaves the caller's value as it was.
    value = negative ? -v : v;
    return true;
}

// Serials are typed from the codes 30h-7Ah, or written by the counter.
bool plausibleSerial(std::string_view s) {
    for (char c : s)
        if (c < 0x30 || c > 0x7A) return false;
    return true;
}

// Takes a double-quoted field off the front of s.
bool takeQuoted(std::string_view& s, std::string& out) {
    if (s.empty() || s.front() != '"') return false;
    size_t end = s.find('"', 1);
    if (end == std::string_view::npos) return false;
    out.assign(s.substr(1, end - 1));
    s.remove_prefix(end + 1);
    return true;
}

} // namespace

// Built anew for each input, so no start, column list or pending record carries over from one log
// to the next.
struct LogReader::FileState {
    int file = 0;
    int64_t lineNo = 0;
    int start = -1;
    bool headerSeen = false;
    bool list22 = false;
    // columnIds, columnItems and columnLimits run in parallel, one entry per value column without
    // the serial; they must be cleared and filled together.
    std::vector<int> columnIds;
    std::vector<int> columnItems; // item number per column, 0 when unknown
    std::vector<std::optional<int>> columnLimits;
    // Values of the current drive line, in column order; kept here so that the storage is reused
    // from line to line.
    std::vector<int> values;
    // The drive records beside the log, read along with its drive lines.
    RecordReader* records = nullptr;
    int recordFile = -1;
    const DriveRecordEntry* pending = nullptr; // the reader's, up to its next record
    bool havePending = false;
    int64_t recordsMatched = 0;
};

bool LogReader::readFile(const std::string& path) {
    const bool standardInput = path == "-";
    // Added before the open, so that even a file that cannot be opened has an entry its problem
    // can point to.
    int file = summary_.addFile(standardInput ? "(standard input)" : path);
    // Opened without waiting (a pipe with no writer would hold the open); only a regular file is a
    // log: a device such as /dev/zero never ends.
    const int fd = standardInput ? ::dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        summary_.addProblem(file, 0, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    struct stat st {};
    // Standard input is exempt, since it may well be a pipe or a terminal. If fstat fails, st is
    // still all zero and the message falls to "not a regular file".
    if (!standardInput && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        summary_.addProblem(file, 0, S_ISDIR(st.st_mode) ? "cannot open: a folder" : "cannot open: not a regular file");
        return false;
    }
    FileState f;
    f.file = file;
    RecordReader records;
    if (!standardInput && records.open(atp::RecordPathFor(path))) {
        f.records = &records;
        f.recordFile = summary_.addRecordFile(atp::RecordPathFor(path));
    }
    constexpr size_t kChunk = 1 << 20;
    std::vector<char> buffer(kChunk);
    std::string carry;    // a line that runs over the end of a chunk, at most kMaxLineLength
    bool skipping = false; // in a line too long to be one atpZ47 writes: dropped up to its end
    bool ok = true;
    auto tooLong = [&] {
        // Counted here because line(), which counts the others, never sees this one; the rest of
        // it is then dropped without counting again.
        ++f.lineNo;
        summary_.addProblem(file, f.lineNo,
                            "line longer than " + std::to_string(kMaxLineLength) + " characters: garbled, skipped");
        carry.clear();
        skipping = true;
    };
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), kChunk);
        // A signal broke off the read before any data came; nothing is lost by asking again.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got < 0) {
                // lineNo is the last line finished, so the error belongs to the one after it.
                summary_.addProblem(file, f.lineNo + 1, std::string("read error: ") + std::strerror(errno));
                ok = false;
            }
            break;
        }
        std::string_view chunk(buffer.data(), size_t(got));
        while (!chunk.empty()) {
            size_t nl = chunk.find('\n');
            if (skipping) {
                if (nl == std::string_view::npos) break;
                skipping = false;
                chunk.remove_prefix(nl + 1);
                continue;
            }
            if (nl == std::string_view::npos) {
                if (carry.size() + chunk.size() > kMaxLineLength) {
                    tooLong();
                    break;
                }
                carry.append(chunk);
                break;
            }
            if (carry.size() + nl > kMaxLineLength) {
                tooLong();
                // The end of the long line is already in this chunk and is removed below. Left on,
                // skipping would swallow the next, good line as well.
                skipping = false;
            } else if (carry.empty()) {
                line(f, chunk.substr(0, nl), true);
            } else {
                carry.append(chunk.substr(0, nl));
                line(f, carry, true);
                carry.clear();
            }
            chunk.remove_prefix(nl + 1);
        }
    }
    ::close(fd);
    // Text behind the last newline goes in as a line without an end, so a drive line there counts
    // as cut short. After a read error the part read so far is handled the same way. An overlong
    // last line has emptied carry and is not passed on.
    if (!carry.empty()) line(f, carry, false);
    if (f.records) {
        // Records no drive line took: named once, with how many.
        int64_t left = f.havePending ? 1 : 0;
        std::vector<std::pair<int64_t, std::string>> problems;
        // Runs the reader to its end. Each call may invalidate pending, which is why that record
        // is counted first and not looked at again.
        while (f.records->next(problems))
            ++left;
        for (const auto& [lineNo, what] : problems)
            summary_.addProblem(f.recordFile, lineNo, what);
        if (left > 0)
            summary_.addProblem(f.recordFile, 0,
                                std::to_string(left) + " drive record(s) that match no drive line of the log: not used");
    }
    return ok;
}

// Same line handling as readFile, but with no drive records and no limit on line length. Text
// behind the last newline is again taken as cut short.
void LogReader::readText(std::string_view text, const std::string& name) {
    FileState f;
    f.file = summary_.addFile(name);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            line(f, text, false);
            break;
        }
        line(f, text.substr(0, nl), true);
        text.remove_prefix(nl + 1);
    }
}

void LogReader::line(FileState& f, std::string_view text, bool hasLineEnd) {
    // Counted before anything is dropped, so blank lines keep the numbers in step with the file.
    ++f.lineNo;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (trim(text).empty()) return;
    // Must come before the test for a plain quote, since a column-name line begins with one too.
    if (text.starts_with(kHeaderStart)) return headerLine(f, text);
    if (text.front() == '"') return startLine(f, text);
    // A drive line cut short by a power failure carries the next start line behind it.
    size_t quote = text.find('"');
    if (quote != std::string_view::npos) {
        // In AB12, 10, 2"ST1",... the drive part is AB12, 10, 2. It is passed as having no line
        // end, so the half-written 2 is not taken for a value.
        driveLine(f, text.substr(0, quote), false);
        return startLine(f, text.substr(quote));
    }
    driveLine(f, text, hasLineEnd);
}

void LogReader::startLine(FileState& f, std::string_view text) {
    StartData s;
    s.file = f.file;
    s.line = f.lineNo;
    std::string_view rest = text;
    // The comma is stepped over inside the condition, only after rest is known to start with it. A
    // line that fails here leaves the earlier start and its columns in force.
    if (!takeQuoted(rest, s.station) || rest.empty() || rest.front() != ',' ||
        (rest.remove_prefix(1), !takeQuoted(rest, s.product)) || !rest.starts_with(kStartTag)) {
        summary_.addProblem(f.file, f.lineNo, "not a start line, a column-name line or a drive line");
        return;
    }
    s.startTime = std::string(trim(rest.substr(kStartTag.size())));
    f.start = summary_.addStart(std::move(s));
    // Columns belong to one start: until a new column-name line comes, drives are counted without
    // their values.
    f.headerSeen = false;
    f.columnIds.clear();
    f.columnItems.clear();
    f.columnLimits.clear();
}

int LogReader::implicitStart(FileState& f) {
    if (f.start < 0) {
        summary_.addProblem(f.file, f.lineNo, "no start line before this line: counted under station \"?\"");
        StartData s;
        s.file = f.file;
        s.line = f.lineNo;
        s.station = "?";
        f.start = summary_.addStart(std::move(s));
    }
    return f.start;
}

void LogReader::headerLine(FileState& f, std::string_view text) {
    int start = implicitStart(f);
    std::string_view rest = text;
    std::string name, previous;
    std::vector<std::string> names;
    std::string serial;
    // Drops the "Serial" name: the serial is split off each drive line separately and has no entry
    // among the columns.
    takeQuoted(rest, serial);
    for (;;) {
        while (!rest.empty() && (rest.front() == ',' || rest.front() == ' ')) rest.remove_prefix(1);
        if (rest.empty()) break;
        if (!takeQuoted(rest, name)) {
            summary_.addProblem(f.file, f.lineNo, "column-name line with a name not in double quotes");
            break;
        }
        // The full name of the column before is passed along, so a name can be completed from its
        // left neighbour; the order of the names matters.
        previous = FullColumnName(name, previous);
        names.push_back(previous);
    }
    // The 22-item list has no random seeks; its eject is item 22.
    f.list22 = true;
    for (const std::string& n : names)
        if (n.starts_with("Random")) f.list22 = false;
    const std::string& station = summary_.starts()[size_t(start)].station;
    const atp::TestSettings* setup = summary_.setups().forStation(station);
    // The station's setup, when there is one, overrides the guess from the names.
    if (setup) f.list22 = setup->SelectTest == 0;
    f.columnIds.clear();
    f.columnItems.clear();
    f.columnLimits.clear();
    for (const std::string& n : names) {
        f.columnIds.push_back(summary_.column(n));
        f.columnItems.push_back(ColumnItem(n, f.list22));
        f.columnLimits.push_back(setup ? ColumnLimit(n, *setup) : std::nullopt);
    }
    f.headerSeen = true;
}

void LogReader::driveLine(FileState& f, std::string_view text, bool hasLineEnd) {
    size_t comma = text.find(',');
    std::string_view serial = trim(comma == std::string_view::npos ? text : text.substr(0, comma));
    // A serial without a comma is accepted only when the line has no end, as a drive cut off right
    // behind its serial. Tested before implicitStart, so that garbage does not create a start.
    if (!plausibleSerial(serial) || (comma == std::string_view::npos && hasLineEnd)) {
        summary_.addProblem(f.file, f.lineNo, "not a start line, a column-name line or a drive line");
        return;
    }
    int start = implicitStart(f);
    if (!f.headerSeen) {
        summary_.addProblem(f.file, f.lineNo, "drive line before any column-name line: values not used");
        f.columnIds.clear();
    }
    bool cut = !hasLineEnd;
    bool ng = false;
    std::string_view rest = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    // A malformed line adds no drive at all, unlike one with too many values below, which is still
    // counted but without them.
    if (!driveValues(f, rest, cut, ng)) return;
    size_t columns = f.columnIds.size();
    size_t used = f.values.size();
    if (f.headerSeen && used > columns) {
        summary_.addProblem(f.file, f.lineNo, std::to_string(used) + " values under " +
                                                  std::to_string(columns) + " columns: values not used");
        used = 0;
    }
    if (!f.headerSeen) used = 0;
    if (cut && f.headerSeen) summary_.addProblem(f.file, f.lineNo, "drive line cut short: no verdict");

    NgDrive d;
    d.file = f.file;
    d.line = f.lineNo;
    d.serial = std::string(serial);
    d.list22 = f.list22;
    // A cut line may have lost values, so where its values end says nothing about the item that
    // stopped the run.
    if (ng && !cut) stopItems(f, d);
    const DriveFacts* facts = matchingRecord(f, serial, start);
    // facts points into the pending record, so it must be used before the next record is read;
    // havePending is released only after this call.
    summary_.addDrive(start, f.columnIds, f.values.data(), used, ng, cut, std::move(d), facts);
    if (facts) {
        f.havePending = false;
        ++f.recordsMatched;
    }
}

// Reads the values behind the serial into f.values and notes the stop mark in ng; false (with the
// problem noted) when the line holds something other than values where they belong.
bool LogReader::driveValues(FileState& f, std::string_view rest, bool cut, bool& ng) {
    f.values.clear();
    while (!rest.empty()) {
        size_t next = rest.find(',');
        std::string_view token = trim(rest.substr(0, next));
        if (next == std::string_view::npos) {
            // Behind the last comma: nothing, the stop mark, or a value the cut took half of.
            if (token == kNgMark) ng = true;
            else if (!token.empty() && !cut) {
                summary_.addProblem(f.file, f.lineNo, "drive line with \"" + std::string(token) +
                                                          "\" where its end belongs");
                return false;
            }
            break;
        }
        int value = 0;
        if (!parseInt(token, value)) {
            summary_.addProblem(f.file, f.lineNo, "drive line with \"" + std::string(token) +
                                                      "\" where a value belongs");
            return false;
        }
        f.values.push_back(value);
        rest.remove_prefix(next + 1);
    }
    return true;
}

// Which item stopped the run: the one whose values break off, else the measured item whose
// values broke a limit, else one of the items up to the next column group.
void LogReader::stopItems(const FileState& f, NgDrive& d) {
    size_t columns = f.columnIds.size();
    int lastItem = f.list22 ? 22 : 24;
    // More values than columns count as none, which keeps the indexes below within the column
    // vectors.
    size_t v = f.values.size() <= columns ? f.values.size() : 0;
    auto item = [&](size_t i) { return f.columnItems[i]; };
    bool known = true;
    // One column of unknown item is enough to give up, leaving 0 to 0.
    for (int i : f.columnItems) known = known && i != 0;
    if (!f.headerSeen || !known) {
        d.stopFrom = d.stopTo = 0;
    } else if (v > 0 && v < columns && item(v) == item(v - 1)) {
        d.stopFrom = d.stopTo = item(v);
    } else {
        int last = v > 0 ? item(v - 1) : 0;
        int next = v < columns ? item(v) : lastItem;
        bool lastBroke = false, limitsKnown = last != 0;
        // Walks back over the values of the last measured item only. A value equal to its limit
        // passes; a column without a limit leaves the item under suspicion.
        for (size_t i = v; i-- > 0 && item(i) == last;) {
            if (!f.columnLimits[i]) limitsKnown = false;
            else if (f.values[i] > *f.columnLimits[i]) lastBroke = true;
        }
        if (lastBroke) d.stopFrom = d.stopTo = last;
        else {
            // Say the last value belongs to item 3 and the next column to item 6. With every limit
            // of item 3 known and kept, the stop lies in 4 to 6; with one unknown, in 3 to 6. With
            // no values at all the range starts at 1.
            d.stopFrom = limitsKnown ? last + 1 : std::max(last, 1);
            d.stopTo = next;
        }
    }
}

// The drive's record, when the next one is this line's: same station, start and serial field.
const DriveFacts* LogReader::matchingRecord(FileState& f, std::string_view serial, int start) {
    const DriveFacts* facts = nullptr;
    if (f.records) {
        if (!f.havePending) {
            std::vector<std::pair<int64_t, std::string>> problems;
            f.pending = f.records->next(problems);
            f.havePending = f.pending != nullptr;
            for (const auto& [lineNo, what] : problems)
                summary_.addProblem(f.recordFile, lineNo, what);
        }
        const StartData& sd = summary_.starts()[size_t(start)];
        if (f.havePending && f.pending->serial == serial && f.pending->station == sd.station &&
            f.pending->logStart == sd.startTime)
            facts = &f.pending->facts;
    }
    return facts;
}

} // namespace report
