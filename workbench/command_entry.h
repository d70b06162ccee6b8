#pragma once
// One ready-made command of the command file, and the table they are loaded into.
#include <array>
#include <cstdint>

namespace xcdb {

inline constexpr int kNameLength = 24;
inline constexpr int kMaxCdbBytes = 17;
inline constexpr int kMaxCommands = 180;

struct CommandEntry {
    char name[kNameLength + 1] = {}; // shown in the list and the " Execute " window
    uint8_t cdbBytes[kMaxCdbBytes] = {};
    int16_t cdbLen = 0;     // 6, 10, 12 are sent as they are; any other length is a memory map
    uint32_t dataSize = 0;  // 0 to 20000h
    uint16_t direction = 0; // 0 Data In, any other value Data Out
    uint16_t errorStop = 0; // 1: a repeated run stops at the first failure
};

using CommandTable = std::array<CommandEntry, kMaxCommands>;

} // namespace xcdb
