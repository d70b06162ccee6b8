// The SG transport's request rate and the program's processor time while it waits, run inside a
// Linux guest with a real SCSI stack (run_sg_bench.sh boots it and runs sg_turs beside it):
//   sg_bench xcdb TARGET N [BYTES]     XCDB's repeat loop: TEST UNIT READY N times through
//                               RunCurrentCommand; with BYTES, READ(10) of BYTES (512-byte blocks)
//                               from block 0 each time, as sg_read does
//   sg_bench manager TARGET N [BYTES]  a program's own loop: a request block posted, its status
//                               polled with Idle(); with BYTES, READ(10) of BYTES from block 0 on,
//                               one after the other as sg_dd reads (from block 0 again after 128 MiB)
//   sg_bench bus TARGET N       the transport alone: SgBus::execute, the completion taken at once
//                               or in Idle()
//   sg_bench bare TARGET N [BYTES]  no layers at all: write, read (ppoll and read when the
//                               completion is not there yet) on the node, what a request costs the
//                               kernel sent that way; then SG_IO, the way the transport sends TEST
//                               UNIT READY; with BYTES, READ(10) of BYTES each way the data can take
//                               (bareReads)
//   sg_bench wait TARGET MS     processor time while a slow request is out (the CD throttled by the
//                               script) and while nothing is: waking on the completion, and blind
// Prints one line per figure: "NAME VALUE UNIT".
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/aspi/srb_fill.h"
#include "platform/bus/sg_bus.h"
#include "wiring/platform.h"
#include "workbench/console/console.h"
#include "workbench/dialogs/execute_window.h"
#include "workbench/transport/transport.h"
#include "workbench/xcdb.h"

using namespace platform;

namespace {

using Steady = std::chrono::steady_clock;

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Processor time in user space and in the kernel so far, in microseconds.
std::pair<double, double> cpuSplitUs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return {double(u.ru_utime.tv_sec) * 1e6 + double(u.ru_utime.tv_usec),
            double(u.ru_stime.tv_sec) * 1e6 + double(u.ru_stime.tv_usec)};
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// XCDB as its main menu leaves it: the platform on the SG bus, a headless screen, the main window,
// the manager opened; then the " Execute " window and a run of the current command.
int xcdbLoop(uint8_t target, int n, uint32_t bytes) {
    StartupOptions options;
    options.bus = StartupOptions::Bus::Sg;
    options.io = StartupOptions::Io::None;
    options.keysFile = "/dev/null";
    options.screenFile = "/tmp/sg_bench.screen";
    std::string error;
    auto p = Platform::create(options, ScreenKind::FullScreen, error);
    if (!p) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    xcdb::Xcdb x(*p);
    x.DataBuffer = std::make_unique<uint8_t[]>(xcdb::kDataBufferSize);
    p->dos().farMemory().map(x.DataBuffer.get(), xcdb::kDataBufferSize); // as XCDB's start-up does
    xcdb::InitConsole(x.console);
    xcdb::OpenWin(x.console, 1, 1, 80, 25, 15, 0, 11, 0, " SCSI Workbench version 2.04 ", 15, 10);
    if (xcdb::OpenAspiManager(x) != 1) return 1;
    xcdb::CommandEntry& e = x.commands[0];
    e = xcdb::CommandEntry{};
    std::snprintf(e.name, sizeof e.name, "%-24s", bytes ? "Read(10)" : "Test Unit Ready");
    e.cdbLen = 6;
    if (bytes) {
        const uint32_t blocks = bytes / 512;
        const uint8_t read10[10] = {0x28, 0, 0, 0, 0, 0, 0, uint8_t(blocks >> 8), uint8_t(blocks), 0};
        std::memcpy(e.cdbBytes, read10, sizeof read10);
        e.cdbLen = 10;
        e.dataSize = bytes;
        e.direction = 0;
    }
    e.errorStop = 1;
    x.commandCount = 1;
    x.currentCommand = 0;
    x.currentTarget = target;
    xcdb::OpenExecuteWindow(x);
    x.remainingCount = 3; // the unit attention after the scan, and the node's opening
    xcdb::RunCurrentCommand(x);
    x.remainingCount = uint16_t(n);
    const auto cpu0 = cpuSplitUs();
    auto start = Steady::now();
    xcdb::RunCurrentCommand(x);
    double took = seconds(Steady::now() - start);
    const auto cpu1 = cpuSplitUs();
    if (x.remainingCount != 0 || x.lastResult != 0) {
        std::fprintf(stderr, "the run stopped: %u left, result %04X\n", unsigned(x.remainingCount),
                     unsigned(x.lastResult));
        return 1;
    }
    std::printf("%s %.0f commands/s (%.1f us user, %.1f us kernel a command)\n", bytes ? "xcdb_read" : "xcdb_loop",
                n / took, (cpu1.first - cpu0.first) / n, (cpu1.second - cpu0.second) / n);
    return 0;
}

// A program of its own over the manager: one request block, posted and polled.
struct Station {
    explicit Station(bool blind) : blind_(blind) {
        SgBus::Options o;
        if (!blind) o.clock = clock.get();
        bus = std::make_unique<SgBus>(o);
        manager = std::make_unique<AspiManager>(dos, *bus, *clock);
        manager->install();
    }
    uint8_t post(uint8_t target, std::initializer_list<uint8_t> cdb, uint32_t length) {
        fillExecuteSrb(block.data(), block.size(), {0, target, length, 26, dataFar}, cdb);
        manager->post(blockFar);
        while (!readSrbStatus(block.data())) {
            ++idles;
            clock->Idle();
            if (blind_) bus->poll(0);
        }
        return block[srb::Status];
    }
    std::unique_ptr<Clock> clock = makeRealClock();
    Dos dos;
    std::unique_ptr<SgBus> bus;
    std::unique_ptr<AspiManager> manager;
    std::array<uint8_t, 128> block{};
    uint64_t idles = 0;
    std::vector<uint8_t> data = std::vector<uint8_t>(65536);
    FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    FarPtr dataFar = dos.farMemory().map(data.data(), data.size());

  private:
    bool blind_;
};

int managerLoop(uint8_t target, int n, uint32_t bytes) {
    Station s(false);
    for (int i = 0; i < 3; ++i)
        s.post(target, {0, 0, 0, 0, 0, 0}, 0);
    const uint32_t blocks = bytes / 512, span = (128u << 20) / 512;
    uint32_t lba = 0;
    auto one = [&] {
        if (!bytes) return s.post(target, {0, 0, 0, 0, 0, 0}, 0);
        const uint8_t st = s.post(target, {0x28, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8),
                                           uint8_t(lba), 0, uint8_t(blocks >> 8), uint8_t(blocks), 0},
                                  bytes);
        lba = lba + 2 * blocks > span ? 0 : lba + blocks;
        return st;
    };
    int errors = 0;
    s.idles = 0;
    const auto cpu0 = cpuSplitUs();
    auto start = Steady::now();
    for (int i = 0; i < n; ++i)
        errors += one() != srb_status::Done;
    double took = seconds(Steady::now() - start);
    const auto cpu1 = cpuSplitUs();
    std::printf("%s %.0f commands/s (%.2f Idle passes, %.1f us user, %.1f us kernel a command)\n",
                bytes ? "manager_read" : "manager_loop", n / took, double(s.idles) / n, (cpu1.first - cpu0.first) / n,
                (cpu1.second - cpu0.second) / n);
    if (errors) std::fprintf(stderr, "%d requests failed\n", errors);
    return errors ? 1 : 0;
}

// The transport alone, on the real clock: one TEST UNIT READY at a time.
int busLoop(uint8_t target, int n) {
    std::unique_ptr<Clock> clock = makeRealClock();
    SgBus::Options o;
    o.clock = clock.get();
    SgBus bus(o);
    BusRequest request;
    request.target = target;
    request.cdbLength = 6;
    int errors = 0;
    auto one = [&] {
        bool done = false;
        bus.execute(request, [&](const BusCompletion& c) {
            done = true;
            errors += c.hostStatus != host_status::Ok || c.targetStatus != target_status::Good;
        });
        while (!done)
            clock->Idle();
    };
    for (int i = 0; i < 3; ++i)
        one();
    errors = 0;
    auto start = Steady::now();
    for (int i = 0; i < n; ++i)
        one();
    std::printf("bus_loop %.0f commands/s\n", n / seconds(Steady::now() - start));
    if (errors) std::fprintf(stderr, "%d requests failed\n", errors);
    return errors ? 1 : 0;
}

// The node of a target on adapter 0, open for the bare loops (-1, said, when it cannot be).
int openNode(uint8_t target) {
    SgBus bus;
    const std::string path = bus.devicePath(0, target);
    if (path.empty()) {
        std::fprintf(stderr, "no SCSI generic node for ID %u on adapter 0\n", unsigned(target));
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) std::perror(path.c_str());
    return fd;
}

// No layers: the driver's asynchronous interface as plainly as it can be used.
int bareLoop(uint8_t target, int n) {
    const int fd = openNode(target);
    if (fd < 0) return 1;
    uint8_t cdb[6] = {}, sense[64] = {};
    auto header = [&](int id) {
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = SG_DXFER_NONE;
        h.cmd_len = 6;
        h.mx_sb_len = sizeof sense;
        h.cmdp = cdb;
        h.sbp = sense;
        h.timeout = 60000;
        h.pack_id = id;
        return h;
    };
    auto one = [&](int id) {
        sg_io_hdr_t h = header(id);
        if (::write(fd, &h, sizeof h) != ssize_t(sizeof h)) return false;
        // As the transport does it: the completion read at once, a wait only when it is not there.
        if (::read(fd, &h, sizeof h) != ssize_t(sizeof h)) {
            pollfd p{fd, POLLIN, 0};
            const timespec bound{0, 300000};
            while (::ppoll(&p, 1, &bound, nullptr) == 0) {
            }
            if (::read(fd, &h, sizeof h) != ssize_t(sizeof h)) return false;
        }
        return h.status == 0 && h.host_status == 0;
    };
    for (int i = 0; i < 3; ++i)
        one(i);
    int errors = 0;
    auto start = Steady::now();
    for (int i = 0; i < n; ++i)
        errors += !one(i);
    std::printf("bare_loop %.0f commands/s\n", n / seconds(Steady::now() - start));
    // The same through SG_IO: one system call a command, as sg_turs sends it.
    auto sgio = [&](int id) {
        sg_io_hdr_t h = header(id);
        return ::ioctl(fd, SG_IO, &h) == 0 && h.status == 0 && h.host_status == 0;
    };
    start = Steady::now();
    for (int i = 0; i < n; ++i)
        errors += !sgio(i);
    std::printf("bare_sgio %.0f commands/s\n", n / seconds(Steady::now() - start));
    ::close(fd);
    if (errors) std::fprintf(stderr, "%d requests failed\n", errors);
    return errors ? 1 : 0;
}

// No layers, with data: BYTES of READ(10) from block 0 again and again, each way the data can
// take into the program's buffer, the node's reserve buffer sized to the transfer:
//   bare_read       FROM_DEV into the program's buffer (the kernel copies out: sg_read's way)
//   bare_read_copy  the same into a buffer of the transport's, then copied into the program's
//   bare_both       TO_FROM_DEV into the program's buffer (the kernel copies in and out)
//   bare_mmap       the reserve buffer mapped (SG_FLAG_MMAP_IO), copied into the program's buffer
//   bare_mmap_only  the same, not copied (what the kernel alone costs)
int bareReads(uint8_t target, int n, uint32_t bytes) {
    constexpr unsigned kMmapIo = 4; // SG_FLAG_MMAP_IO, which glibc's scsi/sg.h lacks
    const int fd = openNode(target);
    if (fd < 0) return 1;
    int reserve = int(bytes);
    if (::ioctl(fd, SG_SET_RESERVED_SIZE, &reserve) < 0) std::perror("SG_SET_RESERVED_SIZE");
    void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    std::vector<uint8_t> program(bytes), own(bytes);
    const uint32_t blocks = bytes / 512;
    uint8_t cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, uint8_t(blocks >> 8), uint8_t(blocks), 0}, sense[64] = {};
    enum Way { Read, ReadCopy, Both, Mmap, MmapOnly };
    auto one = [&](Way way, int id) {
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = way == Both ? SG_DXFER_TO_FROM_DEV : SG_DXFER_FROM_DEV;
        h.cmd_len = sizeof cdb;
        h.mx_sb_len = sizeof sense;
        h.dxfer_len = bytes;
        h.dxferp = way == ReadCopy ? own.data() : way == Mmap || way == MmapOnly ? nullptr : program.data();
        if (way == Mmap || way == MmapOnly) h.flags = kMmapIo;
        h.cmdp = cdb;
        h.sbp = sense;
        h.timeout = 60000;
        h.pack_id = id;
        if (::write(fd, &h, sizeof h) != ssize_t(sizeof h)) return false;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, 1000) == 0) {
        }
        if (::read(fd, &h, sizeof h) != ssize_t(sizeof h)) return false;
        if (way == ReadCopy) std::memcpy(program.data(), own.data(), bytes);
        if (way == Mmap) std::memcpy(program.data(), mapped, bytes);
        return h.status == 0 && h.host_status == 0;
    };
    const std::pair<Way, const char*> ways[] = {
        {Read, "bare_read"}, {ReadCopy, "bare_read_copy"}, {Both, "bare_both"}, {Mmap, "bare_mmap"}, {MmapOnly, "bare_mmap_only"}};
    int errors = 0;
    for (auto [way, name] : ways) {
        for (int i = 0; i < 3; ++i)
            one(way, i);
        auto start = Steady::now();
        for (int i = 0; i < n; ++i)
            errors += !one(way, i);
        std::printf("%s %.0f commands/s\n", name, n / seconds(Steady::now() - start));
    }
    ::munmap(mapped, bytes);
    ::close(fd);
    if (errors) std::fprintf(stderr, "%d requests failed\n", errors);
    return errors ? 1 : 0;
}

// Processor time over wall time while a request is out, and while the program only idles.
int waitCost(uint8_t target, int ms) {
    for (bool blind : {false, true}) {
        Station s(blind);
        s.manager->setTimeLimitMs(uint32_t(ms));
        s.post(target, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 0x10, 0}, 0x8000); // empties the throttle's bucket
        double cpu0 = cpuSeconds();
        auto start = Steady::now();
        uint8_t st = s.post(target, {0x28, 0, 0, 0, 0, 0x20, 0, 0, 0x10, 0}, 0x8000);
        double wall = seconds(Steady::now() - start);
        double cpu = cpuSeconds() - cpu0;
        std::printf("%s %.2f %% of a CPU over %.2f s (request status %02X host %02X)\n",
                    blind ? "wait_request_blind" : "wait_request", 100 * cpu / wall, wall, st, s.block[srb::HostStatus]);
    }
    Station s(false);
    double cpu0 = cpuSeconds();
    auto start = Steady::now();
    while (seconds(Steady::now() - start) * 1000 < ms)
        s.clock->Idle();
    double wall = seconds(Steady::now() - start);
    std::printf("wait_idle %.2f %% of a CPU over %.2f s\n", 100 * (cpuSeconds() - cpu0) / wall, wall);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: sg_bench xcdb|manager|bus|bare|wait TARGET N [BYTES]\n");
        return 2;
    }
    std::string what = argv[1];
    uint8_t target = uint8_t(std::atoi(argv[2]));
    int n = std::atoi(argv[3]);
    // A data length in whole 512-byte blocks that the manager's buffer and XCDB's data buffer take.
    const long bytes = argc == 5 ? std::atol(argv[4]) : 0;
    if (bytes < 0 || bytes % 512 != 0 || bytes > 65536) {
        std::fprintf(stderr, "BYTES: 512 to 65536, whole 512-byte blocks\n");
        return 2;
    }
    if (what == "xcdb") return xcdbLoop(target, n, uint32_t(bytes));
    if (what == "manager") return managerLoop(target, n, uint32_t(bytes));
    if (what == "bus") return busLoop(target, n);
    if (what == "bare") return bytes ? bareReads(target, n, uint32_t(bytes)) : bareLoop(target, n);
    if (what == "wait") return waitCost(target, n);
    std::fprintf(stderr, "unknown figure %s\n", what.c_str());
    return 2;
}
