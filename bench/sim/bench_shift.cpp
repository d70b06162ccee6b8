// A whole production shift at the simulated station: the lot of examples/bench/shift.toml through
// atpZ47 on the virtual clock with production counts (examples/bench/shift.set), unattended. Prints
// the wall time per drive, atpZ47's peak memory, and how the verdicts compare with the lot's truth.
//
//   bench_shift [--drives N] [--seed N|random] [--out DIR]
//
// Each drive takes a disc from each of the fixture's three stocks; for a shift longer than the bench
// file's stocks last, the stocks are filled up for the whole shift first, as the operator would keep
// them filled (the fixture holds at most kMaxStock discs a stock).
//
// --out keeps Z47R.csv and the truth file Z47R-lot.csv in DIR (made if missing; a log already there
// is appended to, as at a station), so a shift can be scripted to make sample logs.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> linesOf(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

constexpr long kMaxStock = 100000; // what the bench file lets a stock hold

// Discs of each kind a shift of n drives may take: one a drive, and some for loads made again.
long discsFor(long n) {
    return n + std::max(10L, n / 10);
}

// The shift's bench file with the lot's size and seed as asked, and stocks for every drive of it.
// refilled tells what the stocks were raised to (0: they lasted as they were).
std::string benchText(const std::string& drives, const std::string& seed, long& refilled) {
    std::ifstream in(std::string(KRZ_SOURCE_DIR) + "/examples/bench/shift.toml");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    long n = 0;
    std::string section;
    for (std::string& line : lines) {
        if (!line.empty() && line[0] == '[') section = line.substr(0, line.find(']') + 1);
        if (section != "[lot]") continue;
        if (!drives.empty() && line.rfind("drives = ", 0) == 0) line = "drives = " + drives;
        if (!seed.empty() && line.rfind("seed = ", 0) == 0)
            line = seed == "random" ? "seed = \"random\"" : "seed = " + seed;
        if (line.rfind("drives = ", 0) == 0) n = std::atol(line.c_str() + 9);
    }
    refilled = 0;
    const long needed = discsFor(n);
    for (std::string& line : lines) {
        if (!line.empty() && line[0] == '[') section = line.substr(0, line.find(']') + 1);
        if (section != "[fixture]") continue;
        for (const char* key : {"pressed = ", "blank = ", "recorded = "}) {
            const std::string k = key;
            if (line.rfind(k, 0) != 0 || std::atol(line.c_str() + k.size()) >= needed) continue;
            line = k + std::to_string(needed);
            refilled = needed;
        }
    }
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

int usage() {
    std::fprintf(stderr, "usage: bench_shift [--drives N] [--seed N|random] [--out DIR]\n");
    return 2;
}

struct Options {
    std::string drives, seed, out;
};

// false: the arguments are not as usage() shows them.
bool readOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return false;
        if (a == "--drives")
            o.drives = argv[++i];
        else if (a == "--seed")
            o.seed = argv[++i];
        else if (a == "--out")
            o.out = argv[++i];
        else
            return false;
    }
    // The values go into the bench file as they stand: only numbers (and "random" for the seed).
    auto number = [](const std::string& v) {
        return !v.empty() && v.size() <= 9 && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return !((!o.drives.empty() && !number(o.drives)) || (!o.seed.empty() && o.seed != "random" && !number(o.seed)));
}

// false (and says so) when the fixture cannot hold the discs a shift of that many drives takes.
bool stocksSuffice(const std::string& drives) {
    if (drives.empty() || discsFor(std::atol(drives.c_str())) <= kMaxStock) return true;
    std::fprintf(stderr, "bench_shift: %s drives need about %ld discs of each kind; the fixture's stocks hold %ld\n",
                 drives.c_str(), discsFor(std::atol(drives.c_str())), kMaxStock);
    return false;
}

// Runs atpZ47 over the bench file in dir until it ends; false (and says why) when it failed.
bool runAtp(const fs::path& dir, const fs::path& bench, double& wallS, rusage& usage) {
    const std::string setup = std::string(KRZ_SOURCE_DIR) + "/examples/bench/shift.set";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        const std::string busArg = "--bus=sim:" + bench.string();
        const std::string setupArg = "/F:" + setup;
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        execl(ATPZ47_PATH, "atpZ47", busArg.c_str(), "--clock=virtual", "--keys=shift.keys", "--screen=shift.screen",
              setupArg.c_str(), "/N:LINE1,KRZ47R", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || wait4(pid, &status, 0, &usage) < 0) {
        std::perror("bench_shift");
        return false;
    }
    wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The key script is empty: atpZ47 ends with status 3 a minute of clock time after the last drive.
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 3 && WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "bench_shift: atpZ47 ended with status %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        return false;
    }
    return true;
}

// The drive lines (or truth lines) a file gained behind its first `before` lines.
std::vector<std::string> newDriveLines(const fs::path& file, size_t before) {
    std::vector<std::string> all = linesOf(file), lines;
    all.erase(all.begin(), all.begin() + static_cast<long>(std::min(before, all.size())));
    for (const std::string& l : all)
        if (!l.empty() && l[0] == ' ') lines.push_back(l);
    return lines;
}

// The defect each truth line gives its unit (its third field).
std::vector<std::string> defectsOf(const std::vector<std::string>& truth) {
    std::vector<std::string> defects;
    for (const std::string& t : truth) {
        std::stringstream in(t);
        std::string field;
        for (int i = 0; i < 3 && std::getline(in, field, ','); ++i) {
        }
        defects.push_back(field.substr(field.find_first_not_of(' ')));
    }
    return defects;
}

// defect -> (OK, NG): the verdicts of the drive lines against the truth of their units, in order.
std::map<std::string, std::pair<int, int>> verdictTable(const std::vector<std::string>& lines,
                                                        const std::vector<std::string>& defects) {
    std::map<std::string, std::pair<int, int>> table;
    for (size_t i = 0; i < lines.size() && i < defects.size(); ++i) {
        auto& row = table[defects[i]];
        (lines[i].find("XXXXX") == std::string::npos ? row.first : row.second)++;
    }
    return table;
}

void printFigures(size_t n, double wallS, const rusage& usage, long refilled, const std::vector<std::string>& defects,
                  const std::map<std::string, std::pair<int, int>>& table) {
    std::printf("shift: %zu drives through atpZ47 (virtual clock, seek loops 50, random loops 100, 30 packets)\n", n);
    std::printf("wall time %.2f s in all, %.1f ms per drive\n", wallS, n ? wallS * 1000.0 / double(n) : 0.0);
    std::printf("atpZ47 peak memory (max RSS) %ld KiB\n", usage.ru_maxrss);
    if (refilled) std::printf("fixture stocks filled up to %ld discs of each kind for the shift\n", refilled);
    std::printf("truth lines %zu%s\n", defects.size(), defects.size() == n ? "" : " (differs from the drive lines)");
    std::printf("%-16s %6s %6s\n", "defect", "OK", "NG");
    for (const auto& [defect, row] : table)
        std::printf("%-16s %6d %6d\n", defect.c_str(), row.first, row.second);
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    if (!readOptions(argc, argv, o)) return usage();
    if (!stocksSuffice(o.drives)) return 2;
    const bool keep = !o.out.empty();
    const fs::path dir = keep ? fs::path(o.out) : fs::temp_directory_path() / ("bench_shift_" + std::to_string(getpid()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path bench = dir / "shift.toml";
    long refilled = 0;
    std::ofstream(bench) << benchText(o.drives, o.seed, refilled);
    std::ofstream(dir / "shift.keys").flush(); // nothing to type: the operator of the lot presses start
    const size_t logBefore = linesOf(dir / "Z47R.csv").size();
    const size_t truthBefore = linesOf(dir / "Z47R-lot.csv").size();

    double wallS = 0;
    rusage usage{};
    if (!runAtp(dir, bench, wallS, usage)) return 1;

    // Drive lines of this run and the truth of its units, in the same order.
    const std::vector<std::string> lines = newDriveLines(dir / "Z47R.csv", logBefore);
    const std::vector<std::string> defects = defectsOf(newDriveLines(dir / "Z47R-lot.csv", truthBefore));
    printFigures(lines.size(), wallS, usage, refilled, defects, verdictTable(lines, defects));
    if (keep) {
        std::printf("log and truth in %s\n", dir.c_str());
    } else {
        fs::remove_all(dir, ec);
    }
    return 0;
}
