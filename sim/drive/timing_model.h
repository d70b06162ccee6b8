#pragma once
// The KRZ47R's timing. Every figure is in milliseconds; x1/x2/x4 are the single, double and maximum
// speed (speed factor 1, 2, 4). A healthy drive (no slow fault), times as a host measures them:
//
//   seek (travel + settle)   settle 60 / 50 / 40, plus travel 260 / 200 / 160 x sqrt(stroke / 333000)
//   rotational latency       uniform 0 .. one revolution: 2 pi r / 1.3 m/s / speed, r from 25 mm
//                            (block 0) to 58 mm (block 333000); at x1 121 ms inner, 280 ms outer
//   transfer                 one 2048-byte block in 1/75 s / speed (13.3 / 6.7 / 3.3), plus the bus
//                            at 10 MB/s and 0.5 ms of command overhead
//   read of one block with force unit access after a seek, as measured over 400 reads
//   (min / mean / max):
//     full stroke 0 <-> 269999          x1 300 / 405 / 570   x2 230 / 285 / 375   x4 180 / 210 / 260
//     one-third stroke 67500 <-> 157500  x1 205 / 305 / 425   x2 155 / 205 / 270   x4 125 / 150 / 185
//     random addresses 0-269999          from the random stroke: x1 ~65-600, x2 ~55-400, x4 ~45-270
//   (bench/sim prints these figures; limits of about 1.5 x the maximum leave a healthy drive margin)
//   spin-up from stop        1100 / 1500 / 2100, spin-down 700 / 1000 / 1500 (each +-3 %)
//   speed change while spinning 500; tray out 750, tray in 850; TOC read after spin-up 800
//   eject of a spinning disc  spin-down at its speed + tray out (x1 ~1450, x2 ~1750, x4 ~2250)
//   write of a packet        seek + latency + (blocks + 7 link blocks) at x1 or x2 (x4 writes at x2)
//   power-on until the drive answers selection 1500; SEND DIAGNOSTIC self test 1500
//   firmware reprogramming   256 KiB image 8000, 512 KiB image 12000, boot block 3000
// The jitter is drawn from the bench's seeded random source. A unit of a lot scales its seek, spin,
// tray and latency times by its own factors (1 for the model); slow faults add their extra time.
#include <cstdint>

#include "sim/core/rng.h"

namespace sim {

struct SlowFaults {
    int64_t seekExtraMs = 0;
    int64_t spinUpExtraMs = 0;
    int64_t spinDownExtraMs = 0;
    int64_t ejectExtraMs = 0;
};

// How one unit differs from the model: a factor on each kind of time.
struct UnitTiming {
    double seek = 1.0;
    double spinUp = 1.0;
    double spinDown = 1.0;
    double eject = 1.0; // tray out and in
    double latency = 1.0;
};

class TimingModel {
  public:
    static constexpr uint32_t DiscBlocks = 333000;
    static constexpr int64_t CommandUs = 500;
    static constexpr int64_t SpeedChangeUs = 500000;
    static constexpr int64_t TrayOpenUs = 750000;
    static constexpr int64_t TrayCloseUs = 850000;
    static constexpr int64_t TocReadUs = 800000;
    static constexpr int64_t PowerOnUs = 1500000;
    static constexpr int64_t SelfTestUs = 1500000;
    static constexpr int64_t ReprogramSmallUs = 8000000;
    static constexpr int64_t ReprogramLargeUs = 12000000;
    static constexpr int64_t ReprogramBootUs = 3000000;
    static constexpr uint32_t LinkBlocks = 7;

    explicit TimingModel(Rng& rng) : rng_(rng) {}
    void setSlow(const SlowFaults& slow) { slow_ = slow; }
    const SlowFaults& slow() const { return slow_; }
    void setUnit(const UnitTiming& unit) { unit_ = unit; }

    // speed is the factor 1, 2 or 4.
    int64_t seekUs(uint32_t from, uint32_t to, int speed);
    int64_t latencyUs(uint32_t lba, int speed);
    static int64_t blockUs(int speed) { return 1000000 / (75 * speed); }
    static int64_t busUs(uint32_t bytes) { return bytes / 10; }
    int64_t spinUpUs(int speed);
    int64_t spinDownUs(int speed);
    int64_t trayOpenUs();
    int64_t trayCloseUs();
    int64_t ejectExtraUs() const { return slow_.ejectExtraMs * 1000; }

  private:
    static int index(int speed) { return speed >= 4 ? 2 : speed >= 2 ? 1 : 0; }
    Rng& rng_;
    SlowFaults slow_;
    UnitTiming unit_;
};

} // namespace sim
