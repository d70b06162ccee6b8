#pragma once
// The station file (/etc/krz47r/station.conf): the settings of one test station that every program
// reads, one "setting = value" a line, '#' starting a comment.
#include <optional>
#include <string>

namespace platform {

struct StationSettings {
    std::optional<std::string> adapters; // adapters = LIST
    int adaptersLine = 0;
};

// A missing file is no error: no settings. False with a one-line message ("FILE:LINE: ...") for a
// file that cannot be read, a line that is no setting, an unknown or repeated setting.
bool readStationFile(const std::string& path, StationSettings& settings, std::string& error);

} // namespace platform
