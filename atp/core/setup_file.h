#pragma once
// The setup file: key/value text lines read once at start-up into TestSettings.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "atp/core/test_settings.h"

namespace atp {

inline constexpr int kLineReaderLength = 79; // characters taken per line read

// What start-up tells of a file it read: the lines that look like a key but name none (line
// number, the word at their start), and whether any line named a key at all.
struct SetupReport {
    std::vector<std::pair<int, std::string>> unknownKeys;
    bool anyKey = false;
};

void LoadSetupFile(std::FILE* file, TestSettings& settings, SetupReport* report = nullptr);
// Applies one line as the line reader gives it (line end included when it had one); false when
// the line begins with no key.
bool ApplySetupLine(std::string_view line, TestSettings& settings);
// The word a line begins with when the line is written like a key line ("Word = ..."), else empty.
std::string KeyLikeWord(std::string_view line);
// Whether the setup file named the key (one of the table's names).
bool KeyGiven(const TestSettings& settings, std::string_view key);
int16_t ReadIntValue(std::string_view line);
void ReadInquiryString(std::string_view line, char* text, int width);
void ReadOffItems(std::string_view line, TestSettings& settings);
// The keys in the order they are looked for.
std::string_view SetupKeyName(int index);

} // namespace atp
