// Figures of z47report on a year of a line's logs: 20 stations, one million drive lines, read once
// as CSV logs alone and once with the drive records beside them. The logs are made up once into a
// temporary folder; z47report then runs as its own process, so the peak memory is the program's
// alone.
// Usage: bench_report [DRIVES [STATIONS]]
// Goals for 1,000,000 drives: the logs alone under 2 s and 64 MB; with records, summary and HTML,
// no slower than 1.5 times the logs alone, in memory that does not grow with the drives (the
// records are read ahead and parsed by threads of their own: their number is printed).
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "report/record_reader.h"
#include "sample_logs.h"

namespace {

struct Figures {
    double seconds = 0, cpu = 0, peakMb = 0;
    int status = -1;
};

Figures runReport(const std::vector<std::string>& logs, const std::string& html) {
    std::vector<std::string> args = {Z47REPORT_PATH, "--html", html};
    args.insert(args.end(), logs.begin(), logs.end());
    std::vector<char*> argv2;
    for (std::string& a : args) argv2.push_back(a.data());
    argv2.push_back(nullptr);
    std::fflush(stdout);
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execv(argv2[0], argv2.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage{};
    wait4(child, &status, 0, &usage);
    Figures f;
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.cpu = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
            double(usage.ru_stime.tv_usec) / 1e6;
    f.peakMb = double(usage.ru_maxrss) / 1024.0;
    f.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return f;
}

off_t sizeOf(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

} // namespace

int main(int argc, char** argv) {
    constexpr const char* kUsage =
        "usage: bench_report [DRIVES [STATIONS]]  (default 1000000 drives, 20 stations)\n"
        "Times z47report on made-up logs of a line, once with the logs alone and once with drive records beside them.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    // Only whole numbers above 0: anything else is no run to measure.
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long long n = std::strtoll(argv[i], &end, 10);
        if (argc > 3 || end == argv[i] || *end != '\0' || n < 1) {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    report_samples::SampleOptions options;
    options.drives = argc > 1 ? std::atoll(argv[1]) : 1000000;
    options.stations = argc > 2 ? std::atoi(argv[2]) : 20;
    options.drivesPerStart = 140; // two shifts a day, a year long
    options.records = true;
    char folder[] = "/tmp/bench_report.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    const std::string withRecords = std::string(folder) + "/with", alone = std::string(folder) + "/alone";
    auto made = std::chrono::steady_clock::now();
    std::vector<std::string> logs = report_samples::WriteSampleLogs(withRecords, options);
    double makeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
    // The same logs without records beside them: links in a folder of their own.
    mkdir(alone.c_str(), 0777);
    std::vector<std::string> aloneLogs, recordFiles;
    off_t bytes = 0, recordBytes = 0;
    for (const std::string& log : logs) {
        const std::string name = log.substr(log.rfind('/'));
        aloneLogs.push_back(alone + name);
        if (link(log.c_str(), aloneLogs.back().c_str()) != 0) return 1;
        recordFiles.push_back(log.substr(0, log.size() - 4) + ".jsonl");
        bytes += sizeOf(log);
        recordBytes += sizeOf(recordFiles.back());
    }
    std::printf("logs: %zu files, %lld drive lines, %.1f MB, records %.1f MB (made in %.2f s)\n", logs.size(),
                (long long)options.drives, double(bytes) / 1e6, double(recordBytes) / 1e6, makeSeconds);

    // Each way three times, by turns, and the best of each: on a shared machine one run may wait
    // for the cores, another not.
    constexpr int kRuns = 3;
    Figures a, r;
    for (int run = 0; run < kRuns; ++run) {
        const Figures one = runReport(aloneLogs, alone + "/report.html");
        const Figures two = runReport(logs, withRecords + "/report.html");
        if (run == 0 || one.seconds < a.seconds) a = one;
        if (run == 0 || two.seconds < r.seconds) r = two;
        if (one.status != 0) a.status = one.status;
        if (two.status != 0) r.status = two.status;
    }
    std::printf("best of %d runs each:\n", kRuns);
    std::printf("logs alone:   %.2f s wall, %.2f s CPU, peak memory %.1f MB, exit status %d; %.0f drive lines a second\n",
                a.seconds, a.cpu, a.peakMb, a.status, double(options.drives) / a.seconds);
    std::printf("with records: %.2f s wall, %.2f s CPU, peak memory %.1f MB, exit status %d; %.0f drives a second\n",
                r.seconds, r.cpu, r.peakMb, r.status, double(options.drives) / r.seconds);
    std::printf("  threads beside the main one: %d parsing records, 1 reading them, 1 gathering their figures\n",
                report::RecordReader::DefaultParsers());
    std::printf("records against the logs alone: %.2fx the time (goal at most 1.5x), %.2fx the memory (+%.1f MB)\n",
                r.seconds / a.seconds, r.peakMb / a.peakMb, r.peakMb - a.peakMb);

    for (const std::string& f : logs) std::remove(f.c_str());
    for (const std::string& f : aloneLogs) std::remove(f.c_str());
    for (const std::string& f : recordFiles) std::remove(f.c_str());
    std::remove((alone + "/report.html").c_str());
    std::remove((withRecords + "/report.html").c_str());
    rmdir(alone.c_str());
    rmdir(withRecords.c_str());
    rmdir(folder);
    return a.status == 0 && r.status == 0 ? 0 : 1;
}
