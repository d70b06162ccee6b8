#pragma once
// Runs atpZ47 on a simulated bench in a folder of its own, with a key script, and reads back what
// it left there (the log, the screen file).
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace station_test {

inline std::vector<std::string> LinesOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The exit status of atpZ47 --bus=sim:bench --clock=virtual [extra] /F:setup /N:LINE1,KRZ47R in dir.
inline int RunStation(const std::filesystem::path& dir, const std::string& keys, const std::string& bench,
                      const std::string& setup, const std::string& extra = "") {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "keys.txt") << keys;
    const std::string command = "cd '" + dir.string() + "' && '" + ATPZ47_PATH + "' --bus=sim:" + bench +
                                " --clock=virtual --keys=keys.txt --screen=screen.txt " + (extra.empty() ? "" : extra + " ") + "/F:" + setup +
                                " /N:LINE1,KRZ47R > out.txt 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace station_test
