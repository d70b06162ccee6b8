#include "platform/bus/sg_bus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <pthread.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

// Linux host statuses (DID_*) as the SG driver reports them.
namespace did {
constexpr uint16_t Ok = 0x00, NoConnect = 0x01, BusBusy = 0x02, TimeOut = 0x03, BadTarget = 0x04,
                   Abort = 0x05, Parity = 0x06, Error = 0x07, Reset = 0x08, BadIntr = 0x09,
                   TransportDisrupted = 0x0E, TransportFailfast = 0x0F;
}
// Linux driver statuses (low nibble of driver_status).
namespace drv {
constexpr uint16_t Ok = 0x00, Timeout = 0x06, Sense = 0x08, Mask = 0x0F;
}

struct HostRow {
    uint16_t linux;
    uint8_t aspi;
};
constexpr HostRow kHostTable[] = {
    {did::Ok, host_status::Ok},
    {did::NoConnect, host_status::SelectionTimeout},
    {did::BadTarget, host_status::SelectionTimeout},
    {did::TransportFailfast, host_status::SelectionTimeout},
    {did::BusBusy, host_status::UnexpectedBusFree},
    {did::Reset, host_status::UnexpectedBusFree},
    {did::TransportDisrupted, host_status::UnexpectedBusFree},
    {did::Parity, host_status::PhaseSequenceFailure},
    {did::BadIntr, host_status::PhaseSequenceFailure},
    {did::TimeOut, host_status::TimedOut},
    {did::Abort, host_status::Failure},
    {did::Error, host_status::Failure},
};

struct ErrnoRow {
    int error;
    uint8_t aspi;
};
constexpr ErrnoRow kErrnoTable[] = {
    {ENODEV, host_status::SelectionTimeout}, // the device went away
    {ENXIO, host_status::SelectionTimeout},
    {ETIMEDOUT, host_status::TimedOut},
};

constexpr uint32_t kSenseBytes = 64;
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC;

bool permissionError(int error) {
    return error == EACCES || error == EPERM;
}

std::string hex2(uint8_t v) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X", v);
    return text;
}

std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
        line.pop_back();
    return line;
}

class LinuxSgSystem : public SgSystem {
  public:
    int open(const std::string& path, int flags) override {
        int fd = ::open(path.c_str(), flags);
        return fd < 0 ? -errno : fd;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        return ::ioctl(fd, request, argument) < 0 ? -errno : 0;
    }
    void close(int fd) override { ::close(fd); }
};

} // namespace

std::unique_ptr<SgSystem> makeLinuxSgSystem() {
    return std::make_unique<LinuxSgSystem>();
}

uint8_t sgHostStatus(int ioctlErrno, uint16_t linuxHost, uint16_t linuxDriver) {
    if (ioctlErrno != 0) {
        for (const ErrnoRow& row : kErrnoTable)
            if (row.error == ioctlErrno) return row.aspi;
        return host_status::Failure;
    }
    uint8_t aspi = host_status::Failure;
    for (const HostRow& row : kHostTable)
        if (row.linux == linuxHost) aspi = row.aspi;
    if (aspi != host_status::Ok) return aspi;
    switch (linuxDriver & drv::Mask) {
    case drv::Ok:
    case drv::Sense:
        return host_status::Ok;
    case drv::Timeout:
        return host_status::TimedOut;
    default:
        return host_status::Failure;
    }
}

// One device node, one thread: its requests run one after the other, as on the DOS bus.
class SgBus::Worker {
  public:
    Worker(SgBus& bus, std::string path, Address address)
        : bus_(bus), path_(std::move(path)), address_(address), thread_([this] { run(); }) {}
    ~Worker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        thread_.join();
        if (fd_ >= 0) bus_.system_->close(fd_);
    }
    const std::string& path() const { return path_; }
    bool stale() const { return stale_; }
    void clearStale() { stale_ = false; }

    // Opens the node on the worker's own thread and waits for it.
    void openNow() {
        std::promise<void> opened;
        push([this, &opened] {
            ensureOpen();
            opened.set_value();
        });
        opened.get_future().wait();
    }

    void push(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }

    void execute(const BusRequest& request, std::vector<uint8_t> buffer, uint32_t timeoutMs,
                 const Done& done) {
        auto started = std::chrono::steady_clock::now();
        BusCompletion c;
        if (!ensureOpen()) {
            c.hostStatus = host_status::SelectionTimeout;
            return done(c);
        }
        uint8_t cdb[16];
        std::memcpy(cdb, request.cdb.data(), request.cdbLength);
        uint8_t sense[kSenseBytes] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = request.direction == DataDirection::In    ? SG_DXFER_FROM_DEV
                            : request.direction == DataDirection::Out ? SG_DXFER_TO_DEV
                                                                      : SG_DXFER_NONE;
        h.cmd_len = request.cdbLength;
        h.mx_sb_len = sizeof sense;
        h.dxfer_len = uint32_t(buffer.size());
        h.dxferp = buffer.empty() ? nullptr : buffer.data();
        h.cmdp = cdb;
        h.sbp = sense;
        h.timeout = timeoutMs;
        int error = -bus_.system_->ioctl(fd_, SG_IO, &h);
        if (permissionError(error)) {
            bus_.note(
                path_ + " refused " + hex2(cdb[0]),
                path_ + ": the kernel refused command " + hex2(cdb[0]) +
                    "h. WRITE BUFFER and vendor commands need CAP_SYS_RAWIO: run the program as root or "
                    "give it the capability (setcap cap_sys_rawio+ep PROGRAM).");
        }
        if (error == ENODEV || error == ENXIO) dropDevice();
        c.hostStatus = sgHostStatus(error, h.host_status, h.driver_status);
        c.durationUs =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
                .count();
        if (c.hostStatus == host_status::Ok) {
            c.targetStatus = h.status;
            if (h.status == target_status::CheckCondition) {
                c.senseLength = uint8_t(std::min<uint32_t>(h.sb_len_wr, kSenseBytes));
                std::memcpy(c.sense.data(), sense, c.senseLength);
            }
            // The kernel hands back its whole buffer, zeros where the target sent nothing; the
            // residual count is not reliable on every adapter, so all of it goes back.
            c.residual = uint32_t(std::clamp<int>(h.resid, 0, int(buffer.size())));
            if (request.direction == DataDirection::In) {
                c.dataIn = buffer.data();
                c.dataInLength = uint32_t(buffer.size());
            }
        }
        done(c);
    }

    void reset(const ResetDone& done) {
        if (!ensureOpen()) return done(host_status::SelectionTimeout);
        int what = SG_SCSI_RESET_DEVICE;
        int error = -bus_.system_->ioctl(fd_, SG_SCSI_RESET, &what);
        if (permissionError(error)) {
            bus_.note(path_ + " reset",
                      path_ + ": the kernel refused the device reset (it needs CAP_SYS_ADMIN and "
                              "write access); the target was not reset.");
        }
        done(error == 0 || error == EBUSY ? host_status::Ok : sgHostStatus(error, 0, 0));
    }

  private:
    void run() {
        // Signals belong to the program's thread; SG_IO here is never interrupted.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    bool ensureOpen() {
        if (fd_ >= 0) return true;
        SgSystem& sys = *bus_.system_;
        int fd = sys.open(path_, O_RDWR | kOpenFlags);
        if (permissionError(-fd)) {
            fd = sys.open(path_, O_RDONLY | kOpenFlags);
            if (fd >= 0)
                bus_.note(path_ + " read only", path_ +
                                                    ": opened read only; commands that write data need write "
                                                    "access to it (ls -l " +
                                                    path_ + ").");
        }
        if (fd < 0) {
            if (permissionError(-fd)) {
                bus_.note(path_, path_ +
                                     ": permission denied, the device is left out. Give the user read and "
                                     "write access (the group of ls -l " +
                                     path_ +
                                     ", or a udev rule) or run as "
                                     "root.");
            }
            stale_ = true;
            return false;
        }
        sg_scsi_id id{};
        if (sys.ioctl(fd, SG_GET_SCSI_ID, &id) == 0 &&
            (id.host_no != address_.host || id.channel != address_.channel || id.scsi_id != address_.target ||
             id.lun != address_.lun)) {
            sys.close(fd); // renumbered since the scan
            stale_ = true;
            return false;
        }
        fd_ = fd;
        return true;
    }

    void dropDevice() {
        bus_.system_->close(fd_);
        fd_ = -1;
        stale_ = true;
    }

    SgBus& bus_;
    const std::string path_;
    const Address address_;
    int fd_ = -1;
    std::atomic<bool> stale_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_;
};

SgBus::SgBus() : SgBus(Options{}) {}

SgBus::SgBus(Options options) : options_(std::move(options)) {
    if (!options_.system) ownSystem_ = makeLinuxSgSystem();
    system_ = options_.system ? options_.system : ownSystem_.get();
    if (!options_.report)
        options_.report = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    std::lock_guard lock(mutex_);
    scan();
    std::set<int> hosts;
    for (const auto& [address, node] : nodes_)
        hosts.insert(address.host);
    for (int host : hosts) {
        hosts_.push_back(host);
        std::string name = "scsi" + std::to_string(host);
        std::string proc = firstLine(fs::path(options_.sysfsRoot) / "class/scsi_host" /
                                     ("host" + std::to_string(host)) / "proc_name");
        if (!proc.empty()) name = proc;
        if (name.size() > 16) name.resize(16);
        adapterInfo_.push_back(AdapterInfo{name, 7});
    }
}

SgBus::~SgBus() {
    std::lock_guard lock(mutex_);
    workers_.clear();
    retired_.clear();
}

void SgBus::scan() {
    nodes_.clear();
    std::error_code ec;
    fs::path dir = fs::path(options_.sysfsRoot) / "class/scsi_generic";
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("sg", 0) != 0) continue;
        std::error_code linkError;
        fs::path link = fs::read_symlink(entry.path() / "device", linkError);
        if (linkError) continue;
        Address a{};
        if (std::sscanf(link.filename().string().c_str(), "%d:%d:%d:%d", &a.host, &a.channel, &a.target,
                        &a.lun) != 4)
            continue;
        nodes_[a] = options_.devRoot + "/" + name;
    }
}

SgBus::Worker* SgBus::workerFor(const Address& a) {
    auto known = workers_.find(a);
    if (known == workers_.end() || known->second->stale()) scan();
    auto node = nodes_.find(a);
    if (node == nodes_.end()) return nullptr; // a worker of a vanished node stays: it may be busy
    if (known != workers_.end()) {
        if (known->second->path() == node->second) {
            known->second->clearStale();
            return known->second.get();
        }
        retired_.push_back(std::move(known->second)); // renumbered: a new node, a new worker
    }
    auto& slot = workers_[a];
    slot = std::make_unique<Worker>(*this, node->second, a);
    return slot.get();
}

void SgBus::note(const std::string& key, const std::string& text) {
    {
        std::lock_guard lock(noteMutex_);
        if (!noted_.insert(key).second) return;
    }
    options_.report(text);
}

void SgBus::openAll() {
    std::vector<Worker*> workers;
    {
        std::lock_guard lock(mutex_);
        std::vector<Address> addresses;
        for (const auto& [address, node] : nodes_)
            if (address.channel == 0) addresses.push_back(address);
        for (const Address& a : addresses)
            if (Worker* w = workerFor(a)) workers.push_back(w);
    }
    for (Worker* w : workers)
        w->openNow();
}

std::vector<AdapterInfo> SgBus::adapters() {
    std::lock_guard lock(mutex_);
    return adapterInfo_;
}

int SgBus::hostOf(uint8_t adapter) const {
    return adapter < hosts_.size() ? hosts_[adapter] : -1;
}

std::string SgBus::devicePath(uint8_t adapter, uint8_t target, uint8_t lun) {
    std::lock_guard lock(mutex_);
    int host = hostOf(adapter);
    if (host < 0) return {};
    auto node = nodes_.find(Address{host, 0, target, lun});
    if (node == nodes_.end()) {
        scan();
        node = nodes_.find(Address{host, 0, target, lun});
    }
    return node == nodes_.end() ? std::string() : node->second;
}

void SgBus::execute(const BusRequest& request, Done done) {
    Worker* worker = nullptr;
    int host = hostOf(request.adapter);
    if (host >= 0 && request.cdbLength > 0 && request.cdbLength <= 16) {
        std::lock_guard lock(mutex_);
        worker = workerFor(Address{host, 0, request.target, request.lun});
    }
    if (!worker) {
        BusCompletion c;
        bool valid = host >= 0 && request.cdbLength > 0 && request.cdbLength <= 16;
        c.hostStatus = valid ? host_status::SelectionTimeout : host_status::Failure;
        return done(c);
    }
    // The program's buffers are valid only now: the worker gets a copy of what goes out. (Data in
    // comes back through the kernel's own zeroed buffer, so the prefill would not survive.)
    std::vector<uint8_t> buffer;
    if (request.direction == DataDirection::Out && request.dataOut && request.length)
        buffer.assign(request.dataOut, request.dataOut + request.length);
    else if (request.direction != DataDirection::None && request.length)
        buffer.assign(request.length, 0);
    BusRequest kept = request;
    kept.dataOut = kept.dataInPrefill = nullptr;
    uint32_t timeoutMs = request.timeoutMs ? request.timeoutMs : options_.defaultTimeoutMs;
    worker->push([worker, kept, buffer = std::move(buffer), timeoutMs, done = std::move(done)]() mutable {
        worker->execute(kept, std::move(buffer), timeoutMs, done);
    });
}

void SgBus::reset(uint8_t adapter, uint8_t target, ResetDone done) {
    Worker* worker = nullptr;
    int host = hostOf(adapter);
    if (host >= 0) {
        std::lock_guard lock(mutex_);
        worker = workerFor(Address{host, 0, target, 0});
    }
    if (!worker) return done(host < 0 ? host_status::Failure : host_status::SelectionTimeout);
    worker->push([worker, done = std::move(done)] { worker->reset(done); });
}

} // namespace platform
