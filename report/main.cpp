// z47report: yield, stop items and measured figures of the line's Z47R.csv logs, as a text summary
// and, with --html, as one self-contained HTML file.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "atp/core/setup_file.h"
#include "platform/dos/startup_options.h"
#include "report/log_reader.h"
#include "report/output_file.h"
#include "report/report_output.h"

namespace {

constexpr const char* kUsage =
    "Usage: z47report [options] LOG...\n"
    "Summarises Z47R.csv logs of atpZ47 (one station or many): drives, OK and NG, yield per station\n"
    "and per start of atpZ47, the item each NG drive stopped at, and n, min, mean, max, standard\n"
    "deviation, margin to the limit and Cpk of every measured column. Where the drive records\n"
    "(Z47R.jsonl) lie beside a log, also aborted runs and station faults apart, exact stop items,\n"
    "time per drive and per item and the units tested more than once. LOG - is standard input.\n"
    "\n"
    "  --setup FILE            limits from this atpZ47 setup file, for every station\n"
    "  --setup STATION=FILE    limits for the station of that name (/N: name)\n"
    "  --html FILE             also write the report as one HTML file with plots\n"
    "  --json FILE             also write the summary as JSON (per station, column, stop item)\n"
    "  --csv FILE              also write the summary as CSV tables, for a spreadsheet\n"
    "  --station NAME          only the drives of this station (may be given again)\n"
    "  --from DATE, --to DATE  only the drives started from / up to DATE (yyyy-mm-dd[Thh:mm])\n"
    "  --last N                only the last N drives (of those the other options let through)\n"
    "  --no-starts             leave the table per start of atpZ47 out of the text\n"
    "  --all                   list every NG drive and every line not read (default: the first 50)\n"
    "  -h, --help              this text\n"
    "  -V, --version           the program's version\n"
    "\n"
    "Exit status: 0 when every log was read (lines it could not read are named), 1 when a log or\n"
    "setup file could not be read or an output file not written, 2 for a wrong command line.\n";

// Being noreturn, it can end a case of the option switch without a break.
[[noreturn]] void usageError(const std::string& what) {
    std::fprintf(stderr, "z47report: %s\n%s", what.c_str(), kUsage);
    std::exit(2);
}

// Opening alone is no proof of a usable file: on Linux a folder can be opened for reading too, so
// the type is checked on the open stream. Says on stderr why it failed, so callers only have to
// pass the failure on.
bool loadSetup(const std::string& path, atp::TestSettings& settings) {
    struct stat st{};
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "z47report: cannot read setup file %s: %s\n", path.c_str(),
                     f ? "not a regular file" : std::strerror(errno));
        if (f) std::fclose(f);
        return false;
    }
    atp::LoadSetupFile(f, settings);
    // Asked before fclose, after which the stream may no longer be used.
    bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "z47report: cannot read setup file %s\n", path.c_str());
    return ok;
}

bool writeOutput(const std::string& path, const std::string& text) {
    std::string error;
    if (report::WriteOutputFile(path, text, error)) return true;
    std::fprintf(stderr, "z47report: %s\n", error.c_str());
    return false;
}

// Reads every log into summary; false when one could not be read.
bool readLogs(const std::vector<std::string>& logs, report::LogSummary& summary, bool& anyRead) {
    report::LogReader reader(summary);
    bool ok = true;
    anyRead = false;
    for (const std::string& log : logs) {
        // Read into a variable of its own, so that a log that fails does not keep the later ones
        // from being read. The reader is shared by all logs and puts everything into the one
        // summary.
        bool read = reader.readFile(log);
        anyRead = anyRead || read;
        ok = read && ok;
    }
    return ok;
}

} // namespace

// Options are gathered first, then the logs are read, once or, with --last, twice, and the
// finished summary goes to standard output and to the files asked for. A setup file is loaded as
// soon as its option is met, so one that cannot be read ends the program before any log is opened.
int main(int argc, char** argv) {
    report::Setups setups;
    report::DriveFilter filter;
    report::TextOptions textOptions;
    std::string html, json, csv;
    int64_t last = -1;
    // Starting at 256 keeps these clear of every character getopt_long can return, such as 'h',
    // ':' and '?'.
    enum { kSetup = 256, kHtml, kJson, kCsv, kStation, kFrom, kTo, kLast, kNoStarts, kAll };
    static const option kOptions[] = {
        {"setup", required_argument, nullptr, kSetup},   {"html", required_argument, nullptr, kHtml},
        {"json", required_argument, nullptr, kJson},     {"csv", required_argument, nullptr, kCsv},
        {"station", required_argument, nullptr, kStation}, {"from", required_argument, nullptr, kFrom},
        {"to", required_argument, nullptr, kTo},         {"last", required_argument, nullptr, kLast},
        {"no-starts", no_argument, nullptr, kNoStarts},  {"all", no_argument, nullptr, kAll},
        {"help", no_argument, nullptr, 'h'},             {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0}};
    // getopt_long prints nothing itself; with the leading ':' in the option string it returns ':'
    // for a missing value and '?' for an unknown option, and both end in usageError.
    opterr = 0;
    for (;;) {
        const int opt = getopt_long(argc, argv, ":hV", kOptions, nullptr);
        if (opt == -1) break;
        // optarg is null for options that take no value, and a string cannot be made from null.
        const std::string v = optarg ? optarg : "";
        switch (opt) {
        case 'h':
            std::fputs(kUsage, stdout);
            return 0;
        case 'V':
            std::fputs(platform::versionText("z47report", nullptr).c_str(), stdout);
            return 0;
        case kAll:
            // -1 lifts the limit on all three lists.
            textOptions.ngListed = textOptions.problemsListed = textOptions.unitsListed = -1;
            break;
        case kNoStarts:
            textOptions.starts = false;
            break;
        case kHtml:
            html = v;
            break;
        case kJson:
            json = v;
            break;
        case kCsv:
            csv = v;
            break;
        case kStation:
            filter.stations.push_back(v);
            break;
        case kFrom:
        case kTo: {
            // With the same bare date for both options the whole day counts: --from gives 00:00
            // and --to gives 23:59.
            const int64_t minute = report::IsoMinute(v, opt == kTo);
            if (minute < 0) usageError("not a date (yyyy-mm-dd or yyyy-mm-ddThh:mm): " + v);
            (opt == kFrom ? filter.fromMinute : filter.toMinute) = minute;
            break;
        }
        case kLast: {
            char* end = nullptr;
            // strtoll sets errno when the number is out of range but never clears it, so an old
            // error would look like a bad number.
            errno = 0;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            // "12x" stops at the x and is refused, as are an empty value, zero and negative
            // numbers.
            if (v.empty() || *end != '\0' || errno != 0 || n < 1) usageError("--last needs a number of drives: " + v);
            last = n;
            break;
        }
        case kSetup: {
            size_t eq = v.find('=');
            struct stat st{};
            atp::TestSettings settings;
            // A file whose own name holds a '=' is taken whole when it exists. Otherwise the first
            // '=' divides: "ST1=a.cfg" loads a.cfg for station ST1. Given again for the same
            // station, or for all, the later file replaces the earlier.
            if (eq == std::string::npos || stat(v.c_str(), &st) == 0) {
                if (!loadSetup(v, settings)) return 1;
                setups.all = settings;
            } else {
                if (!loadSetup(v.substr(eq + 1), settings)) return 1;
                setups.byStation[v.substr(0, eq)] = settings;
            }
            break;
        }
        case ':':
            usageError(std::string(argv[optind - 1]) + " needs a value");
        default:
            usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // By default GNU getopt_long moves the arguments that are no options to the end, so logs may
    // also stand between the options.
    std::vector<std::string> logs(argv + optind, argv + argc);
    if (logs.empty()) usageError("no log named");
    if (std::count(logs.begin(), logs.end(), "-") > 1) usageError("standard input (-) named more than once");

    if (last > 0) {
        // The last N: a first pass counts the drives the other rules let through. Standard input
        // cannot be read twice.
        if (std::count(logs.begin(), logs.end(), "-") > 0) usageError("--last cannot read standard input");
        // Gets copies, since the second pass needs setups and filter again. skipFirst is still 0
        // here, so every drive that meets the other rules is counted.
        report::LogSummary count(setups, filter);
        bool anyRead = false;
        // The result is not needed: the second pass opens the same logs and sets the exit status.
        readLogs(logs, count, anyRead);
        // With 500 drives let through and --last 100, the first 400 are skipped. With fewer than N
        // the difference would be negative, so 0 keeps them all.
        filter.skipFirst = std::max<int64_t>(0, count.drivesLetThrough() - last);
    }
    report::LogSummary summary(std::move(setups), std::move(filter));
    bool anyRead = false;
    bool ok = readLogs(logs, summary, anyRead);
    // One readable log is enough for a report. With none, the program ends before any output file
    // is touched, so an earlier report stays as it was.
    if (!anyRead) {
        // Nothing to summarise: the reasons only, not an empty report.
        for (const report::Problem& p : summary.problems())
            std::fprintf(stderr, "z47report: %s: %s\n", summary.files()[size_t(p.file)].c_str(), p.what.c_str());
        return 1;
    }
    // Must come after the last log and before any output: the limits, the times per item and the
    // retested units are filled in only here.
    summary.finish();
    std::fputs(report::TextSummary(summary, textOptions).c_str(), stdout);
    // Each file is tried even when another failed or a log could not be read; the failure shows in
    // the exit status.
    if (!html.empty() && !writeOutput(html, report::HtmlReport(summary))) ok = false;
    if (!json.empty() && !writeOutput(json, report::JsonSummary(summary))) ok = false;
    if (!csv.empty() && !writeOutput(csv, report::CsvSummary(summary))) ok = false;
    return ok ? 0 : 1;
}
