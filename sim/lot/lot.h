#pragma once
// A lot of KRZ47R drives going through the station one after the other, as the bench file's [lot]
// table describes it. Each unit has its own serial number, its own timing around the model and at
// most one defect, drawn from the lot's seed; the truth file tells which unit had which.
//
//   [lot]
//   drives = 500                 units in the lot (1-100000)
//   seed = 20260612              the lot's random source, or "random" for a new lot at each start
//   serial_prefix = "K7"         serial numbers: the prefix and the unit's number, 9 characters
//   first_serial = 1             the first unit's number
//   truth = "Z47R-lot.csv"       the truth file, in the program's working folder (beside Z47R.csv)
//   start_button_ms = 0          at a station: the operator puts the next drive in and presses the
//                                fixture's start button this long after the fixture let go of the
//                                last one (and after the bench starts); 0: the operator's key starts
//   [lot.spread]                 each unit's factor on the model's times: one standard deviation in
//     seek = 3.0                 percent (a factor stays within three of them)
//     spin_up = 4.0, spin_down = 4.0, eject = 3.0, latency = 1.0
//   [lot.defects]                share of the units with each defect, in percent (at most one each)
//     slow_seek = 0.5            every seek 250 ms slower
//     slow_spin_up = 0.3         spin-up 1000 ms slower
//     self_test = 0.2            SEND DIAGNOSTIC's self test fails
//     write_error = 0.3          one of the first eight packet writes fails
//     verify_error = 0.3         written data reads back with one byte wrong
//     bad_subcode = 0.2          the subcode reader damages the R-W packs
//     sticking_tray = 0.3        the tray takes 2000 ms longer to come out
//     no_answer = 0.1            the drive never answers selection
//     wrong_revision = 0.1       firmware revision 1.07 instead of the model's
//     never_ready = 0.1          a loaded disc never becomes ready
//   [lot.units]                  units whose defect is given rather than drawn: "7" = "self_test",
//                                "8" = "none"
//
// The truth file is appended to like the CSV log: at each start a line naming the lot and its seed
// (a lot drawn at random can be drawn again with that seed), the column names, then one line per
// unit as it is first powered at the station, numbered as atpZ47 counts its runs:
//   # lot of 500 drives, seed 20260612
//   "Drive","Serial","Defect","Seek","SpinUp","SpinDown","Eject","Latency"
//          1, K70000001, none, 1.012, 0.984, 1.020, 0.991, 1.003
// After the last unit the fixture holds no drive that answers.
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "sim/drive/krz47r.h"

namespace sim {

enum class Defect : uint8_t {
    None,
    SlowSeek,
    SlowSpinUp,
    SelfTest,
    WriteError,
    VerifyError,
    BadSubcode,
    StickingTray,
    NoAnswer,
    WrongRevision,
    NeverReady,
};
inline constexpr size_t DefectCount = 11;
// The defect's name in the bench file and the truth file ("none", "slow_seek", ...).
const char* defectName(Defect d);
bool defectByName(const std::string& name, Defect& out);

struct LotConfig {
    int drives = 0; // 0: no lot, the bench's drive stays
    bool randomSeed = false;
    uint64_t seed = 1;
    std::string serialPrefix = "K7";
    int firstSerial = 1;
    std::string truthFile = "Z47R-lot.csv";
    int64_t startButtonMs = 0;
    // Standard deviations in percent.
    double spreadSeek = 0, spreadSpinUp = 0, spreadSpinDown = 0, spreadEject = 0, spreadLatency = 0;
    std::array<double, DefectCount> ratePercent{}; // by Defect; None unused
    std::map<int, Defect> units;                    // defects given by unit number
};

struct LotUnit {
    int number = 0; // 1 for the first unit
    std::string serial;
    Defect defect = Defect::None;
    UnitTiming timing;
};

class Lot {
  public:
    // model: the settings every unit starts from (the bench file's KRZ47R target).
    Lot(const LotConfig& config, const Krz47rSettings& model);
    ~Lot();
    Lot(const Lot&) = delete;
    Lot& operator=(const Lot&) = delete;

    uint64_t seed() const { return seed_; }
    int size() const { return config_.drives; }
    // The unit with this number (1 to size()); the same seed gives the same unit.
    LotUnit unit(int number) const;
    // The drive's settings for a unit; an unpowered unit with no answer past the end of the lot.
    Krz47rSettings settingsFor(int number, bool powered) const;
    // Appends the unit's line to the truth file (the file's heading first, once per start).
    void recordTruth(int number);
    // A message when the truth file could not be written (empty when all went well).
    const std::string& truthError() const { return truthError_; }

  private:
    LotConfig config_;
    Krz47rSettings model_;
    uint64_t seed_;
    std::FILE* truth_ = nullptr;
    bool headed_ = false;
    int recorded_ = 0; // the last unit in the truth file
    std::string truthError_;
};

} // namespace sim
