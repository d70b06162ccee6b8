/*
 * Works out the units of a lot from its settings, its seed and the unit's number, so no unit is
 * stored and they can be asked for in any order. unit() draws serial number, timing and defect;
 * settingsFor() turns that result into drive settings and faults, and recordTruth() draws the same
 * unit again to write it down. The truth file is opened at the first line to be written, and after
 * an error nothing more is recorded.
 */
#include "sim/lot/lot.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <random>

#include "sim/core/rng.h"

namespace sim {

namespace {

// Indexed by the value of Defect, so the order must match the enum. A new defect also needs
// DefectCount raised and a case in Lot::settingsFor().
constexpr const char* DefectNames[DefectCount] = {
    "none",         "slow_seek", "slow_spin_up",   "self_test",  "write_error", "verify_error",
    "bad_subcode",  "sticking_tray", "no_answer", "wrong_revision", "never_ready",
};

constexpr int64_t SlowSeekMs = 250;
constexpr int64_t SlowSpinUpMs = 1000;
constexpr int64_t StickingTrayMs = 2000;
constexpr int WriteErrorWithin = 8; // the failing write is one of the first packets
constexpr const char* WrongRevision = "1.07";

// A unit's own random source: from the lot's seed and its number, so a unit does not depend on
// how many random numbers the units before it used.
Rng unitRng(uint64_t seed, int number) {
    // The large odd multiplier gives neighbouring numbers seeds that differ in many bits, and the
    // first output of that generator seeds the one handed out.
    Rng mix(seed ^ (0x9E3779B97F4A7C15ull * static_cast<uint64_t>(number)));
    return Rng(mix.next());
}

// A factor 1 + N(0, sd) kept within three standard deviations.
double factor(Rng& rng, double sdPercent) {
    // Box-Muller turns two uniform draws into one normal value; the lower bound keeps log() away
    // from zero. With sdPercent 3 the result stays between 0.91 and 1.09.
    const double u1 = std::max(rng.unit(), 1e-12), u2 = rng.unit();
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * 3.14159265358979323846 * u2);
    const double sd = sdPercent / 100.0;
    return 1.0 + std::clamp(z, -3.0, 3.0) * sd;
}

} // namespace

const char* defectName(Defect d) {
    const auto i = static_cast<size_t>(d);
    return i < DefectCount ? DefectNames[i] : "?";
}

bool defectByName(const std::string& name, Defect& out) {
    // The search starts at 1, so "none" is not found here and a caller that accepts it must test
    // for it itself. On false, out is left as it was.
    for (size_t i = 1; i < DefectCount; ++i)
        if (name == DefectNames[i]) {
            out = static_cast<Defect>(i);
            return true;
        }
    return false;
}

Lot::Lot(const LotConfig& config, const Krz47rSettings& model) : config_(config), model_(model) {
    // Two 32-bit draws make up a 64-bit random seed. It is fixed here for the life of the lot, and
    // seed() gives it out.
    seed_ = config.randomSeed ? (uint64_t{std::random_device{}()} << 32 | std::random_device{}()) : config.seed;
}

Lot::~Lot() {
    if (truth_) std::fclose(truth_);
}

LotUnit Lot::unit(int number) const {
    LotUnit u;
    u.number = number;
    Rng rng = unitRng(seed_, number);
    std::string digits = std::to_string(config_.firstSerial + number - 1);
    // Prefix "K7" leaves 7 places, so number 1 becomes K70000001. A prefix of 8 or more characters
    // still leaves one place, and digits that need more room are not cut.
    const size_t width = 9 - std::min<size_t>(config_.serialPrefix.size(), 8);
    if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
    u.serial = config_.serialPrefix + digits;
    // The order of the draws belongs to the seed's meaning: moving one or adding one in between
    // turns the same seed into a different lot.
    u.timing.seek = factor(rng, config_.spreadSeek);
    u.timing.spinUp = factor(rng, config_.spreadSpinUp);
    u.timing.spinDown = factor(rng, config_.spreadSpinDown);
    u.timing.eject = factor(rng, config_.spreadEject);
    u.timing.latency = factor(rng, config_.spreadLatency);
    // One draw is measured against the shares laid end to end, which gives at most one defect.
    // With slow_seek 0.5 and slow_spin_up 0.3, a draw of 0.6 passes the first, leaves 0.1 and
    // picks slow_spin_up; a draw beyond all shares leaves the unit without a defect.
    double draw = rng.unit() * 100.0;
    for (size_t i = 1; i < DefectCount; ++i) {
        if (draw < config_.ratePercent[i]) {
            u.defect = static_cast<Defect>(i);
            break;
        }
        draw -= config_.ratePercent[i];
    }
    // Applied after the draws, so giving a unit its defect changes neither its serial number nor
    // its timing.
    if (auto it = config_.units.find(number); it != config_.units.end()) u.defect = it->second;
    return u;
}

Krz47rSettings Lot::settingsFor(int number, bool powered) const {
    Krz47rSettings s = model_;
    s.powered = powered;
    s.disc = DiscKind::None;
    s.trayOpen = false;
    s.faults = Krz47rFaults{};
    if (number < 1 || number > config_.drives) {
        s.faults.noAnswer = true;
        s.serial = "";
        return s;
    }
    const LotUnit u = unit(number);
    s.serial = u.serial;
    s.timing = u.timing;
    // A separate source for details of the defect, so drawing from it cannot shift what unit()
    // draws.
    Rng rng = unitRng(seed_ ^ 0x5EEDull, number);
    switch (u.defect) {
    case Defect::None:
        break;
    case Defect::SlowSeek:
        s.faults.slow.seekExtraMs = SlowSeekMs;
        break;
    case Defect::SlowSpinUp:
        s.faults.slow.spinUpExtraMs = SlowSpinUpMs;
        break;
    case Defect::SelfTest:
        s.faults.selfTestFails = true;
        break;
    case Defect::WriteError:
        // The remainder is 0 to 7, so the failing write is number 1 to 8; a draw of 11 gives 4.
        s.faults.writeErrorAt = 1 + static_cast<int>(rng.next() % WriteErrorWithin);
        break;
    case Defect::VerifyError:
        s.faults.verifyError = true;
        break;
    case Defect::BadSubcode:
        s.faults.badSubcode = true;
        break;
    case Defect::StickingTray:
        s.faults.slow.ejectExtraMs = StickingTrayMs;
        break;
    case Defect::NoAnswer:
        s.faults.noAnswer = true;
        break;
    case Defect::WrongRevision:
        s.revision = WrongRevision;
        break;
    case Defect::NeverReady:
        s.faults.neverReady = true;
        break;
    }
    return s;
}

void Lot::recordTruth(int number) {
    // Units are written in rising order and once each, so powering the same unit again adds no
    // second line.
    if (number <= recorded_ || number > config_.drives || !truthError_.empty()) return;
    recorded_ = number;
    if (!truth_) {
        truth_ = std::fopen(config_.truthFile.c_str(), "a");
        if (!truth_) {
            truthError_ = config_.truthFile + ": cannot write the lot's truth file: " + std::strerror(errno);
            return;
        }
    }
    // The file may hold earlier lots, so the heading goes by this object's own flag and not by
    // whether the file is empty.
    if (!headed_) {
        std::fprintf(truth_, "# lot of %d drives, seed %llu\n", config_.drives,
                     static_cast<unsigned long long>(seed_));
        std::fprintf(truth_, "\"Drive\",\"Serial\",\"Defect\",\"Seek\",\"SpinUp\",\"SpinDown\",\"Eject\","
                             "\"Latency\"\n");
        headed_ = true;
    }
    const LotUnit u = unit(number);
    std::fprintf(truth_, "%8d, %s, %s, %.3f, %.3f, %.3f, %.3f, %.3f\n", u.number, u.serial.c_str(),
                 defectName(u.defect), u.timing.seek, u.timing.spinUp, u.timing.spinDown, u.timing.eject,
                 u.timing.latency);
    // Kept line by line, so a shift broken off still tells what was tested.
    if (std::fflush(truth_) != 0 || std::ferror(truth_))
        truthError_ = config_.truthFile + ": cannot write the lot's truth file: " + std::strerror(errno);
}

} // namespace sim
