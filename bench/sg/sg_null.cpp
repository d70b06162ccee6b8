// The loops of sg_bench over an SG transport whose device answers every command at once, in this
// process: what our own code costs a command, without a kernel. Made for a profiler:
//   valgrind --tool=callgrind sg_null xcdb|manager|bus N
// (two runs with different N give the instructions of one command: the difference over the
// difference of N; null_cost.sh does that for each loop). Prints the loop's rate as sg_bench does.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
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
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;

// One CD-ROM at 0:0:6:0 as sysfs shows it, in a folder of its own.
struct Sysfs {
    // The process ID in the folder's name keeps two runs at the same time apart.
    Sysfs() : root(fs::temp_directory_path() / ("sg_null_" + std::to_string(::getpid()))) {
        fs::create_directories(root / "class/scsi_generic/sg0");
        // The link's text is resolved from sg0, where it lies: three steps up pass scsi_generic
        // and class and end at root, so it names root/0:0:6:0. That folder is made only on the
        // next line, as a link may be created before its target.
        fs::create_symlink("../../../0:0:6:0", root / "class/scsi_generic/sg0/device");
        fs::create_directories(root / "0:0:6:0");
        std::ofstream(root / "0:0:6:0/type") << "5\n";
        fs::create_directories(root / "class/scsi_host/host0");
        std::ofstream(root / "class/scsi_host/host0/proc_name") << "sym53c8xx\n";
    }
    ~Sysfs() {
        // The error_code overload reports a failed removal instead of throwing, which would end
        // the program from a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

// The device side: every command GOOD with nothing moved, finished when it is written.
class NullSg : public SgSystem {
  public:
    // The 3 is a token, not an open descriptor: the methods below ignore it, and it must not reach
    // a real system call.
    int open(const std::string&, int) override { return 3; }
    int ioctl(int, unsigned long request, void* argument) override {
        // The answer has to agree with the sysfs tree: ID 6 and type 5 as there, with host,
        // channel and LUN zeroed by the line that clears the struct. Other requests succeed with
        // their argument untouched.
        if (request == SG_GET_SCSI_ID) {
            auto& id = *static_cast<sg_scsi_id*>(argument);
            id = {};
            id.scsi_id = 6;
            id.scsi_type = 5;
        }
        return 0;
    }
    void close(int) override {}
    int submit(int, sg_io_hdr_t& h) override {
        h.status = h.host_status = h.driver_status = 0;
        h.resid = 0;
        h.sb_len_wr = 0;
        // The whole header is queued, so receive hands back the caller's own fields, such as
        // pack_id, with the result. The data buffer is not written, although a resid of 0 reports
        // a full transfer.
        done_.push_back(h);
        return 0;
    }
    int receive(int, sg_io_hdr_t& h) override {
        // Errors come back as negative errno values; errno itself is not set.
        if (done_.empty()) return -EAGAIN;
        h = done_.front();
        done_.pop_front();
        return 0;
    }
    // Returns at once whatever the timeout. One queue serves every descriptor, so either all of
    // them are readable or none is.
    int poll(pollfd* fds, size_t count, int) override {
        for (size_t i = 0; i < count; ++i)
            fds[i].revents = done_.empty() ? 0 : POLLIN;
        return done_.empty() ? 0 : int(count);
    }

  private:
    // Headers submitted and not yet received, oldest first.
    std::deque<sg_io_hdr_t> done_;
};

// The system and the clock are passed as pointers, so each loop declares them, and the sysfs
// folder, before its bus: they are then destroyed after it.
SgBus::Options nullOptions(const Sysfs& sysfs, NullSg& system, Clock* clock) {
    SgBus::Options o;
    o.sysfsRoot = sysfs.root.string();
    o.devRoot = sysfs.root.string();
    o.system = &system;
    o.clock = clock;
    o.report = [](const std::string&) {};
    return o;
}

double since(Steady::time_point t) {
    return std::chrono::duration<double>(Steady::now() - t).count();
}

// XCDB as sg_bench sets it up, its manager over the null transport.
int xcdbLoop(int n) {
    Sysfs sysfs;
    NullSg system;
    StartupOptions options;
    // The platform starts on the simulated bus and so needs no SG device; the commands measured go
    // through the SgBus made below.
    options.bus = StartupOptions::Bus::Sim;
    options.io = StartupOptions::Io::None;
    options.keysFile = "/dev/null";
    options.screenFile = (sysfs.root / "screen").string();
    std::string error;
    auto p = Platform::create(options, ScreenKind::FullScreen, error);
    if (!p) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    SgBus bus(nullOptions(sysfs, system, &p->clock()));
    AspiManager manager(p->dos(), bus, p->clock());
    manager.install(); // takes SCSIMGR$ over from the simulated bench's
    xcdb::Xcdb x(*p);
    x.DataBuffer = std::make_unique<uint8_t[]>(xcdb::kDataBufferSize);
    p->dos().farMemory().map(x.DataBuffer.get(), xcdb::kDataBufferSize);
    xcdb::InitConsole(x.console);
    xcdb::OpenWin(x.console, 1, 1, 80, 25, 15, 0, 11, 0, " SCSI Workbench version 2.04 ", 15, 10);
    // Has to follow manager.install(), so that XCDB opens the manager over the null transport.
    if (xcdb::OpenAspiManager(x) != 1) return 1;
    xcdb::CommandEntry& e = x.commands[0];
    e = xcdb::CommandEntry{};
    std::snprintf(e.name, sizeof e.name, "%-24s", "Test Unit Ready");
    // The CDB bytes stay as CommandEntry{} left them: six zeros are TEST UNIT READY.
    e.cdbLen = 6;
    e.errorStop = 1;
    x.commandCount = 1;
    x.currentCommand = 0;
    x.currentTarget = 6;
    xcdb::OpenExecuteWindow(x);
    x.remainingCount = 3;
    xcdb::RunCurrentCommand(x);
    // The counter has 16 bits, so this loop takes N up to 65535.
    x.remainingCount = uint16_t(n);
    // The timer leaves out set-up and the three first commands, but a profiler counts the whole
    // process. Runs with N of 1000 and 2000 send 1003 and 2003 commands, and their difference is
    // 1000 commands without the set-up.
    const auto start = Steady::now();
    xcdb::RunCurrentCommand(x);
    const double took = since(start);
    // With errorStop set, a failure ends the run early and leaves a count behind; dividing n by
    // that shorter time would give a false rate.
    if (x.remainingCount != 0 || x.lastResult != 0) {
        std::fprintf(stderr, "the run stopped: %u left, result %04X\n", unsigned(x.remainingCount),
                     unsigned(x.lastResult));
        return 1;
    }
    std::printf("xcdb_loop %.0f commands/s\n", n / took);
    return 0;
}

int managerLoop(int n) {
    Sysfs sysfs;
    NullSg system;
    auto clock = makeRealClock();
    SgBus bus(nullOptions(sysfs, system, clock.get()));
    Dos dos;
    AspiManager manager(dos, bus, *clock);
    manager.install();
    std::array<uint8_t, 128> block{};
    std::vector<uint8_t> data(65536);
    // The manager reaches both buffers through these far addresses, so neither may move or be
    // resized while requests are posted.
    const FarPtr blockFar = dos.farMemory().map(block.data(), block.size());
    const FarPtr dataFar = dos.farMemory().map(data.data(), data.size());
    auto post = [&] {
        // The block is reused and still holds the last request's status, so it is filled again
        // before each post. The length is 0: the data address is given, but no data moves.
        fillExecuteSrb(block.data(), block.size(), {0, 6, 0, 26, dataFar}, {0, 0, 0, 0, 0, 0});
        manager.post(blockFar);
        // A status of zero means the request is still out; the completion is picked up during
        // Idle.
        while (!readSrbStatus(block.data()))
            clock->Idle();
        return block[srb::Status];
    };
    for (int i = 0; i < 3; ++i)
        post();
    int errors = 0;
    const auto start = Steady::now();
    for (int i = 0; i < n; ++i)
        errors += post() != srb_status::Done;
    std::printf("manager_loop %.0f commands/s\n", n / since(start));
    return errors ? 1 : 0;
}

int busLoop(int n) {
    Sysfs sysfs;
    NullSg system;
    auto clock = makeRealClock();
    SgBus bus(nullOptions(sysfs, system, clock.get()));
    BusRequest request;
    request.target = 6;
    request.cdbLength = 6;
    int errors = 0;
    auto one = [&] {
        bool done = false;
        // The completion may arrive inside execute or later from Idle. The callback holds done by
        // reference, so one() must not return before it has run.
        bus.execute(request, [&](const BusCompletion& c) {
            done = true;
            errors += c.hostStatus != host_status::Ok;
        });
        while (!done)
            clock->Idle();
    };
    for (int i = 0; i < 3; ++i)
        one();
    // The callback also counts failures of the three first commands, which are dropped here;
    // managerLoop gets the same by ignoring what post returns.
    errors = 0;
    const auto start = Steady::now();
    for (int i = 0; i < n; ++i)
        one();
    std::printf("bus_loop %.0f commands/s\n", n / since(start));
    return errors ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: sg_null xcdb|manager|bus N\n");
        return 2;
    }
    const std::string what = argv[1];
    const int n = std::atoi(argv[2]);
    if (what == "xcdb") return xcdbLoop(n);
    if (what == "manager") return managerLoop(n);
    if (what == "bus") return busLoop(n);
    std::fprintf(stderr, "unknown loop %s\n", what.c_str());
    return 2;
}
