#pragma once
// Command file text for the tests: n six-byte lines named "Command <i>".
#include <cstdio>
#include <string>

namespace xcdb::testing {

inline std::string CommandLines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        char line[80];
        std::snprintf(line, sizeof line, "Command %-16d 06 00 00 00 00 00 00 0000 0\n", i);
        s += line;
    }
    return s;
}

} // namespace xcdb::testing
