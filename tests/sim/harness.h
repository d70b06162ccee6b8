/*
 * Turns the callback-based bus into plain calls: run() posts a request, idles the virtual clock
 * until the completion comes and returns a Reply with copies of the data and sense bytes. The
 * other calls build on it: out() sends data, sense() asks for the drive's state, and settle()
 * repeats sense() until the drive is ready. Time passes only while the clock idles, so each call
 * moves a test forward. A test usually shapes a bench with benchWith(), builds a Harness from it
 * and settles before its real commands.
 */
#pragma once
// Drives the simulated bench through its bus on the virtual clock, one command at a time, the way
// the programs do: post, then idle until the completion arrives.
#include <array>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/sim_bench.h"

namespace simtest {

struct Reply {
    platform::BusCompletion completion;
    std::vector<uint8_t> data;
    // Zero-filled, so key() and asc() give 0 when a command brings no sense bytes.
    std::array<uint8_t, 26> sense{};
    uint8_t status() const { return completion.targetStatus; }
    uint8_t host() const { return completion.hostStatus; }
    uint8_t key() const { return sense[2] & 0x0F; }
    uint8_t asc() const { return sense[12]; }
    uint8_t ascq() const { return sense[13]; }
    int64_t ms() const { return completion.durationUs / 1000; }
    bool good() const { return host() == 0 && status() == 0; }
};

class Harness {
  public:
    explicit Harness(const sim::BenchConfig& config = sim::BenchConfig::serviceBench())
        : clock(platform::makeVirtualClock()), bench(std::make_unique<sim::SimBench>(*clock, config)) {}

    Reply run(uint8_t id, std::initializer_list<uint8_t> cdb, uint32_t length = 0,
              platform::DataDirection dir = platform::DataDirection::In, const uint8_t* out = nullptr) {
        platform::BusRequest r;
        r.target = id;
        r.cdbLength = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
        r.length = length;
        // A length of 0 means no data phase, whatever direction was passed.
        r.direction = length ? dir : platform::DataDirection::None;
        r.dataOut = out;
        r.senseLength = 26;
        Reply reply;
        bool done = false;
        bench->bus().execute(r, [&](const platform::BusCompletion& c) {
            reply.completion = c;
            // Copied inside the callback, so the Reply owns its bytes.
            if (c.dataIn) reply.data.assign(c.dataIn, c.dataIn + c.dataInLength);
            std::copy_n(c.sense.begin(), std::min<size_t>(26, c.senseLength), reply.sense.begin());
            done = true;
        });
        // The limit ends the wait for a command that does not complete.
        for (int i = 0; !done && i < 10000000; ++i)
            clock->Idle();
        return reply;
    }
    Reply out(uint8_t id, std::initializer_list<uint8_t> cdb, const std::vector<uint8_t>& data) {
        return run(id, cdb, static_cast<uint32_t>(data.size()), platform::DataDirection::Out, data.data());
    }
    // REQUEST SENSE as the test program sends it; gives {key, asc}.
    std::pair<int, int> sense(uint8_t id = 6) {
        Reply r = run(id, {0x03, 0, 0, 0, 0xFF, 0}, 26);
        // A reply too short for byte 12 gives {-1, -1}, which equals no real answer.
        if (!r.good() || r.data.size() < 14) return {-1, -1};
        return {r.data[2] & 0x0F, r.data[12]};
    }
    void waitMs(int64_t ms) {
        const int64_t until = clock->nowUs() + ms * 1000;
        while (clock->nowUs() < until)
            clock->Idle();
    }
    // Clears the power-on conditions and waits until the drive is ready with the disc it holds.
    void settle(uint8_t id = 6) {
        // Gives up without an error after 200 rounds; an empty drive takes them all, about 20 s.
        for (int i = 0; i < 200; ++i) {
            if (sense(id) == std::pair<int, int>{0, 0}) return;
            waitMs(100);
        }
    }
    sim::Krz47r& drive() { return *bench->drive(6); }

    // Declared before bench, which is built on it, so it is created first and destroyed last.
    std::unique_ptr<platform::Clock> clock;
    std::unique_ptr<sim::SimBench> bench;
};

inline sim::BenchConfig benchWith(sim::DiscKind disc, const sim::Krz47rFaults& faults = {}) {
    sim::BenchConfig config = sim::BenchConfig::serviceBench();
    // Target 6 is the drive that drive() and the defaults above use.
    config.targets[6]->drive.disc = disc;
    config.targets[6]->drive.faults = faults;
    return config;
}

} // namespace simtest
