#pragma once
// The setup file: key/value text lines read once at start-up into TestSettings.
#include <cstdio>
#include <string_view>

#include "atp/core/test_settings.h"

namespace atp {

inline constexpr int kSetupKeyCount = 71;
inline constexpr int kLineReaderLength = 79; // characters taken per line read

void LoadSetupFile(std::FILE* file, TestSettings& settings);
// Applies one line as the line reader gives it (line end included when it had one).
void ApplySetupLine(std::string_view line, TestSettings& settings);
int16_t ReadIntValue(std::string_view line);
void ReadInquiryString(std::string_view line, char* text, int width);
void ReadOffItems(std::string_view line, TestSettings& settings);
// The keys in the order they are looked for.
std::string_view SetupKeyName(int index);

} // namespace atp
