// z47report: yield, stop items and measured figures of the line's Z47R.csv logs, as a text summary
// and, with --html, as one self-contained HTML file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    "deviation, margin to the limit and Cpk of every measured column.\n"
    "\n"
    "  --setup FILE            limits from this atpZ47 setup file, for every station\n"
    "  --setup STATION=FILE    limits for the station of that name (/N: name)\n"
    "  --html FILE             also write the report as one HTML file with plots\n"
    "  --all                   list every NG drive and every line not read (default: the first 50)\n"
    "  --help                  this text\n"
    "  --version               the program's version\n"
    "\n"
    "Exit status: 0 when every log was read (lines it could not read are named), 1 when a log or\n"
    "setup file could not be read or the HTML file not written, 2 for a wrong command line.\n";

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

} // namespace

int main(int argc, char** argv) {
    report::Setups setups;
    report::TextOptions textOptions;
    std::string html;
    std::vector<std::string> logs;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "z47report: %s needs a value\n%s", name, kUsage);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--version") {
            std::fputs(platform::versionText("z47report", nullptr).c_str(), stdout);
            return 0;
        } else if (arg == "--all") {
            textOptions.ngListed = textOptions.problemsListed = -1;
        } else if (arg == "--html") {
            html = value("--html");
        } else if (arg == "--setup") {
            std::string v = value("--setup");
            size_t eq = v.find('=');
            struct stat st{};
            atp::TestSettings settings;
            if (eq == std::string::npos || stat(v.c_str(), &st) == 0) {
                if (!loadSetup(v, settings)) return 1;
                setups.all = settings;
            } else {
                if (!loadSetup(v.substr(eq + 1), settings)) return 1;
                setups.byStation[v.substr(0, eq)] = settings;
            }
        } else if (arg.starts_with("--") && arg != "--") {
            std::fprintf(stderr, "z47report: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) logs.emplace_back(argv[i]);
        } else {
            logs.push_back(arg);
        }
    }
    if (logs.empty()) {
        std::fprintf(stderr, "z47report: no log named\n%s", kUsage);
        return 2;
    }
    report::LogSummary summary(std::move(setups));
    report::LogReader reader(summary);
    bool anyRead = false;
    for (const std::string& log : logs) {
        bool read = reader.readFile(log);
        anyRead = anyRead || read;
        ok = read && ok;
    }
    if (!anyRead) {
        // Nothing to summarise: the reasons only, not an empty report.
        for (const report::Problem& p : summary.problems())
            std::fprintf(stderr, "z47report: %s: %s\n", summary.files()[size_t(p.file)].c_str(), p.what.c_str());
        return 1;
    }
    summary.finish();
    std::fputs(report::TextSummary(summary, textOptions).c_str(), stdout);
    if (!html.empty() && !writeOutput(html, report::HtmlReport(summary))) ok = false;
    return ok ? 0 : 1;
}
