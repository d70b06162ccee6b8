#pragma once
// What a bench is made of, as the bench file (or the built-in default) describes it.
//
// The bench file (TOML; every key optional, an unknown key is an error naming its line):
//   seed = 1997                        the random source of the timing jitter
//   start = 1997-06-02T08:30:00        the virtual clock's start
//   state = "state.toml"               drive flash and EEPROM kept across runs (beside the file)
//   reference_disc = "KPTD-77"         the pressed disc the F9 hot key inserts (or "VMKT-33")
//   fixture_drive = 6                  the drive in the fixture (default: the first KRZ47R)
//   [targets.N]                        N = SCSI ID 0-6; an ID without a table is empty
//     model = "KRZ47R" | "disk" | "cdrom"
//     KRZ47R: device_type, vendor, product, revision, date, mechacon, powered, disc (KPTD-77,
//             VMKT-33, blank-cdr, recorded-cdr, none), tray ("closed" | "open")
//     disk:   vendor, product, revision, blocks, powered;  cdrom: vendor, product, revision,
//             powered, disc (true | false)
//   [targets.N.faults]                 KRZ47R: never_ready, no_medium_changed_at_power_on,
//                                      image_refused, power_loss_while_reprogramming,
//                                      self_test_fails, seek_extra_ms, spin_up_extra_ms,
//                                      spin_down_extra_ms, eject_extra_ms, no_answer,
//                                      write_error_at = N (the n-th WRITE fails), verify_error,
//                                      bad_subcode
//   [[targets.N.bus_faults]]           kind = "busy" | "phase-failure" | "no-completion",
//                                      opcode = 0x28 (default: any), page = 0x22 (MODE SENSE or
//                                      SELECT of that page), after_ms = T, nth = N (the n-th
//                                      matching command) or every = N, count = N (default: every
//                                      matching command; with nth: that one); busy and
//                                      no-completion strike before the command is carried out,
//                                      phase-failure after its data phase
//   [discs.<disc>]                     every disc of that kind: medium_errors = [..],
//                                      bad_sums = [..], bad_addresses = [..], silent_blocks = [..],
//                                      bad_subcode = [..], damaged, free_blocks,
//                                      verify_mismatch = { block = N, byte = N }
//   [lot]                              the drives that go through the station (sim/lot/lot.h)
//   [[operator]]                       at_ms, action = insert | eject-button | power-off |
//                                      power-on | remove | close-tray | change-drive (the next
//                                      drive of the lot), disc (insert), target
//   [fixture]                          the station's fixture (sim/fixture/fixture_model.h)
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "platform/clock/clock.h"
#include "sim/core/sim_bus.h"
#include "sim/disc/disc.h"
#include "sim/drive/krz47r.h"
#include "sim/lot/lot.h"
#include "sim/targets/cdrom.h"
#include "sim/targets/disk.h"

namespace sim {

struct TargetConfig {
    enum class Model : uint8_t { Krz47r, Disk, Cdrom };
    Model model = Model::Krz47r;
    Krz47rSettings drive;
    DiskSettings disk;
    CdromSettings cdrom;
    std::vector<BusFault> busFaults;
};

// A scripted operator step: at a time after the bench starts, do something to a drive.
struct OperatorStep {
    enum class Action : uint8_t { Insert, EjectButton, PowerOff, PowerOn, Remove, CloseTray, ChangeDrive };
    int64_t atMs = 0;
    Action action = Action::Insert;
    DiscKind disc = DiscKind::None;
    uint8_t target = 6;
};

struct BenchConfig {
    uint64_t seed = 1997;
    std::optional<platform::LocalDateTime> start;
    std::string stateFile; // resolved against the bench file's folder
    std::array<std::optional<TargetConfig>, 8> targets;
    std::vector<OperatorStep> operatorSteps;
    DiscKind referenceDisc = DiscKind::PressedReference; // the disc F9 inserts
    // Within the parsed file (kept alive with it): a copy would lose the lines the fixture's
    // errors name.
    std::shared_ptr<const toml::table> fixture;
    int fixtureDrive = -1; // the SCSI ID of the drive in the fixture
    LotConfig lot;         // the drives that take the place of the lot's drive one after the other
    int lotDrive = -1;     // its SCSI ID: the fixture's drive, else the first KRZ47R

    // The built-in service bench: KRZ47R at ID 6, a disk at ID 0, a CD-ROM drive at ID 3.
    static BenchConfig serviceBench();
};

// A bench file or state file larger than this is refused (no real bench comes near it).
inline constexpr size_t MaxBenchFileBytes = 1024 * 1024;
// Reads a whole plain file of at most MaxBenchFileBytes; false with a message naming it.
bool readSmallFile(const std::string& path, const char* what, std::string& text, std::string& error);

// False with a message naming the line when a key is nested too deep for the TOML library to take
// down safely (checked before any TOML text is parsed).
bool checkTomlDepth(std::string_view text, const std::string& sourceName, std::string& error);

// Reads a bench file; false with a message naming the file and line when it is bad.
bool parseBenchFile(const std::string& path, BenchConfig& config, std::string& error);
bool parseBenchText(std::string_view text, const std::string& sourceName, BenchConfig& config,
                    std::string& error);

} // namespace sim
