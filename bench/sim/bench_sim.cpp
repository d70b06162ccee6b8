// Figures of the simulated bench on the virtual clock: READ(10) commands per second of wall time,
// straight to the bus and through the ASPI manager as the programs post them, the wall time of a
// command sequence shaped like one acceptance run with production loop counts, and the modelled
// times of a healthy drive (for the limits of a setup file).
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/srb_fill.h"
#include "platform/clock/clock.h"
#include "sim/sim_bench.h"

namespace {

using Wall = std::chrono::steady_clock;

// Sends commands straight to the bus, one at a time, and advances the clock itself until each
// completes. data and last hold the latest command's result and are reused by the next, so read
// them before sending another.
struct Runner {
    Runner(platform::Clock& c, platform::ScsiBus& b) : clock(c), bus(b) {}
    platform::Clock& clock;
    platform::ScsiBus& bus;
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    platform::BusCompletion last{};
    uint64_t commands = 0;
    uint64_t idles = 0;

    // Returns a reference to last, so the result changes with the next call. data has a fixed
    // 65536 bytes and the copy into it is unchecked, which bounds the length a caller may ask for;
    // the longest transfer here is 16 blocks, 32768 bytes.
    const platform::BusCompletion& run(std::initializer_list<uint8_t> cdb, uint32_t length,
                                       platform::DataDirection dir = platform::DataDirection::In,
                                       const uint8_t* out = nullptr) {
        platform::BusRequest r;
        r.target = 6;
        r.cdbLength = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
        r.length = length;
        // A zero length overrides dir, so commands without a data phase can leave the argument at
        // its default.
        r.direction = length ? dir : platform::DataDirection::None;
        r.dataOut = out;
        r.senseLength = 26;
        bool done = false;
        // The callback writes to the local done by reference. That holds because run() does not
        // return before the completion has set it; a timeout added to the wait would leave the
        // callback with a dead reference.
        bus.execute(r, [&](const platform::BusCompletion& c) {
            last = c;
            if (c.dataIn) std::copy_n(c.dataIn, c.dataInLength, data.begin());
            done = true;
        });
        // As the programs wait for a request: nothing but its completion ends the wait.
        while (!done) {
            clock.IdleUntilEvent();
            ++idles;
        }
        ++commands;
        return last;
    }
    // Returns the modelled duration in microseconds, not wall time. The address goes in high byte
    // first: 269999 is 0x00041EAF, sent as 00 04 1E AF. With fua the 0x08 bit asks for the medium
    // rather than the cache, so that repeated addresses still cost a seek.
    int64_t read10(uint32_t lba, uint8_t blocks = 1, bool fua = true) {
        return run({0x28, uint8_t(fua ? 0x08 : 0), uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                    uint8_t(lba), 0, 0, blocks, 0},
                   blocks * 2048u)
            .durationUs;
    }
    // MODE SELECT(6) with a four-byte zero header followed by page 0x31, whose first parameter
    // byte is the code. The list can live on the stack because run() waits for the completion.
    void speed(uint8_t code) {
        const uint8_t p[8] = {0, 0, 0, 0, 0x31, 0x02, code, 0};
        run({0x15, 0, 0, 0, 8, 0}, 8, platform::DataDirection::Out, p);
    }
    // Waits in clock time. The loop checks the time again after each idle, so an early return from
    // idleUntil does not shorten the wait; 0 ms returns at once.
    void waitMs(int64_t ms) {
        const int64_t until = clock.nowUs() + ms * 1000;
        platform::PollWait wait(clock);
        while (clock.nowUs() < until)
            wait.idleUntil(until);
    }
    // Polls REQUEST SENSE every 500 ms until the sense key, the low four bits of byte 2, is 0. The
    // length test matters because data keeps the previous command's bytes when nothing comes back.
    // After 2000 tries it returns too, so returning does not prove the drive is ready.
    void untilReady() {
        for (int i = 0; i < 2000; ++i) {
            run({0x03, 0, 0, 0, 0xFF, 0}, 26);
            if ((data[2] & 0x0F) == 0 && last.dataInLength) return;
            waitMs(500);
        }
    }
};

// Advances s and returns 15 bits, 0 to 32767. From seed 1234 the state becomes 266623053 and the
// result 4068, which as a wait (% 250) gives 68 ms.
uint32_t lcg(uint32_t& s) {
    s = s * 214013u + 2531011u;
    return (s >> 16) & 0x7FFF;
}

// One acceptance run: power-on wait, identification, insert, self test, TOC, spin and seek timing at
// three speeds (full, one-third, random: 100 reads each), two write and verify items (30 packets of
// 16 blocks), the CD-R change, CD-R seek timing at two speeds, eject.
void acceptanceRun(Runner& r, sim::SimBench& bench) {
    // A fixed seed gives the same waits and addresses on every run, so wall times can be compared.
    uint32_t seed = 1234;
    for (int i = 0; i < 3; ++i)
        r.run({0x03, 0, 0, 0, 0xFF, 0}, 26);
    r.run({0x12, 0, 0, 0, 0x24, 0}, 255);
    bench.handleHotKey(0x4300);
    r.untilReady();
    r.run({0x1D, 0x04, 0, 0, 0, 0}, 0);
    r.run({0x43, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0}, 255);
    const uint8_t codes[3] = {0x00, 0x01, 0xFF};
    // Uses the first `speeds` entries of codes and shares seed across calls, so the second call
    // continues the random sequence instead of repeating it.
    auto seekItems = [&](int speeds, int loops) {
        for (int s = 0; s < speeds; ++s) {
            r.run({0x1B, 0, 0, 0, 0, 0}, 0);
            r.speed(codes[s]);
            r.run({0x1B, 0, 0, 0, 1, 0}, 0);
            // Moves to the far end first, so that the first read of address 0 in the loop is
            // already a full stroke.
            r.read10(269999);
            for (int i = 0; i < loops; ++i) {
                r.read10(0);
                r.waitMs(lcg(seed) % 250);
                r.read10(269999);
                r.waitMs(lcg(seed) % 250);
            }
            r.run({0x1B, 0, 0, 0, 0, 0}, 0);
        }
        for (int s = 0; s < speeds; ++s) {
            r.speed(codes[s]);
            r.run({0x01, 0, 0, 0, 0, 0}, 0);
            for (int i = 0; i < loops; ++i) {
                // The two addresses are 90000 blocks apart, a third of the 270000 in use.
                r.read10(67500);
                r.waitMs(lcg(seed) % 250);
                r.read10(157500);
                r.waitMs(lcg(seed) % 250);
            }
        }
        for (int s = 0; s < speeds; ++s) {
            r.speed(codes[s]);
            // Twice the loops, because a pass here makes one read where the loops above make two:
            // 100 reads for 50 loops.
            for (int i = 0; i < 2 * loops; ++i) {
                // One draw reaches only 32767, so two are multiplied to cover the disc; the
                // largest product, 1073676289, still fits 32 bits. The calls may run in either
                // order, but the product is the same.
                r.read10((lcg(seed) * lcg(seed)) % 270000);
                r.waitMs(lcg(seed) % 250);
            }
        }
    };
    seekItems(3, 50);
    bench.handleHotKey(0x4400);
    r.untilReady();
    std::vector<uint8_t> packet(16 * 2048, 0x5A);
    uint32_t nwa = 0;
    for (int s = 0; s < 2; ++s) {
        r.speed(codes[s]);
        for (int j = 0; j < 30; ++j) {
            r.run({0x2A, 0, 0, uint8_t(nwa >> 16), uint8_t(nwa >> 8), uint8_t(nwa), 0, 0, 16, 0}, 16 * 2048,
                  platform::DataDirection::Out, packet.data());
            nwa += 16;
        }
        // Reads back just the 30 packets of this speed (30 * 16 = 480 blocks): 0 to 479 in the
        // first pass, 480 to 959 in the second, as nwa runs on.
        for (uint32_t a = nwa - 480; a < nwa; a += 16)
            r.read10(a, 16, false);
    }
    bench.handleHotKey(0x8500);
    r.untilReady();
    seekItems(2, 50);
    r.run({0x1B, 0, 0, 0, 2, 0}, 0);
}

// Needs a fresh bench, since it loads the disc itself. Reads follow each other without the random
// waits of the acceptance run.
void healthyFigures(platform::Clock& clock, sim::SimBench& bench) {
    Runner r(clock, bench.bus());
    bench.handleHotKey(0x4300);
    r.untilReady();
    std::printf("\nModelled read times of a healthy drive (ms, 400 reads each: min / mean / max)\n");
    const char* names[3] = {"x1", "x2", "MAX"};
    const uint8_t codes[3] = {0x00, 0x01, 0xFF};
    const uint32_t pairs[2][2] = {{0, 269999}, {67500, 157500}};
    for (int p = 0; p < 2; ++p)
        for (int s = 0; s < 3; ++s) {
            r.speed(codes[s]);
            // Untimed read that places the head at the second address, so the first timed read
            // makes the whole move.
            r.read10(pairs[p][1]);
            int64_t lo = 1 << 30, hi = 0, sum = 0;
            for (int i = 0; i < 200; ++i)
                for (uint32_t a : pairs[p]) {
                    // Whole milliseconds, rounded down per read; the mean is rounded down again.
                    const int64_t ms = r.read10(a) / 1000;
                    lo = std::min(lo, ms);
                    hi = std::max(hi, ms);
                    sum += ms;
                }
            std::printf("  %-10s %-4s %4lld / %4lld / %4lld\n", p ? "one-third" : "full", names[s],
                        static_cast<long long>(lo), static_cast<long long>(sum / 400),
                        static_cast<long long>(hi));
        }
}


// A request block and a data buffer as a program holds them, posted through the manager's entry
// and polled as atpZ47 polls its status byte.
struct ManagerRunner {
    // Member order matters: dos must exist before manager and the far pointers, and block and data
    // before they are mapped. Resizing data later would leave dataFar on the old storage.
    ManagerRunner(platform::Clock& c, platform::ScsiBus& bus) : clock(c), manager(dos, bus, c) {
        manager.install();
    }
    platform::Clock& clock;
    platform::Dos dos;
    platform::AspiManager manager;
    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    platform::FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    platform::FarPtr dataFar = dos.farMemory().map(data.data(), data.size());
    uint64_t idles = 0;

    uint8_t read10(uint32_t lba) {
        platform::fillExecuteSrb(block.data(), block.size(), {0, 6, 2048, 26, dataFar},
                                 {0x28, 0x08, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                                  uint8_t(lba), 0, 0, 1, 0});
        // The poll below ends on any nonzero status, so the block must start at 0 or the previous
        // read's status could end the wait early. One block serves every read, which allows only
        // one request at a time.
        block[platform::srb::Status] = 0;
        dos.callFar(manager.entry(), blockFar);
        while (!platform::readSrbStatus(block.data())) {
            clock.IdleUntilEvent();
            ++idles;
        }
        return block[platform::srb::Status];
    }
};

} // namespace

// Each measurement builds its own clock and bench, so no disc, head position or time carries over.
// The targets are only printed; a failed read through the manager is what makes the exit status 1.
int main() {
    constexpr int N = 400000;
    auto rate = [](const char* what, double s, double idles, double goal) {
        std::printf("READ(10), %s: %d commands in %.3f s wall = %.0f commands/s (target >= %.0f), %.1f idle "
                    "passes a command\n",
                    what, N, s, N / s, goal, idles);
    };
    // Straight to the bus, waiting as the programs wait; a long idle quantum changes nothing there.
    for (bool sequential : {false, true}) {
        auto clock = platform::makeVirtualClock();
        sim::BenchConfig config = sim::BenchConfig::serviceBench();
        config.targets[6]->drive.disc = sim::DiscKind::PressedReference;
        sim::SimBench bench(*clock, config);
        bench.drive()->setRecording(false);
        Runner r(*clock, bench.bus());
        for (int i = 0; i < 3; ++i)
            r.run({0x03, 0, 0, 0, 0xFF, 0}, 26);
        uint32_t seed = 7;
        // Leaves the sense commands above out of the idle passes per command.
        r.idles = r.commands = 0;
        const auto t0 = Wall::now();
        // Sequential addresses wrap at 270000, so the 400000 reads go round once and end at
        // 129999.
        for (int i = 0; i < N; ++i)
            r.read10(sequential ? i % 270000 : (lcg(seed) * lcg(seed)) % 270000);
        const double s = std::chrono::duration<double>(Wall::now() - t0).count();
        rate(sequential ? "sequential addresses, on the bus" : "random addresses, on the bus", s,
             double(r.idles) / N, 1e6);
    }
    {
        auto clock = platform::makeVirtualClock();
        sim::BenchConfig config = sim::BenchConfig::serviceBench();
        config.targets[6]->drive.disc = sim::DiscKind::PressedReference;
        sim::SimBench bench(*clock, config);
        bench.drive()->setRecording(false);
        Runner warm(*clock, bench.bus());
        for (int i = 0; i < 3; ++i)
            warm.run({0x03, 0, 0, 0, 0xFF, 0}, 26);
        // Built after the warm-up and before t0, so neither set-up nor the sense commands count in
        // the time or in idles.
        ManagerRunner m(*clock, bench.bus());
        uint32_t seed = 7;
        const auto t0 = Wall::now();
        for (int i = 0; i < N; ++i)
            if (m.read10((lcg(seed) * lcg(seed)) % 270000) != platform::srb_status::Done) {
                std::fprintf(stderr, "bench_sim: READ(10) through the manager failed\n");
                return 1;
            }
        const double s = std::chrono::duration<double>(Wall::now() - t0).count();
        rate("random addresses, through the ASPI manager", s, double(m.idles) / N, 2e6);
    }
    {
        auto clock = platform::makeVirtualClock();
        sim::SimBench bench(*clock, sim::BenchConfig::serviceBench());
        Runner r(*clock, bench.bus());
        // Two clocks are read: v0 gives the modelled drive time, t0 the real time spent simulating
        // it.
        const int64_t v0 = clock->nowUs();
        const auto t0 = Wall::now();
        acceptanceRun(r, bench);
        const double s = std::chrono::duration<double>(Wall::now() - t0).count();
        std::printf(
            "Acceptance-run sequence: %llu commands, %.1f s of drive time, %.3f s wall (target < 1 s)\n",
            static_cast<unsigned long long>(r.commands), (clock->nowUs() - v0) / 1e6, s);
    }
    {
        auto clock = platform::makeVirtualClock();
        sim::SimBench bench(*clock, sim::BenchConfig::serviceBench());
        healthyFigures(*clock, bench);
    }
    return 0;
}
