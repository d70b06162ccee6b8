/*
 * Turns the drive's mechanical movements into microseconds: a base time, mostly picked by speed,
 * is scaled by the unit's factor and a random draw, and slow faults add a fixed extra where they
 * apply. The random source is shared and moves on with each draw, so changing the order or number
 * of calls changes later times.
 */
#include "sim/drive/timing_model.h"

#include <cmath>
#include <cstdlib>

namespace sim {

namespace {
constexpr double SettleMs[3] = {60, 50, 40};
constexpr double TravelMs[3] = {260, 200, 160};
constexpr double SpinUpMs[3] = {1100, 1500, 2100};
constexpr double SpinDownMs[3] = {700, 1000, 1500};
constexpr double Jitter = 0.03;
constexpr double InnerMm = 25.0, OuterMm = 58.0, LinearMmPerMs = 1.3;
} // namespace

int64_t TimingModel::seekUs(uint32_t from, uint32_t to, int speed) {
    // No movement costs no settle time and takes no random draw.
    if (from == to) return 0;
    const double stroke = std::abs(static_cast<double>(to) - static_cast<double>(from)) / DiscBlocks;
    const int i = index(speed);
    // A quarter stroke at x1 has root 0.5: 60 + 260 x 0.5 = 190 ms before scaling.
    const double ms = SettleMs[i] + TravelMs[i] * std::sqrt(std::min(stroke, 1.0));
    return static_cast<int64_t>(ms * unit_.seek * rng_.around(Jitter) * 1000.0) + slow_.seekExtraMs * 1000;
}

int64_t TimingModel::latencyUs(uint32_t lba, int speed) {
    const double f = std::min(1.0, static_cast<double>(lba) / DiscBlocks);
    // Blocks fill the disc by area, so the squared radius grows evenly: half way lies at 44.7 mm,
    // not 41.5.
    const double r = std::sqrt(InnerMm * InnerMm + (OuterMm * OuterMm - InnerMm * InnerMm) * f);
    const double revolutionMs = 2.0 * 3.14159265358979323846 * r / LinearMmPerMs / speed;
    return static_cast<int64_t>(revolutionMs * unit_.latency * rng_.unit() * 1000.0);
}

int64_t TimingModel::spinUpUs(int speed) {
    return static_cast<int64_t>(SpinUpMs[index(speed)] * unit_.spinUp * rng_.around(Jitter) * 1000.0) +
           slow_.spinUpExtraMs * 1000;
}

int64_t TimingModel::spinDownUs(int speed) {
    return static_cast<int64_t>(SpinDownMs[index(speed)] * unit_.spinDown * rng_.around(Jitter) * 1000.0) +
           slow_.spinDownExtraMs * 1000;
}

// The base is already in microseconds, so there is no factor 1000. The slow eject extra is not
// included; ejectExtraUs() gives it.
int64_t TimingModel::trayOpenUs() {
    return static_cast<int64_t>(TrayOpenUs * unit_.eject * rng_.around(Jitter));
}
int64_t TimingModel::trayCloseUs() {
    return static_cast<int64_t>(TrayCloseUs * unit_.eject * rng_.around(Jitter));
}

} // namespace sim
