// Runs inside a throwaway Linux guest with a real SCSI stack: an LSI adapter with a CD-ROM at ID 6
// (an ISO) and a disk at ID 2 whose first block starts with DISKBLOCK0-MAGIC, nothing at ID 3, and
// a virtio adapter (hot-plug off) with a disk at ID 4.
// Checks SgBus and the manager over it; prints one line per check and exits with the number of
// failed checks.
#include <array>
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

int failures = 0;

void check(bool ok, const std::string& what, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    if (!ok) ++failures;
}

std::string hex(uint8_t v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02X", v);
    return t;
}

// A program's view: request blocks and buffers in far memory, polled with Idle().
struct Station {
    std::unique_ptr<Clock> clock = makeRealClock();
    Dos dos;
    SgBus bus;
    AspiManager manager{dos, bus, *clock};
    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data = std::vector<uint8_t>(131072, 0xFF);
    FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    FarPtr dataFar = dos.farMemory().map(data.data(), data.size());

    Station() { manager.install(); }

    uint8_t execute(uint8_t target, std::initializer_list<uint8_t> cdb, uint32_t length,
                    uint8_t adapter = 0) {
        fillExecuteSrb(block.data(), block.size(), {adapter, target, length, 26, dataFar}, cdb);
        int h = -1;
        uint32_t done = 0;
        uint8_t entry[4] = {};
        if (dos.open("SCSIMGR$", OpenMode::Read, h) || dos.ioctlRead(h, entry, 4, done) || dos.close(h) ||
            done != 4)
            return 0;
        dos.callFar(getLe32(entry), blockFar);
        while (!readSrbStatus(block.data()))
            clock->Idle();
        return block[srb::Status];
    }
    uint8_t host() const { return block[srb::HostStatus]; }
    uint8_t target() const { return block[srb::TargetStatus]; }
    const uint8_t* sense() const { return &block[srb::Cdb + block[srb::CdbLength]]; }
    std::string outcome() const {
        return "status " + hex(block[srb::Status]) + " host " + hex(host()) + " target " + hex(target());
    }
};

} // namespace

int main() {
    Station s;
    auto adapters = s.bus.adapters();
    check(adapters.size() == 2, "two adapters with devices", std::to_string(adapters.size()));
    if (adapters.size() < 2) return 1;
    check(adapters[0].identifier == "sym53c8xx" && adapters[1].identifier == "virtio_scsi",
          "adapters in host number order", adapters[0].identifier + ", " + adapters[1].identifier);
    check(!s.bus.devicePath(0, 6).empty() && !s.bus.devicePath(0, 2).empty(), "IDs 6 and 2 map to sg nodes",
          s.bus.devicePath(0, 6) + " " + s.bus.devicePath(0, 2));
    check(s.bus.devicePath(0, 3).empty(), "ID 3 has no node");

    uint8_t st = s.execute(6, {0x12, 0, 0, 0, 0x24, 0}, 36);
    check(st == srb_status::Done && s.target() == 0 && s.data[0] == 0x05 &&
              std::memcmp(&s.data[8], "QEMU", 4) == 0,
          "INQUIRY of the CD-ROM at 6", s.outcome() + " type " + hex(s.data[0]));

    // Bring the CD to GOOD first: the first commands after the scan may see a unit attention.
    for (int i = 0; i < 3 && s.execute(6, {0, 0, 0, 0, 0, 0}, 0) != srb_status::Done; ++i) {
    }
    st = s.execute(2, {0x00, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::Done && s.host() == 0, "TEST UNIT READY of the disk at 2", s.outcome());

    std::fill(s.data.begin(), s.data.end(), 0xFF);
    st = s.execute(2, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048); // one 512-byte block, 2048 asked
    check((st == srb_status::Done) && (s.host() == 0 || s.host() == host_status::DataOverUnderrun) &&
              std::memcmp(s.data.data(), "DISKBLOCK0-MAGIC", 16) == 0,
          "READ(10) of block 0", s.outcome());

    // XCDB's whole 128 KB buffer in one command.
    st = s.execute(6, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x40, 0}, 131072);
    check(st == srb_status::Done && s.host() == 0 && std::memcmp(&s.data[1], "CD001", 5) == 0,
          "READ(10) of 64 blocks into 128 KB", s.outcome());

    st = s.execute(6, {0x3B, 0x05, 0, 0, 0, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::DoneWithError && s.host() == 0 && s.target() == target_status::CheckCondition &&
              (s.sense()[2] & 0x0F) == 0x05 && s.sense()[12] == 0x20,
          "WRITE BUFFER: CHECK CONDITION with its sense behind the CDB",
          s.outcome() + " sense " + hex(s.sense()[2]) + "/" + hex(s.sense()[12]) + "/" + hex(s.sense()[13]));

    st = s.execute(3, {0x00, 0, 0, 0, 0, 0}, 0);
    check(st == srb_status::DoneWithError && s.host() == host_status::SelectionTimeout,
          "empty ID 3: selection time-out", s.outcome());

    // The time limit: the CD is throttled so that a read cannot finish in time.
    // QEMU lets the first request through at full speed: that one empties the bucket.
    std::system("host-hmp 'block_set_io_throttle d-cd6 2048 0 0 0 0 0' >/dev/null");
    s.execute(6, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x10, 0}, 0x8000);
    s.manager.setTimeLimitMs(1500);
    int64_t t0 = s.clock->nowUs();
    st = s.execute(6, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x10, 0}, 0x8000);
    int64_t tookMs = (s.clock->nowUs() - t0) / 1000;
    check(st == srb_status::DoneWithError && s.host() == host_status::TimedOut && tookMs >= 1500 &&
              tookMs < 5000,
          "a read that cannot finish ends at the time limit",
          s.outcome() + " after " + std::to_string(tookMs) + " ms");
    std::system("host-hmp 'block_set_io_throttle d-cd6 0 0 0 0 0 0' >/dev/null");
    s.manager.setTimeLimitMs(60000);
    bool usable = false;
    for (int i = 0; i < 20 && !usable; ++i)
        usable = s.execute(6, {0, 0, 0, 0, 0, 0}, 0) == srb_status::Done;
    check(usable, "the target answers again after the time limit", s.outcome());

    std::system("host-hmp 'device_del hd2' >/dev/null");
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i)
        gone = s.execute(2, {0x00, 0, 0, 0, 0, 0}, 0) == srb_status::DoneWithError &&
               s.host() == host_status::SelectionTimeout;
    check(gone, "a removed target gives a selection time-out", s.outcome());

    // The second adapter: a disk at 4 that goes away (the virtio driver says DID_BAD_TARGET).
    for (int i = 0; i < 3 && s.execute(4, {0, 0, 0, 0, 0, 0}, 0, 1) != srb_status::Done; ++i) {
    }
    check(s.block[srb::Status] == srb_status::Done, "TEST UNIT READY on adapter 1, ID 4", s.outcome());
    std::system("host-hmp 'device_del b1hd4' >/dev/null");
    gone = false;
    for (int i = 0; i < 50 && !gone; ++i)
        gone = s.execute(4, {0x00, 0, 0, 0, 0, 0}, 0, 1) == srb_status::DoneWithError &&
               s.host() == host_status::SelectionTimeout;
    check(gone, "a target removed from adapter 1 gives a selection time-out", s.outcome());

    std::printf("%d failed\n", failures);
    return failures;
}
