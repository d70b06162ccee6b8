// The manager's own cost per request, over a bus that completes inside the call, and the SG
// transport's TEST UNIT READY rate on a real device.
//   aspi_bench                  manager over an immediate bus
//   aspi_bench --sg TARGET [N]  N TEST UNIT READY requests (default 1000) to TARGET on adapter 0
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/srb_fill.h"
#include "platform/bus/sg_bus.h"

using namespace platform;

namespace {

using Steady = std::chrono::steady_clock;

// Completes every command with GOOD, moving the whole length: at once inside the call, or (when
// given a clock) on the program's next Idle(), which takes the manager through its time limit.
class ImmediateBus : public ScsiBus {
  public:
    explicit ImmediateBus(Clock* deferOn = nullptr) : clock_(deferOn) {}
    std::vector<AdapterInfo> adapters() override { return {{"IMMEDIATE", 7}}; }
    void execute(const BusRequest& request, Done done) override {
        if (!clock_) return complete(request.direction, request.length, done);
        clock_->scheduleAfter(0, [this, direction = request.direction, length = request.length,
                                  done = std::move(done)] { complete(direction, length, done); });
    }
    void reset(uint8_t, uint8_t, ResetDone done) override { done(host_status::Ok); }

  private:
    void complete(DataDirection direction, uint32_t length, const Done& done) {
        BusCompletion c;
        if (direction == DataDirection::In) {
            c.dataIn = data_.data();
            c.dataInLength = std::min<uint32_t>(length, uint32_t(data_.size()));
        }
        done(c);
    }
    Clock* clock_;
    std::array<uint8_t, 2048> data_{};
};

struct Program {
    Dos dos;
    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    FarPtr dataFar = dos.farMemory().map(data.data(), data.size());

    void fill(uint8_t target, std::initializer_list<uint8_t> cdb, uint32_t length) {
        fillExecuteSrb(block.data(), block.size(), {0, target, length, 26, dataFar}, cdb);
    }
    // One request as a program makes it: post through the entry, poll the status with Idle()
    // (or spin on it, to see the transport without the program's polling pauses).
    uint8_t post(AspiManager& manager, Clock& clock, bool spin = false) {
        dos.callFar(manager.entry(), blockFar);
        while (!readSrbStatus(block.data()))
            if (!spin) clock.Idle();
        return block[srb::Status];
    }
};

void report(const char* what, int n, Steady::duration took) {
    double ns = std::chrono::duration<double, std::nano>(took).count() / n;
    std::printf("%-44s %9d requests  %12.0f requests/s  %8.0f ns/request\n", what, n, 1e9 / ns, ns);
}

int managerCost() {
    constexpr int kRequests = 1000000;
    struct Case {
        const char* what;
        std::initializer_list<uint8_t> cdb;
        uint32_t length;
        bool deferred;
    };
    for (const Case& c : {Case{"TEST UNIT READY (no data)", {0x00, 0, 0, 0, 0, 0}, 0, false},
                          Case{"READ(10), 2048 bytes in", {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048, false},
                          Case{"TEST UNIT READY, done on the next Idle()", {0x00, 0, 0, 0, 0, 0}, 0, true}}) {
        auto clock = makeVirtualClock();
        ImmediateBus bus(c.deferred ? clock.get() : nullptr);
        Program program;
        AspiManager manager(program.dos, bus, *clock);
        manager.install();
        program.fill(6, c.cdb, c.length);
        auto start = Steady::now();
        for (int i = 0; i < kRequests; ++i)
            if (program.post(manager, *clock) != srb_status::Done) return 1;
        report(c.what, kRequests, Steady::now() - start);
    }
    std::printf("target: under 2000 ns/request\n");
    return 0;
}

int sgRate(uint8_t target, int n) {
    auto clock = makeRealClock();
    SgBus::Options options;
    options.clock = clock.get();
    SgBus bus(options);
    if (bus.adapters().empty()) {
        std::fprintf(stderr, "no SCSI host with devices\n");
        return 1;
    }
    std::string node = bus.devicePath(0, target);
    Program program;
    AspiManager manager(program.dos, bus, *clock);
    manager.install();
    program.fill(target, {0x00, 0, 0, 0, 0, 0}, 0);
    program.post(manager, *clock); // opens the device, clears a unit attention
    int errors = 0;
    auto start = Steady::now();
    for (int i = 0; i < n; ++i)
        if (program.post(manager, *clock) != srb_status::Done) ++errors;
    auto took = Steady::now() - start;
    std::string what = "SG TUR, polling with Idle(), " + (node.empty() ? std::string("no device") : node);
    report(what.c_str(), n, took);
    std::printf("%d errors\n", errors);
    return errors ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--sg") == 0)
        return sgRate(uint8_t(std::atoi(argv[2])), argc >= 4 ? std::atoi(argv[3]) : 1000);
    return managerCost();
}
