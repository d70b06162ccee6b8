#pragma once
// What a bench is made of, as the bench file (or the built-in default) describes it.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "platform/clock/clock.h"
#include "sim/core/sim_bus.h"
#include "sim/disc/disc.h"
#include "sim/drive/krz47r.h"
#include "sim/targets/cdrom.h"
#include "sim/targets/disk.h"

namespace sim {

struct TargetSpec {
    enum class Model : uint8_t { Krz47r, Disk, Cdrom };
    Model model = Model::Krz47r;
    Krz47rSettings drive;
    DiskSettings disk;
    CdromSettings cdrom;
    std::vector<BusFault> busFaults;
};

// A scripted operator step: at a time after the bench starts, do something to a drive.
struct OperatorStep {
    enum class Action : uint8_t { Insert, EjectButton, PowerOff, PowerOn, Remove, CloseTray };
    int64_t atMs = 0;
    Action action = Action::Insert;
    DiscKind disc = DiscKind::None;
    uint8_t target = 6;
};

struct BenchSpec {
    uint64_t seed = 1997;
    std::optional<platform::LocalDateTime> start;
    std::string stateFile; // resolved against the bench file's folder
    std::array<std::optional<TargetSpec>, 8> targets;
    std::vector<OperatorStep> operatorSteps;
    DiscKind referenceDisc = DiscKind::PressedReference; // the disc F9 inserts
    std::optional<toml::table> fixture;
    int fixtureDrive = -1; // the SCSI ID of the drive in the fixture

    // The built-in service bench: KRZ47R at ID 6, a disk at ID 0, a CD-ROM drive at ID 3.
    static BenchSpec serviceBench();
};

// Reads a bench file; false with a message naming the file and line when it is bad.
bool parseBenchFile(const std::string& path, BenchSpec& spec, std::string& error);
bool parseBenchText(std::string_view text, const std::string& sourceName, BenchSpec& spec, std::string& error);

} // namespace sim
