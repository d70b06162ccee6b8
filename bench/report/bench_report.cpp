// Figures of z47report on a year of a line's logs: 20 stations, one million drive lines. The logs
// are made up once into a temporary folder; z47report then runs as its own process, so the peak
// memory is the program's alone.
// Usage: bench_report [DRIVES [STATIONS]]   (goal for 1,000,000 drives: under 2 s, under 64 MB)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sample_logs.h"

int main(int argc, char** argv) {
    constexpr const char* kUsage = "usage: bench_report [DRIVES [STATIONS]]  (default 1000000 drives, 20 stations)\n";
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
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
    char folder[] = "/tmp/bench_report.XXXXXX";
    if (mkdtemp(folder) == nullptr) return 1;
    auto made = std::chrono::steady_clock::now();
    std::vector<std::string> logs = report_samples::WriteSampleLogs(folder, options);
    double makeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - made).count();
    off_t bytes = 0;
    for (const std::string& log : logs) {
        struct stat st{};
        if (stat(log.c_str(), &st) == 0) bytes += st.st_size;
    }
    std::printf("logs: %zu files, %lld drive lines, %.1f MB (made in %.2f s)\n", logs.size(),
                (long long)options.drives, double(bytes) / 1e6, makeSeconds);

    std::string html = std::string(folder) + "/report.html";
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
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("z47report: %.2f s wall, %.2f s CPU, peak memory %.1f MB, exit status %d\n", seconds,
                double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 +
                    double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6,
                double(usage.ru_maxrss) / 1024.0, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    std::printf("throughput: %.0f drive lines a second, %.0f MB a second\n", double(options.drives) / seconds,
                double(bytes) / 1e6 / seconds);
    for (const std::string& log : logs) std::remove(log.c_str());
    std::remove(html.c_str());
    rmdir(folder);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
