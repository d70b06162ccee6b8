#pragma once
// The rings of z47target's backstores served from the simulated bench: every command goes to the
// bench's own bus, as with --bus=sim, on the real clock, and is answered when the model ends it.
// One thread: the rings, the control input and the clock's due actions are taken in turn.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/sim_bench.h"
#include "sim/tcmu/ring.h"
#include "sim/tools/z47target_kernel.h"

namespace z47target {

class Server {
  public:
    Server(platform::Clock& clock, sim::SimBench& bench, unsigned cmdTimeOutSeconds, bool verbose);
    ~Server();
    // The helper threads, for the caller to join while it serves the rings (they send through the
    // devices).
    std::vector<std::thread> takeHelpers() { return std::move(helpers_); }

    // Starts serving a backstore's ring; false with a reason when the ring makes no sense.
    bool serve(Backstore& b, std::string& error);
    // Waits up to maxWaitMs for the rings or the extra descriptors, then runs what is due.
    // Returns the extra descriptors that became readable.
    std::vector<int> pass(int maxWaitMs, const std::vector<int>& extraFds);
    // Whether the model of a target answers selection now (it is linked when it does).
    bool answers(uint8_t id);
    // One operator or control line; returns the reply (empty: nothing to say).
    std::string control(const std::string& line, bool& quit);
    // Commands taken from the rings and not answered yet.
    size_t inFlight() const;
    std::string status() const;
    // Lets go of the commands the model will not end (before the LUNs are removed, which waits).
    void releaseAll();
    // The same for one target, before its LUN is removed.
    void releaseTarget(uint8_t id);
    void setDevice(uint8_t id, const std::string& sg, const std::string& hctl);

  private:
    struct Held {
        sim::tcmu::Request request;
        uint64_t serial = 0;
        int64_t sinceUs = 0;
        bool unanswered = false; // the model will not end it; an abort or the time limit does
    };
    struct Served {
        uint8_t id = 0;
        Backstore* backstore = nullptr;
        std::unique_ptr<sim::tcmu::Ring> ring;
        sim::SimTarget* model = nullptr;
        std::map<uint16_t, Held> held;
        std::string sg, hctl;
    };

    void readRing(Served& s);
    void start(Served& s, const sim::tcmu::Request& r);
    void submit(Served& s, Held& h);
    void finish(Served& s, uint16_t cmdId, uint64_t serial, const platform::BusCompletion& c);
    void answer(Served& s, uint16_t cmdId, const sim::tcmu::Ring::Response& r);
    void expire();
    sim::Krz47r* drive(int id);

    platform::Clock& clock_;
    sim::SimBench& bench_;
    int64_t limitUs_;
    bool verbose_;
    uint64_t serial_ = 0;
    std::vector<std::unique_ptr<Served>> served_;
    std::vector<std::thread> helpers_;
};

} // namespace z47target
