#pragma once
// Commented hex fixtures: bytes as pairs of hex digits separated by blanks; "#" starts a comment.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace simtest {

inline std::vector<uint8_t> readHex(const std::string& path) {
    std::ifstream in(path);
    std::vector<uint8_t> bytes;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string w;
        while (words >> w)
            bytes.push_back(static_cast<uint8_t>(std::stoul(w, nullptr, 16)));
    }
    return bytes;
}

} // namespace simtest
