#pragma once
// An updater run in-process against the simulated service bench (KRZ47R at ID 6) on the virtual
// clock: the real manager over the bench's bus, with a thin bus in between that keeps what every
// WRITE BUFFER carried and can fail a chosen one. Images are made as the drive accepts them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "sim/drive/firmware_image.h"
#include "sim/drive/krz47r.h"
#include "sim/sim_bench.h"
#include "tests/scsi_lib/capture.h"
#include "updaters/updater.h"

namespace updaters::test {

using scsi_lib::test::Capture;

// CHECK CONDITION with fixed-format sense: key, ASC, ASCQ.
inline platform::BusCompletion checkCondition(uint8_t key, uint8_t asc, uint8_t ascq) {
    platform::BusCompletion c;
    c.targetStatus = platform::target_status::CheckCondition;
    c.senseLength = 18;
    c.sense[0] = 0x70;
    c.sense[2] = key;
    c.sense[7] = 10;
    c.sense[12] = asc;
    c.sense[13] = ascq;
    return c;
}

// What went through the bus for one command, and a way to fail the n-th WRITE BUFFER.
class WatchingBus : public platform::ScsiBus {
  public:
    struct Seen {
        std::vector<uint8_t> cdb;
        uint32_t length = 0;
        std::vector<uint8_t> dataOut;
    };
    explicit WatchingBus(platform::ScsiBus& inner) : inner_(inner) {}

    std::vector<platform::AdapterInfo> adapters() override { return inner_.adapters(); }
    void execute(const platform::BusRequest& request, Done done) override {
        Seen s;
        s.cdb.assign(request.cdb.begin(), request.cdb.begin() + request.cdbLength);
        s.length = request.length;
        if (request.dataOut) s.dataOut.assign(request.dataOut, request.dataOut + request.length);
        seen.push_back(s);
        if (answer) {
            if (std::optional<platform::BusCompletion> c = answer(request)) return done(*c);
        }
        if (request.cdb[0] == 0x3B && ++writeBuffers_ == failWriteBuffer)
            return done(checkCondition(0x04, 0x44, 0)); // hardware error
        inner_.execute(request, std::move(done));
    }
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override {
        inner_.reset(adapter, target, done);
    }

    int failWriteBuffer = 0; // 1-based count of the WRITE BUFFER to fail; 0: none
    // Answers a command in the drive's place when it gives a completion.
    std::function<std::optional<platform::BusCompletion>(const platform::BusRequest&)> answer;
    std::vector<Seen> seen;

  private:
    platform::ScsiBus& inner_;
    int writeBuffers_ = 0;
};

struct Transfer {
    uint8_t mode, bufferId;
    uint32_t offset, length;
    bool operator==(const Transfer&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Transfer& t) {
    return os << "{mode " << int(t.mode) << " id " << int(t.bufferId) << " offset " << t.offset << " length "
              << t.length << "}";
}

// Header at 0 (30 bytes), data blocks of 32,772 bytes from offset 30, then the commit.
inline std::vector<Transfer> download(int blocks, uint8_t commitId) {
    std::vector<Transfer> t{{1, 0, 0, 30}};
    for (int k = 0; k < blocks; ++k)
        t.push_back({1, 0, uint32_t(30 + 32768 * k), 32772});
    t.push_back({5, commitId, 0, 0});
    return t;
}

class UpdaterScenario : public ::testing::Test {
  public:
    using Flow = int (*)(Updater&, int, char**);

    UpdaterScenario() : clock_(platform::makeVirtualClock()), keyboard_(*clock_) {
        dir_ = std::filesystem::path(::testing::TempDir()) /
               ("updaters_" + std::to_string(getpid()) + "_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // A program that waits for a key nobody will press is a failed test, not a hang.
        keyboard_.setExhaustedHandler([](bool waiting) { return waiting; },
                                      [] {
                                          ADD_FAILURE() << "the program waited for a key";
                                          std::abort();
                                      });
    }
    ~UpdaterScenario() override { std::filesystem::remove_all(dir_); }

    // Builds the bench; a test may change the config first.
    void startBench() {
        bench_ = std::make_unique<sim::SimBench>(*clock_, config);
        watching_ = std::make_unique<WatchingBus>(bench_->bus());
        manager_ = std::make_unique<platform::AspiManager>(dos_, *watching_, *clock_);
        manager_->install();
    }

    std::string image(uint32_t dataSize, const std::string& revision, const std::string& date,
                      const char* name = "image.bin") {
        const std::vector<uint8_t> bytes = sim::firmware::makeImage(dataSize, revision, date);
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path;
    }
    std::string fileOf(size_t size, const char* name) {
        const std::string path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << std::string(size, '\x5A');
        return path;
    }

    int run(Flow flow, std::vector<std::string> args) {
        if (!bench_) startBench();
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        scsi_lib::LibraryIo io{out_.file(), err_.file(), [this] { ++bells; }, {}};
        Updater updater(dos_, *clock_, keyboard_, io);
        return flow(updater, int(args.size()), argv.data());
    }
    void answer(char key) { keyboard_.push(platform::biosKeyForChar(key)); }

    std::vector<Transfer> writeBuffers() const {
        std::vector<Transfer> t;
        for (const sim::CommandRecord& r : bench_->received(6)) {
            if (r.cdb[0] != 0x3B) continue;
            const uint8_t* c = r.cdb.data();
            t.push_back({c[1], c[2], uint32_t(c[3] << 16 | c[4] << 8 | c[5]),
                         uint32_t(c[6] << 16 | c[7] << 8 | c[8])});
        }
        return t;
    }
    size_t commandsOf(uint8_t opcode) const {
        size_t n = 0;
        for (const sim::CommandRecord& r : bench_->received(6))
            n += r.cdb[0] == opcode;
        return n;
    }

    sim::BenchConfig config = sim::BenchConfig::serviceBench();
    std::unique_ptr<platform::Clock> clock_;
    platform::Keyboard keyboard_;
    platform::Dos dos_;
    std::unique_ptr<sim::SimBench> bench_;
    std::unique_ptr<WatchingBus> watching_;
    std::unique_ptr<platform::AspiManager> manager_;
    Capture out_;
    Capture err_;
    int bells = 0;
    std::filesystem::path dir_;
};

} // namespace updaters::test
