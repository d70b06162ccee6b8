// z47target: presents the simulated bench's SCSI targets to the Linux kernel, so that every program
// on the machine reaches them as /dev/sgN devices through the real SCSI midlayer. The commands are
// answered by the same simulated targets as --bus=sim, on the real clock.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/dos/startup_options.h"
#include "sim/bench.h"
#include "sim/drive/krz47r.h"
#include "sim/sim_bench.h"
#include "sim/tcmu/ring.h"
#include "sim/tools/control_pipe.h"
#include "sim/tools/z47target_kernel.h"
#include "sim/tools/z47target_server.h"

namespace {

constexpr const char* kUsage =
    "Usage: z47target [--bench FILE] [--control FIFO] [--cmd-timeout SECONDS] [--verbose]\n"
    "Presents the simulated bench's SCSI targets (the KRZ47R drive, disks, CD-ROM drives) to this\n"
    "machine's kernel through its SCSI target framework (target_core_user behind a tcm_loop host),\n"
    "as /dev/sgN devices on a new SCSI host, each at its SCSI ID. Runs as root: it loads the modules\n"
    "target_core_user and tcm_loop and mounts configfs when needed. Everything it made is removed\n"
    "when it ends (quit, end of input, SIGINT, SIGTERM), or at its next start after a crash.\n"
    "\n"
    "  --bench FILE         the bench file (TOML), as for --bus=sim:FILE; default the service\n"
    "                       bench (KRZ47R at 6, disk at 0, CD-ROM drive at 3)\n"
    "  --control FIFO       also read operator commands from this named pipe, which z47target makes\n"
    "                       (root only, mode 0600) in a private folder such as /run: a path that\n"
    "                       exists is refused unless it is such a pipe left by an earlier run\n"
    "  --cmd-timeout S      the kernel's limit for one command, in seconds (default 120; it must\n"
    "                       be longer than the initiators' own time-outs)\n"
    "  -v, --verbose        one line on standard error per command: status, bytes, served and\n"
    "                       modelled time\n"
    "  -h, --help           this text\n"
    "  -V, --version        the program's version\n"
    "A value follows its option as the next word or after an equals sign (--bench=FILE).\n"
    "\n"
    "Operator commands (one a line, on standard input or the FIFO):\n"
    "  insert KPTD-77|VMKT-33|blank-cdr|recorded-cdr [ID]   a disc into the open tray, tray closes\n"
    "  eject [ID]          the drive's eject button      remove [ID]   take the disc out\n"
    "  close [ID]          push the tray in              power on|off [ID]\n"
    "  change-drive        the lot's next drive takes the place of the one there\n"
    "  status              the targets and their devices quit          remove everything, end\n"
    "ID is the drive's SCSI ID (default the first KRZ47R). The bench file's [[operator]] steps run\n"
    "from the start, on the real clock.\n";

// Read end first, write end second. The handler turns a signal into a readable descriptor, which
// the main loop watches along with its other inputs.
int signalPipe[2] = {-1, -1};

// Does no more than write(), which is allowed in a signal handler. The pipe is non-blocking, so
// the handler cannot hang when it is full; one byte in it is enough to end the run.
void onSignal(int) {
    const char c = 's';
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Lines from one descriptor.
struct LineReader {
    int fd = -1;
    std::string pending;
    bool eof = false;
    // Makes a single read() per call, so it suits a descriptor already reported readable. An
    // unfinished line waits in pending: "sta" gives nothing, then "tus\nquit\n" gives "status" and
    // "quit".
    std::vector<std::string> read() {
        std::vector<std::string> lines;
        char buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Zero bytes means the end of the input. A negative result (nothing there yet on a
        // non-blocking pipe, or an error) also gives no lines but leaves eof unset, so the
        // descriptor stays in use.
        if (n == 0) eof = true;
        if (n <= 0) return lines;
        pending.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            lines.push_back(pending.substr(0, nl));
            pending.erase(0, nl + 1);
        }
        return lines;
    }
};

// The settings of one run, filled by parse(). The values here hold when an option is absent; an
// empty bench means the default bench, an empty control no pipe.
struct Options {
    std::string bench;
    std::string control;
    unsigned cmdTimeOut = 120;
    bool verbose = false;
};

bool parse(int argc, char** argv, Options& o, int& exitCode) {
    static const option longOptions[] = {
        {"bench", required_argument, nullptr, 'b'},       {"control", required_argument, nullptr, 'c'},
        {"cmd-timeout", required_argument, nullptr, 't'}, {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},              {"version", no_argument, nullptr, 'V'},
        {nullptr, 0, nullptr, 0},
    };
    exitCode = 2;
    opterr = 0; // our own line says what is wrong
    for (int c; (c = getopt_long(argc, argv, ":hvV", longOptions, nullptr)) != -1;) {
        switch (c) {
        case 'b': o.bench = optarg; break;
        case 'c': o.control = optarg; break;
        case 'v': o.verbose = true; break;
        case 'h':
            std::fputs(kUsage, stdout);
            exitCode = 0;
            return false;
        case 'V':
            std::fputs(platform::versionText("z47target", nullptr).c_str(), stdout);
            exitCode = 0;
            return false;
        case 't': {
            char* end = nullptr;
            errno = 0;
            const unsigned long s = std::strtoul(optarg, &end, 10);
            if (!*optarg || *end || errno || s < 5 || s > 3600) {
                std::fprintf(stderr, "z47target: --cmd-timeout takes seconds from 5 to 3600, not \"%s\"\n", optarg);
                return false;
            }
            o.cmdTimeOut = static_cast<unsigned>(s);
            break;
        }
        case ':':
            std::fprintf(stderr, "z47target: %s needs a value (--help lists the options)\n", argv[optind - 1]);
            return false;
        default:
            std::fprintf(stderr, "z47target: unknown option \"%s\" (--help lists the options)\n", argv[optind - 1]);
            return false;
        }
    }
    if (optind < argc) {
        std::fprintf(stderr, "z47target: unexpected argument \"%s\" (--help lists the options)\n", argv[optind]);
        return false;
    }
    return true;
}

// Answers whatever a crashed run left in its rings, so that removing its LUNs does not wait.
void drain(std::vector<z47target::Backstore>& left) {
    for (z47target::Backstore& b : left) {
        if (!b.map) continue;
        sim::tcmu::Ring ring(b.map, b.mapSize);
        std::string error;
        if (!ring.attach(error)) continue;
        // Fixed-format sense data (70h) with sense key 0Bh, ABORTED COMMAND. The additional length
        // of 10 counts the bytes after the first 8, which makes the 18 of the array.
        static const uint8_t aborted[18] = {0x70, 0, 0x0B, 0, 0, 0, 0, 10};
        for (const sim::tcmu::Request& r : ring.poll().commands) {
            sim::tcmu::Ring::Response resp;
            // CHECK CONDITION, the status that makes the initiator look at the sense data.
            resp.status = 0x02;
            resp.sense = aborted;
            resp.senseLength = sizeof aborted;
            ring.complete(r.cmdId, resp);
        }
        // A 4-byte write to the uio device tells the kernel to look at the ring. One is enough for
        // the whole batch of responses.
        const uint32_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(b.uioFd, &one, sizeof one);
    }
}

class Run {
  public:
    explicit Run(const Options& o) : options_(o) {}
    int main();

  private:
    bool setUp();
    void serveUntilLinked();
    bool present(uint8_t id);
    void linkDrive(z47target::Backstore& b);
    void unlinkDrive(z47target::Backstore& b);
    void followDrives();
    void tearDown();
    // Work that blocks in the kernel while the rings must be served goes to a helper thread.
    template <class F> void whileServing(F work);

    Options options_;
    std::unique_ptr<platform::Clock> clock_;
    std::unique_ptr<sim::Bench> bench_;
    sim::SimBench* sim_ = nullptr;
    z47target::Kernel kernel_;
    std::vector<std::unique_ptr<z47target::Backstore>> backstores_;
    std::unique_ptr<z47target::Server> server_;
    sim::ControlPipe control_;
    std::map<uint8_t, std::string> linkedSerial_; // the unit serial number of each KRZ47R linked
    // Set before createHost() is tried, so it means that there may be something to remove, not
    // that the host is up.
    bool hostMade_ = false;
};

// Runs work on a second thread while this one goes on serving. Called directly, a kernel call that
// waits for a SCSI answer would block the very thread that has to give it.
template <class F> void Run::whileServing(F work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        work();
        done = true;
    });
    // Short passes of 5 let the end of work be noticed soon. The thread holds references to done
    // and work, so it must be joined before this frame goes.
    while (!done)
        server_->pass(5, {});
    t.join();
}

// On failure it leaves what it has made so far in the members; main() then decides from server_
// whether tearDown() has anything to remove.
bool Run::setUp() {
    std::string error;
    clock_ = platform::makeRealClock();
    bench_ = options_.bench.empty() ? sim::Bench::makeDefault(*clock_)
                                    : sim::Bench::load(options_.bench, *clock_, error);
    sim_ = dynamic_cast<sim::SimBench*>(bench_.get());
    if (!sim_) {
        std::fprintf(stderr, "z47target: %s\n", error.c_str());
        return false;
    }
    if (!kernel_.prepare(error)) {
        std::fprintf(stderr, "z47target: %s\n", error.c_str());
        return false;
    }
    // Comes before any backstore is made: the names are the same each run and makeDir() accepts an
    // existing directory, so an old object would otherwise be taken for a new one.
    std::vector<z47target::Backstore> left = kernel_.findLeftovers();
    if (!left.empty()) {
        drain(left);
        kernel_.removeLeftovers(left);
        std::fprintf(stderr, "z47target: removed what an earlier run left in the kernel\n");
    }
    server_ = std::make_unique<z47target::Server>(*clock_, *sim_, options_.cmdTimeOut, options_.verbose);
    // The bus has IDs 0 to 7. The host adapter's own ID is skipped, as are IDs where the bench has
    // no target.
    for (uint8_t id = 0; id < 8; ++id) {
        if (id == sim::SimBus::HostId || !sim_->target(id)) continue;
        auto b = std::make_unique<z47target::Backstore>();
        if (!kernel_.createBackstore(id, options_.cmdTimeOut, *b, error) || !server_->serve(*b, error)) {
            std::fprintf(stderr, "z47target: ID %u: %s\n", id, error.c_str());
            // Kept even though it failed: its directory or ring may already exist, and tearDown()
            // removes just what is in this list.
            backstores_.push_back(std::move(b));
            return false;
        }
        backstores_.push_back(std::move(b));
    }
    if (backstores_.empty()) {
        std::fprintf(stderr, "z47target: the bench has no SCSI targets\n");
        return false;
    }
    hostMade_ = true;
    if (!kernel_.createHost(error)) {
        std::fprintf(stderr, "z47target: %s\n", error.c_str());
        return false;
    }
    return true;
}

void Run::serveUntilLinked() {
    for (auto& b : backstores_) {
        // The kernel sends INQUIRY as the LUN is linked: a drive still powering up would leave it
        // unanswered, so it is linked once it answers (or is seen to stay off).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (present(b->id) && !server_->answers(b->id) && std::chrono::steady_clock::now() < until)
            server_->pass(10, {});
        if (!present(b->id)) {
            std::fprintf(stderr, "z47target: ID %u is switched off: its device comes when it is switched on\n", b->id);
            continue;
        }
        if (!server_->answers(b->id))
            std::fprintf(stderr, "z47target: ID %u does not answer (powered off?); linked all the same\n", b->id);
        linkDrive(*b);
    }
}

// A KRZ47R has a device in the kernel only while it is switched on and its electronics answer, as a
// drive on a parallel bus that the fixture switches; the other targets always. A drive reprogramming
// its flash answers no selection either: through the loopback host only a device that is gone looks
// like that to the initiator, so it leaves the kernel until its firmware runs again.
bool Run::present(uint8_t id) {
    const sim::Krz47r* d = sim_->drive(id);
    return !d || (d->powered() && !d->settings().faults.noAnswer && !d->reprogramming());
}

void Run::linkDrive(z47target::Backstore& b) {
    std::string error;
    bool ok = false;
    whileServing([&] { ok = kernel_.link(b, error); });
    if (!ok) {
        std::fprintf(stderr, "z47target: ID %u: %s\n", b.id, error.c_str());
        return;
    }
    server_->setDevice(b.id, b.sgDevice, b.hctl);
    if (const sim::Krz47r* d = sim_->drive(b.id)) linkedSerial_[b.id] = d->settings().serial;
}

// Removes the LUN and its TPG: the kernel's device goes, and a command to the ID ends as a
// selection time-out would (the loopback host answers DID_NO_CONNECT for a TPG it does not have).
void Run::unlinkDrive(z47target::Backstore& b) {
    server_->releaseTarget(b.id);
    std::atomic<bool> done{false};
    std::thread t([&] {
        kernel_.unlink(b);
        done = true;
    });
    // Commands the kernel still sends to the switched-off drive are let go, or the unlink waits.
    while (!done) {
        server_->pass(5, {});
        server_->releaseTarget(b.id);
    }
    t.join();
    server_->setDevice(b.id, "", "");
    b.sgDevice.clear();
    b.hctl.clear();
    linkedSerial_.erase(b.id);
}

// Power switched, or the lot's next drive in place: the device leaves the kernel and the drive
// that answers then comes back as a new one. The loopback host adds a linked LUN itself (it takes
// no scan of a single target), so a drive switched on appears as soon as it answers.
void Run::followDrives() {
    for (auto& b : backstores_) {
        const sim::Krz47r* d = sim_->drive(b->id);
        if (!d) continue;
        const bool there = present(b->id);
        if (b->linked && (!there || linkedSerial_[b->id] != d->settings().serial)) {
            unlinkDrive(*b);
            if (options_.verbose) std::fprintf(stderr, "z47target: ID %u: the drive left the kernel\n", b->id);
        }
        if (!b->linked && there && server_->answers(b->id)) {
            linkDrive(*b);
            if (b->linked && options_.verbose)
                std::fprintf(stderr, "z47target: ID %u: %s %s [%s]\n", b->id, d->settings().serial.c_str(),
                             b->sgDevice.c_str(), b->hctl.c_str());
        }
    }
}

void Run::tearDown() {
    std::vector<std::thread> helpers = server_->takeHelpers();
    whileServing([&] {
        for (std::thread& t : helpers)
            t.join();
    });
    server_->releaseAll();
    for (auto& b : backstores_)
        if (b->linked) whileServing([&] { kernel_.unlink(*b); });
    for (auto& b : backstores_)
        kernel_.removeBackstore(*b);
    if (hostMade_) kernel_.removeHost();
    if (bench_) bench_->save();
    sim::closeControlPipe(options_.control, control_);
}

int Run::main() {
    // The pipe is made before anything reaches the kernel: one that is refused ends the run at once.
    std::string error;
    if (!options_.control.empty() && !sim::openControlPipe(options_.control, control_, error)) {
        std::fprintf(stderr, "z47target: %s\n", error.c_str());
        return 1;
    }
    if (!setUp()) {
        sim::closeControlPipe(options_.control, control_);
        if (server_) tearDown();
        else if (hostMade_) kernel_.removeHost();
        return 1;
    }
    serveUntilLinked();
    std::fputs(server_->status().c_str(), stdout);
    std::fputs("z47target: ready (quit, Ctrl-C or SIGTERM removes the devices)\n", stdout);
    std::fflush(stdout);

    LineReader input, fifo;
    input.fd = STDIN_FILENO;
    fifo.fd = control_.readFd;
    bool quit = false;
    while (!quit) {
        std::vector<int> fds{signalPipe[0]};
        if (!input.eof) fds.push_back(STDIN_FILENO);
        if (control_.readFd >= 0) fds.push_back(control_.readFd);
        const std::vector<int> ready = server_->pass(20, fds);
        followDrives();
        for (int fd : ready) {
            if (fd == signalPipe[0]) quit = true;
            LineReader* r = fd == STDIN_FILENO ? &input : fd == control_.readFd ? &fifo : nullptr;
            if (!r) continue;
            for (const std::string& line : r->read()) {
                const std::string reply = server_->control(line, quit);
                std::fputs(reply.c_str(), stdout);
                std::fflush(stdout);
            }
            // The end of a terminal's or a pipe's input ends the run; /dev/null as input does not.
            if (r == &input && input.eof && (::isatty(STDIN_FILENO) || !input.pending.empty())) quit = true;
        }
    }
    std::fputs("z47target: removing the devices\n", stdout);
    std::fflush(stdout);
    tearDown();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int exitCode = 0;
    if (!parse(argc, argv, options, exitCode)) return exitCode;
    if (::geteuid() != 0) {
        std::fputs("z47target: run it as root: it loads kernel modules and configures the kernel's SCSI target\n",
                   stderr);
        return 1;
    }
    // One server at a time: a second would take the first one's objects for leftovers.
    const int lock = ::open("/run/z47target.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The lock lasts as long as the descriptor, which is deliberately never closed: it goes with
    // the process, even after a crash, and the file may stay behind. O_CLOEXEC keeps a started
    // modprobe from holding it.
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        std::fputs("z47target: another z47target is running\n", stderr);
        return 1;
    }
    // The pipe must exist before the handlers are installed, or an early signal would write to
    // descriptor -1 and be lost.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGHUP, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    Run run(options);
    return run.main();
}
