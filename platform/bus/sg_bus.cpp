#include "platform/bus/sg_bus.h"
#include "platform/bus/reset_helper.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace platform {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kSenseBytes = 64;
constexpr int kOpenFlags = O_NONBLOCK | O_CLOEXEC;
constexpr size_t kSpareRequests = 8;
constexpr uint8_t kTestUnitReady = 0x00, kModeSelect6 = 0x15, kModeSelect10 = 0x55;
constexpr size_t kKeptBufferBytes = 1u << 20;
// The node's reserve buffer grows to the largest transfer (in 64 KiB steps, up to 4 MiB), so that
// the driver moves a request's data without allocating for it, as sg3_utils' tools set it up.
constexpr uint32_t kReserveStep = 64 * 1024, kMostReserve = 4u << 20;
// A reserve buffer mapped into the process keeps its size (the driver resizes no mapped one): it
// is made large enough for the programs' own buffers (XCDB's 128 KiB, a bounce buffer's most)
// at once.
constexpr uint32_t kMappedReserve = 256 * 1024;
constexpr unsigned kMmapIo = 4; // SG_FLAG_MMAP_IO, which glibc's scsi/sg.h lacks
// Adapter drivers whose residual counts are known to be wrong: the esp_scsi family (am53c974 says
// 0 for a short read) and megaraid_sas (it writes the whole buffer on one).
constexpr const char* kResidualUnreliable[] = {"am53c974", "esp", "megaraid_sas"};
// The kernel's loopback to its own SCSI target (z47target): its residual counts are exact.
constexpr char kLoopbackDriver[] = "tcm_loopback";
constexpr int kNodeWaitStepMs = 20;
constexpr unsigned kInquiryTimeoutMs = 5000;

// Whether a host's driver (its proc_name, or the driver of the device the host sits on, where the
// proc_name says nothing) is one whose residual counts are wrong.
bool residualUnreliable(const std::string& sysfsRoot, int host, const std::string& procName) {
    auto listed = [](const std::string& name) {
        return std::any_of(std::begin(kResidualUnreliable), std::end(kResidualUnreliable),
                           [&](const char* n) { return name == n; });
    };
    if (listed(procName)) return true;
    std::error_code ec;
    const fs::path hostDir =
        fs::canonical(fs::path(sysfsRoot) / "class/scsi_host" / ("host" + std::to_string(host)) / "device", ec);
    if (ec) return false;
    const fs::path driver = fs::read_symlink(hostDir.parent_path() / "driver", ec);
    return !ec && listed(driver.filename().string());
}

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

// The kernel's view of a device: INQUIRY vendor, product and revision as sysfs shows them.
std::string sysfsIdentity(const std::string& device) {
    const fs::path d(device);
    return firstLine(d / "vendor") + "|" + firstLine(d / "model") + "|" + firstLine(d / "rev");
}

std::string inquiryText(const uint8_t* data, size_t from, size_t length) {
    std::string text(reinterpret_cast<const char*>(data) + from, length);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

std::string fileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t steadyUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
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
    int submit(int fd, sg_io_hdr_t& header) override { return write(fd, header); }
    int receive(int fd, sg_io_hdr_t& header) override {
        for (;;) {
            ssize_t n = ::read(fd, &header, sizeof header);
            if (n == ssize_t(sizeof header)) return 0;
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? -errno : -EIO;
        }
    }
    int poll(pollfd* fds, size_t count, int timeoutMs) override {
        int n = ::poll(fds, nfds_t(count), timeoutMs);
        return n < 0 ? -errno : n;
    }
    uint8_t* map(int fd, size_t bytes) override {
        void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        return at == MAP_FAILED ? nullptr : static_cast<uint8_t*>(at);
    }
    void unmap(uint8_t* at, size_t bytes) override { ::munmap(at, bytes); }

  private:
    static int write(int fd, sg_io_hdr_t& header) {
        for (;;) {
            ssize_t n = ::write(fd, &header, sizeof header);
            if (n == ssize_t(sizeof header)) return 0;
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? -errno : -EIO;
        }
    }
};

} // namespace

int SgSystem::writeAttribute(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return -errno;
    const ssize_t n = ::write(fd, text.data(), text.size());
    const int error = n < 0 ? errno : n == ssize_t(text.size()) ? 0 : EIO;
    ::close(fd);
    return -error;
}

void SgSystem::pauseMs(int ms) {
    ::poll(nullptr, 0, ms);
}

uint8_t* SgSystem::map(int, size_t) {
    return nullptr;
}

void SgSystem::unmap(uint8_t*, size_t) {}

std::unique_ptr<SgSystem> makeLinuxSgSystem() {
    return std::make_unique<LinuxSgSystem>();
}

// One request in the kernel: everything the driver reads or writes until it is taken back.
struct SgBus::InFlight {
    int packId = 0;
    SgTransfer transfer;
    uint8_t cdb[16] = {};
    uint8_t sense[kSenseBytes] = {};
    Done done;
    int64_t startedUs = 0;
    Device* device = nullptr;
    bool waited = false; // sent through SG_IO: complete when submit() returns
};

// One device node. Its requests are queued by the driver in order, as on the DOS bus.
struct SgBus::Device {
    std::string path;
    int deviceType = kUnknownDeviceType;
    uint32_t blockSize = 0;    // logical block size, 0 not known yet
    uint32_t reserved = 0;     // the node's reserve buffer as set here
    uint8_t* mapped = nullptr; // the reserve buffer mapped into the process
    uint32_t mappedBytes = 0;
    bool mapTried = false;     // since the node was opened
    bool blockSizeSet = false; // by a MODE SELECT: only the device itself knows it now
    int fd = -1;
    bool readOnly = false;
    bool refused = false; // this user may not open it at all
    bool stale = false;
    bool replaced = false; // another drive answers there: dropped when next addressed
    bool probed = false;   // made to appear by this bus: udev may not have set its rights yet
    bool checked = false;  // the drive's INQUIRY was compared with the kernel's view since it answered
    bool exactResidual = false; // its host's residual counts are exact
    std::string sysfsDevice, devNumber;
    std::string identity; // the kernel's view when first seen
    Address address{};
    std::vector<std::unique_ptr<InFlight>> inflight; // in the order posted
};

// Keeps the clock's hooks from reaching a bus that is gone.
struct SgBusAlive {
    SgBus* bus;
};

SgBus::SgBus() : SgBus(Options{}) {}

SgBus::SgBus(Options options) : options_(std::move(options)) {
    if (!options_.system) ownSystem_ = makeLinuxSgSystem();
    system_ = options_.system ? options_.system : ownSystem_.get();
    if (!options_.report)
        options_.report = [](const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); };
    if (!options_.resetHelper)
        options_.resetHelper = [](int fd, const std::string& address, std::string& message) {
            return runResetHelper(resetHelperPath(), fd, address, message);
        };
    scan();
    std::vector<std::string> notes;
    for (const SgAdapter& a : numberAdapters(options_.sysfsRoot, options_.adapterList, notes)) {
        pairs_.push_back({a.host, a.channel});
        adapterInfo_.push_back(AdapterInfo{a.identifier, 7});
        const std::string name = firstLine(fs::path(options_.sysfsRoot) / "class/scsi_host" /
                                           ("host" + std::to_string(a.host)) / "proc_name");
        if (residualUnreliable(options_.sysfsRoot, a.host, name)) unreliableResidual_.insert(a.host);
        if (name == kLoopbackDriver) exactResidual_.insert(a.host);
    }
    for (const std::string& text : notes)
        note(text, text);
    if (options_.clock) {
        auto alive = std::make_shared<SgBusAlive>(SgBusAlive{this});
        alive_ = alive;
        options_.clock->addIdleHook([alive] {
            if (alive->bus && alive->bus->outstanding_) alive->bus->poll(0);
        });
        options_.clock->addWaitDescriptors([alive](std::vector<pollfd>& fds) {
            if (alive->bus) alive->bus->collectWaitDescriptors(fds);
        });
    }
}

SgBus::~SgBus() {
    if (alive_) alive_->bus = nullptr;
    // Requests still in the kernel are left to it: nothing is copied to a program's memory
    // without a read, and none follows.
    for (auto& [address, d] : devices_)
        closeNode(*d);
    for (auto& d : retired_)
        closeNode(*d);
}

void SgBus::scan() {
    ++scans_;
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
        NodeInfo info;
        info.path = options_.devRoot + "/" + name;
        info.sysfsDevice = (entry.path() / "device").string();
        info.devNumber = firstLine(entry.path() / "dev");
        std::string type = firstLine(entry.path() / "device/type");
        if (!type.empty() && std::all_of(type.begin(), type.end(), ::isdigit)) info.deviceType = std::stoi(type);
        for (const auto& block : fs::directory_iterator(entry.path() / "device/block", linkError)) {
            std::string size = firstLine(block.path() / "queue/logical_block_size");
            if (!size.empty() && size.size() < 9 && std::all_of(size.begin(), size.end(), ::isdigit))
                info.blockSize = uint32_t(std::stoul(size));
            break;
        }
        nodes_[a] = info;
    }
}

bool SgBus::addressOf(uint8_t adapter, uint8_t target, uint8_t lun, Address& a) const {
    if (adapter >= pairs_.size()) return false;
    a = Address{pairs_[adapter].first, pairs_[adapter].second, target, lun};
    return true;
}

SgBus::Device* SgBus::deviceFor(const Address& a) {
    // The same target as last time, with sysfs not read since: the same answer.
    if (lastDevice_ && lastScan_ == scans_ && !lastDevice_->stale && lastDevice_->address == a) return lastDevice_;
    if (absent_ && !(absentAddress_ == a)) absent_ = false; // another target: the absent one is probed again
    Device* d = lookUpDevice(a);
    lastDevice_ = d;
    lastScan_ = scans_;
    return d;
}

SgBus::Device* SgBus::lookUpDevice(const Address& a) {
    auto known = devices_.find(a);
    const bool fresh = known == devices_.end() || known->second->stale;
    if (fresh) scan();
    auto node = nodes_.find(a);
    if (node != nodes_.end() && fresh &&
        mustDrop(known == devices_.end() ? nullptr : known->second.get(), node->second) &&
        dropFromKernel(a, node->second)) {
        known = devices_.find(a);
        node = nodes_.find(a);
    }
    bool probed = false;
    if (node == nodes_.end()) {
        if (!probe(a)) return nullptr; // a device of a vanished node stays: it may have requests out
        node = nodes_.find(a);
        probed = true;
    }
    const std::string identity = sysfsIdentity(node->second.sysfsDevice);
    if (known != devices_.end()) {
        Device& d = *known->second;
        // The same node name may be another device's since (deleted and scanned again).
        if (d.path == node->second.path && d.identity == identity && !d.replaced) {
            d.stale = false;
            d.deviceType = node->second.deviceType;
            if (node->second.blockSize && !d.blockSizeSet) d.blockSize = node->second.blockSize;
            return &d;
        }
        // Renumbered: a new node, a new device; the old one is drained first.
        if (!d.inflight.empty()) {
            retired_.push_back(std::move(known->second));
        } else {
            closeNode(d);
        }
    }
    auto& slot = devices_[a];
    slot = std::make_unique<Device>();
    slot->path = node->second.path;
    slot->deviceType = node->second.deviceType;
    slot->blockSize = node->second.blockSize;
    slot->address = a;
    slot->sysfsDevice = node->second.sysfsDevice;
    slot->devNumber = node->second.devNumber;
    slot->identity = identity;
    slot->exactResidual = exactResidual_.count(a.host) != 0;
    // Just scanned, the kernel's view is the drive's own.
    slot->probed = slot->checked = probed;
    return slot.get();
}

// Asks the kernel to scan one target of the host, unless it was just found absent.
bool SgBus::probe(const Address& a) {
    if (a.host < 0) return false; // an adapter the list named that is not there
    const int64_t now = steadyUs();
    if (absent_ && absentAddress_ == a && now - absentSinceUs_ < int64_t(options_.absentForMs) * 1000) return false;
    const std::string host = "host" + std::to_string(a.host);
    const std::string scanFile = options_.sysfsRoot + "/class/scsi_host/" + host + "/scan";
    // The kernel scans synchronously: the node exists once the write returns.
    const int error = -system_->writeAttribute(
        scanFile, std::to_string(a.channel) + " " + std::to_string(a.target) + " " + std::to_string(a.lun));
    if (error == 0) scan();
    if (permissionError(error))
        note(scanFile, "a drive switched on after start-up cannot be found: this user may not write " + scanFile +
                           " (the line tools' udev rule gives it to group krz47r), so no target of " + host +
                           " is scanned.");
    if (nodes_.count(a)) {
        absent_ = false;
        return true;
    }
    absent_ = true;
    absentAddress_ = a;
    absentSinceUs_ = steadyUs();
    return false;
}

// A device the kernel has taken offline, or one known to have gone away or changed, is no use.
bool SgBus::mustDrop(const Device* known, const NodeInfo& node) {
    if (known && known->replaced && known->path == node.path) return true;
    const std::string state = firstLine(fs::path(node.sysfsDevice) / "state");
    return state == "offline" || state == "transport-offline";
}

// Deletes the device from the kernel, so that a scan finds what answers there now. False when
// the user may not (the device is then used as it is).
bool SgBus::dropFromKernel(const Address& a, const NodeInfo& node) {
    const std::string deleteFile = node.sysfsDevice + "/delete";
    const int error = -system_->writeAttribute(deleteFile, "1");
    if (error != 0) {
        if (permissionError(error))
            note(deleteFile, node.path + ": the kernel's device is offline or another drive answers there now, "
                                         "and this user may not drop it (" + deleteFile +
                                         "; the line tools' udev rule gives it to group krz47r for KRZ47R "
                                         "drives); it is used as it is.");
        if (auto known = devices_.find(a); known != devices_.end()) {
            known->second->replaced = false;
            known->second->checked = true;
        }
        return false;
    }
    if (auto known = devices_.find(a); known != devices_.end()) {
        Device& d = *known->second;
        if (!d.inflight.empty()) {
            retired_.push_back(std::move(known->second));
        } else {
            closeNode(d);
        }
        if (lastDevice_ == &d) lastDevice_ = nullptr;
        devices_.erase(a);
    }
    absent_ = false;
    scan();
    return true;
}

SgBus::Device* SgBus::openDevice(const Address& a) {
    // The node of the last command, open, checked and not looked up since: command after command.
    if (Device* last = lastDevice_;
        last && lastScan_ == scans_ && !last->stale && last->fd >= 0 && last->checked && last->address == a)
        return last;
    Device* d = deviceFor(a);
    if (d && ensureOpen(*d)) return d;
    // Another drive answers there: dropped and scanned again at once.
    if (!d || !d->replaced) return nullptr;
    d = deviceFor(a);
    return d && ensureOpen(*d) ? d : nullptr;
}

// Compares the drive's INQUIRY vendor and product (and unit serial number, where the kernel has
// one) with what the kernel saw when it added the device; not the revision, which a firmware update
// changes. Unknown while the drive does not answer.
SgBus::Sameness SgBus::sameDrive(Device& d, int fd) {
    auto inquiry = [&](uint8_t page, uint8_t* data, uint8_t length) {
        uint8_t cdb[6] = {0x12, uint8_t(page ? 1 : 0), page, 0, length, 0};
        uint8_t sense[kSenseBytes] = {};
        sg_io_hdr_t h{};
        h.interface_id = 'S';
        h.dxfer_direction = SG_DXFER_FROM_DEV;
        h.cmd_len = sizeof cdb;
        h.cmdp = cdb;
        h.dxferp = data;
        h.dxfer_len = length;
        h.sbp = sense;
        h.mx_sb_len = sizeof sense;
        h.timeout = kInquiryTimeoutMs;
        if (system_->ioctl(fd, SG_IO, &h) != 0 || h.status != 0 || h.host_status != 0) return -1;
        return int(length) - h.resid;
    };
    const fs::path dir(d.sysfsDevice);
    uint8_t data[255] = {};
    if (fs::exists(dir / "vendor")) {
        if (inquiry(0, data, 36) < 32) return Sameness::Unknown;
        const std::string seen = inquiryText(data, 8, 8) + "|" + inquiryText(data, 16, 16);
        if (seen != firstLine(dir / "vendor") + "|" + firstLine(dir / "model")) return Sameness::Other;
    }
    const std::string serial = fileBytes(dir / "vpd_pg80");
    if (serial.size() >= 4) {
        std::memset(data, 0, sizeof data);
        const int n = inquiry(0x80, data, 255);
        if (n < 4) return Sameness::Unknown;
        if (std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size_t(n), 4u + data[3])) != serial)
            return Sameness::Other;
    }
    return Sameness::Same;
}

// Opens a node; one this bus made appear is retried until udev has given it its group and mode.
int SgBus::openNew(Device& d, int flags) {
    int fd = system_->open(d.path, flags);
    if (!d.probed) return fd;
    const std::string udevEntry = options_.udevDataRoot + "/c" + d.devNumber;
    for (uint32_t waited = 0; (permissionError(-fd) || fd == -ENOENT) && waited < options_.newNodeWaitMs;
         waited += kNodeWaitStepMs) {
        const bool settled = !d.devNumber.empty() && fs::exists(udevEntry);
        if (!settled) system_->pauseMs(kNodeWaitStepMs);
        fd = system_->open(d.path, flags);
        if (settled) break;
    }
    return fd;
}

bool SgBus::ensureOpen(Device& d) {
    if (d.fd >= 0) return d.checked || checkDrive(d);
    int fd = openNew(d, O_RDWR | kOpenFlags);
    d.readOnly = false;
    if (permissionError(-fd)) {
        fd = system_->open(d.path, O_RDONLY | kOpenFlags);
        d.readOnly = fd >= 0;
    }
    d.probed = false;
    d.refused = fd < 0 && permissionError(-fd);
    if (fd < 0) {
        if (d.refused)
            note(d.path + " open",
                 d.path + ": permission denied; the device is left out. It needs read and write access to " +
                     d.path + " for this user (the group of ls -l " + d.path + ", or a udev rule).");
        d.stale = true;
        return false;
    }
    sg_scsi_id id{};
    const Address& a = d.address;
    if (system_->ioctl(fd, SG_GET_SCSI_ID, &id) == 0 &&
        (id.host_no != a.host || id.channel != a.channel || id.scsi_id != a.target || id.lun != a.lun)) {
        system_->close(fd); // renumbered since the scan
        d.stale = true;
        return false;
    }
    d.fd = fd;
    return d.checked || checkDrive(d);
}

// A drive that answers other than the kernel's device says is another one: the node is let go and
// the device dropped when the address is looked up again.
bool SgBus::checkDrive(Device& d) {
    const Sameness same = sameDrive(d, d.fd);
    d.checked = same == Sameness::Same;
    if (same != Sameness::Other) return true;
    if (d.inflight.empty()) closeNode(d);
    d.stale = d.replaced = true;
    return false;
}

// The device's logical block size, for sizing block-count commands: what its block driver reports
// in sysfs, else READ CAPACITY(10) once, sent only while nothing else is out. A unit attention that
// READ CAPACITY takes is the program's: it comes back in attention (host status Ok, CHECK CONDITION)
// and the program's command is answered with it, as the target would have. 0 when not known.
uint32_t SgBus::blockSizeOf(Device& d, BusCompletion& attention) {
    if (d.blockSize || !d.inflight.empty()) return d.blockSize;
    uint8_t cdb[10] = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    uint8_t data[8] = {};
    uint8_t sense[kSenseBytes] = {};
    sg_io_hdr_t h{};
    h.interface_id = 'S';
    h.dxfer_direction = SG_DXFER_FROM_DEV;
    h.cmd_len = sizeof cdb;
    h.mx_sb_len = sizeof sense;
    h.dxfer_len = sizeof data;
    h.dxferp = data;
    h.cmdp = cdb;
    h.sbp = sense;
    h.timeout = options_.defaultTimeoutMs;
    if (system_->ioctl(d.fd, SG_IO, &h) != 0) return 0;
    if (h.host_status == 0 && h.status == target_status::Good && h.resid == 0) {
        d.blockSize = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
        if (d.blockSize > kMaxBlockBytes) d.blockSize = 0;
        return d.blockSize;
    }
    if (h.host_status == 0 && h.status == target_status::CheckCondition && h.sb_len_wr >= 3 &&
        (sense[2] & 0x0F) == 0x06) {
        attention.targetStatus = target_status::CheckCondition;
        attention.senseLength = uint8_t(std::min<size_t>(h.sb_len_wr, attention.sense.size()));
        std::memcpy(attention.sense.data(), sense, attention.senseLength);
    }
    return 0;
}

void SgBus::reserveFor(Device& d, uint32_t bytes) {
    if (bytes <= d.reserved || d.reserved >= kMostReserve || d.mapped) return;
    int size = int(std::min(kMostReserve, (bytes + kReserveStep - 1) / kReserveStep * kReserveStep));
    if (int error = -system_->ioctl(d.fd, SG_SET_RESERVED_SIZE, &size); error != 0) {
        if (error != EBUSY) d.reserved = kMostReserve; // not asked again; busy: asked next time
        return;
    }
    int got = 0;
    d.reserved = system_->ioctl(d.fd, SG_GET_RESERVED_SIZE, &got) == 0 && got > 0 ? uint32_t(got) : uint32_t(size);
    if (d.reserved < bytes) d.reserved = kMostReserve; // the driver gives no more: not asked again
}

// The node's reserve buffer, mapped into the process at the first transfer: the driver moves a
// request's data between the device and these pages with no copy of its own, where it would copy
// the whole buffer from the process and back (a copy of 64 KiB cost about as much as the rest of
// a read). Only for one request at a time (the driver has one reserve buffer), and not on a node
// open read only (SG_IO, and no writable mapping); a larger transfer goes the driver's usual way.
SgRoom SgBus::mappedReserve(Device& d, uint32_t bytes) {
    if (d.readOnly || d.fd < 0 || !d.inflight.empty() || bytes == 0) return {};
    if (!d.mapTried) {
        d.mapTried = true;
        reserveFor(d, std::max(bytes, kMappedReserve));
        int got = 0;
        // Whole pages only: the driver maps none past the buffer's end, which a host's sector limit
        // (255 sectors, say) can put inside a page.
        static const uint32_t page = uint32_t(::sysconf(_SC_PAGESIZE));
        if (system_->ioctl(d.fd, SG_GET_RESERVED_SIZE, &got) == 0 && uint32_t(got) >= page) {
            const uint32_t whole = uint32_t(got) / page * page;
            d.mapped = system_->map(d.fd, whole);
            if (d.mapped) d.mappedBytes = whole;
            d.reserved = uint32_t(got);
        }
    }
    return d.mapped ? SgRoom{d.mapped, d.mappedBytes} : SgRoom{};
}

// The mapping goes with the node: it would hold the node open.
void SgBus::closeNode(Device& d) {
    if (d.mapped) system_->unmap(d.mapped, d.mappedBytes);
    d.mapped = nullptr;
    d.mappedBytes = 0;
    d.mapTried = false;
    d.reserved = 0;
    if (d.fd >= 0) system_->close(d.fd);
    d.fd = -1;
}

// A node open read only takes no write(2): its requests go through SG_IO and are complete when it
// returns. So does a TEST UNIT READY while nothing else of its node is out: it moves nothing, and
// a drive answers it from its state at once, without waiting for its mechanics; SG_IO is one system
// call where writing the request and reading it back are two (sg3_utils sends it so). With a
// request out it would wait behind it. A signal that breaks off the wait leaves that request to the
// driver, which drops its answer: the command is sent again the usual way, which changes nothing
// on the drive and leaves the program's stop to its own loop. A refusal says what is missing for
// this node.
int SgBus::submit(Device& d, InFlight& f, sg_io_hdr_t& h) {
    f.waited = d.readOnly || (f.cdb[0] == kTestUnitReady && d.inflight.empty());
    int error = f.waited ? -system_->ioctl(d.fd, SG_IO, &h) : -system_->submit(d.fd, h);
    if (error == EINTR && !d.readOnly) {
        f.waited = false;
        error = -system_->submit(d.fd, h);
    }
    if (permissionError(error)) refused(d, f.cdb[0]);
    return error;
}

// Said once per node: what the refused command needs.
void SgBus::refused(Device& d, uint8_t opcode) {
    const std::string command = "command " + hex2(opcode) + "h";
    if (d.readOnly) {
        note(d.path + " write",
             d.path + ": the kernel refused " + command + ": it needs write access to " + d.path +
                 ", which this user does not have (the group of ls -l " + d.path + ", or a udev rule).");
        return;
    }
    note(d.path + " rawio", d.path + ": the kernel refused " + command +
                                ": it needs CAP_SYS_RAWIO, which the line tools do not keep for the drives "
                                "(run the program as root).");
}

void SgBus::execute(const BusRequest& request, Done done) {
    Address a{};
    if (!addressOf(request.adapter, request.target, request.lun, a) || request.cdbLength == 0 ||
        request.cdbLength > 16) {
        BusCompletion c;
        c.hostStatus = host_status::Failure;
        return done(c);
    }
    Device* d = openDevice(a);
    if (!d) {
        BusCompletion c;
        c.hostStatus = host_status::SelectionTimeout;
        return done(c);
    }
    uint32_t blockSize = 0;
    if (request.direction != DataDirection::None && countsLogicalBlocks(request.cdb.data(), request.cdbLength)) {
        BusCompletion attention;
        blockSize = blockSizeOf(*d, attention);
        if (attention.targetStatus == target_status::CheckCondition) return done(attention);
    }
    if (request.cdb[0] == kModeSelect6 || request.cdb[0] == kModeSelect10) {
        d->blockSize = 0; // the block length may change with it
        d->blockSizeSet = true;
    }
    std::unique_ptr<InFlight> f = acquire();
    std::memcpy(f->cdb, request.cdb.data(), request.cdbLength);
    f->done = std::move(done);
    f->startedUs = timed_ ? steadyUs() : 0;
    sg_io_hdr_t h; // set whole by prepare
    // The program's buffers are valid only now: what goes out and the prefill are copied.
    auto prepare = [&](SgRoom room) {
        prepareTransfer(f->transfer, request, d->deviceType, blockSize, room);
        if (!f->transfer.mapped) reserveFor(*d, f->transfer.size());
        f->transfer.exactResidual = d->exactResidual;
        h = sg_io_hdr_t{};
        h.interface_id = 'S';
        h.dxfer_direction = f->transfer.kernelDirection();
        h.flags = f->transfer.mapped ? kMmapIo : 0;
        h.cmd_len = request.cdbLength;
        h.mx_sb_len = sizeof f->sense;
        h.dxfer_len = f->transfer.size();
        h.dxferp = f->transfer.mapped || h.dxfer_len == 0 ? nullptr : f->transfer.data();
        h.cmdp = f->cdb;
        h.sbp = f->sense;
        h.timeout = request.timeoutMs ? request.timeoutMs : options_.defaultTimeoutMs;
        h.pack_id = f->packId = nextPackId_++;
        if (nextPackId_ <= 0) nextPackId_ = 1;
    };
    const uint32_t bytes = request.direction == DataDirection::None ? 0 : request.length;
    prepare(bytes ? mappedReserve(*d, bytes) : SgRoom{});
    int error = submit(*d, *f, h);
    if (f->transfer.mapped && (error == EBUSY || error == ENOMEM)) {
        // The driver has the reserve buffer in use after all, or took less of it: the usual way.
        prepare({});
        error = submit(*d, *f, h);
    }
    if (error == ENODEV || error == ENXIO) {
        // The node went with its device (deleted, renumbered): the address is looked up again, and
        // the request sent once more when a node is there (its mapping went with the old node).
        drop(*d, host_status::SelectionTimeout);
        if (Device* again = openDevice(a)) {
            d = again;
            prepare(mappedReserve(*d, bytes));
            error = submit(*d, *f, h);
        }
    }
    f->device = d;
    if (error != 0) {
        if (error == ENODEV || error == ENXIO) drop(*d, host_status::SelectionTimeout);
        SgOutcome o;
        o.error = error;
        BusCompletion c = interpretOutcome(f->transfer, o);
        f->done(c);
        return release(std::move(f));
    }
    if (f->waited) {
        finish(*f, h);
        return release(std::move(f));
    }
    d->inflight.push_back(std::move(f));
    ++outstanding_;
    // A command the adapter finished while it was being sent is taken now: one read, where a wait
    // would cost a poll() and a pass of the caller's loop. One that reads or writes blocks of the
    // medium is not finished then (the device has its blocks to move): the wait takes it, and the
    // read that would find nothing is saved.
    if (!blockSize) take(*d);
}

// Finished requests are kept for the next ones, so that a command costs no allocation of its own.
std::unique_ptr<SgBus::InFlight> SgBus::acquire() {
    if (spare_.empty()) return std::make_unique<InFlight>();
    std::unique_ptr<InFlight> f = std::move(spare_.back());
    spare_.pop_back();
    return f;
}

// The caller's completion is let go of; the data buffer's room stays for the next request
// (prepareTransfer sets the rest anew), a large one is let go too.
void SgBus::release(std::unique_ptr<InFlight> f) {
    if (spare_.size() >= kSpareRequests) return;
    f->done = nullptr;
    if (f->transfer.buffer.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(f->transfer.buffer);
    spare_.push_back(std::move(f));
}

void SgBus::finish(InFlight& f, const sg_io_hdr_t& h) {
    SgOutcome o;
    o.status = h.status;
    o.hostStatus = h.host_status;
    o.driverStatus = h.driver_status;
    o.resid = h.resid;
    o.senseLength = h.sb_len_wr;
    o.sense = f.sense;
    o.durationUs = timed_ ? steadyUs() - f.startedUs : 0;
    BusCompletion c = interpretOutcome(f.transfer, o);
    if (f.device && f.transfer.programLength && unreliableResidual_.count(f.device->address.host))
        c.residualKnown = false;
    // A device that stopped answering selection is looked up afresh when next addressed, and the
    // drive that answers then is checked: it may be another.
    if (c.hostStatus == host_status::SelectionTimeout && f.device) {
        f.device->stale = true;
        f.device->checked = false;
    }
    f.done(c);
}

// Takes every finished request of a device.
void SgBus::take(Device& d) {
    while (d.fd >= 0 && !d.inflight.empty()) {
        sg_io_hdr_t h; // the driver writes the whole header back
        int error = -system_->receive(d.fd, h);
        if (error == EAGAIN) return;
        if (error != 0) return drop(d, sgHostStatus(error, 0, 0));
        auto it = std::find_if(d.inflight.begin(), d.inflight.end(),
                               [&](const std::unique_ptr<InFlight>& f) { return f->packId == h.pack_id; });
        if (it == d.inflight.end()) continue;
        std::unique_ptr<InFlight> f = std::move(*it);
        d.inflight.erase(it);
        --outstanding_;
        finish(*f, h);
        release(std::move(f));
    }
}

// The node is gone (or renumbered): its requests end with the given status.
void SgBus::drop(Device& d, uint8_t hostStatus) {
    closeNode(d);
    d.stale = true;
    auto inflight = std::move(d.inflight);
    d.inflight.clear();
    outstanding_ -= inflight.size();
    for (auto& f : inflight) {
        BusCompletion c;
        c.hostStatus = hostStatus;
        c.durationUs = timed_ ? steadyUs() - f->startedUs : 0;
        f->done(c);
        release(std::move(f));
    }
}

void SgBus::collectWaitDescriptors(std::vector<pollfd>& fds) const {
    for (const auto& [a, d] : devices_)
        if (d->fd >= 0 && !d->inflight.empty()) fds.push_back(pollfd{d->fd, POLLIN, 0});
    for (const auto& d : retired_)
        if (d->fd >= 0 && !d->inflight.empty()) fds.push_back(pollfd{d->fd, POLLIN, 0});
}

int SgBus::poll(int timeoutMs) {
    if (outstanding_ == 0) return 0;
    const size_t before = outstanding_;
    std::vector<Device*>& busy = busy_;
    busy.clear();
    for (auto& [a, d] : devices_)
        if (d->fd >= 0 && !d->inflight.empty()) busy.push_back(d.get());
    for (auto& d : retired_)
        if (d->fd >= 0 && !d->inflight.empty()) busy.push_back(d.get());
    if (timeoutMs > 0) {
        std::vector<pollfd>& fds = pollFds_;
        fds.clear();
        for (Device* d : busy)
            fds.push_back(pollfd{d->fd, POLLIN, 0});
        if (system_->poll(fds.data(), fds.size(), timeoutMs) <= 0) return 0;
        for (size_t i = 0; i < busy.size(); ++i)
            if (fds[i].revents) take(*busy[i]);
    } else {
        // A read that finds nothing costs no more than a poll that finds nothing.
        for (Device* d : busy)
            take(*d);
    }
    std::erase_if(retired_, [this](const std::unique_ptr<Device>& d) {
        if (!d->inflight.empty()) return false;
        closeNode(*d);
        return true;
    });
    return int(before - outstanding_);
}

void SgBus::note(const std::string& key, const std::string& text) {
    if (!noted_.insert(key).second) return;
    options_.report(text);
}

std::vector<AdapterInfo> SgBus::adapters() {
    // The programs only say that the manager could not be opened; say why once.
    std::error_code ec;
    if (!fs::exists(fs::path(options_.sysfsRoot) / "class/scsi_generic", ec))
        note("no sg", "no SCSI generic devices (" + options_.sysfsRoot +
                          "/class/scsi_generic is missing): is the sg module loaded (modprobe sg)?");
    else if (adapterInfo_.empty())
        note("no adapters", "no SCSI host adapter (" + options_.sysfsRoot +
                                "/class/scsi_host lists none; SATA and ATA ports are adapters only when "
                                "--adapter names them)");
    return adapterInfo_;
}

std::pair<int, int> SgBus::hostChannelOf(uint8_t adapter) const {
    return adapter < pairs_.size() ? pairs_[adapter] : std::pair<int, int>{-1, -1};
}

std::string SgBus::devicePath(uint8_t adapter, uint8_t target, uint8_t lun) {
    Address a{};
    if (!addressOf(adapter, target, lun, a)) return {};
    auto node = nodes_.find(a);
    if (node == nodes_.end()) {
        scan();
        node = nodes_.find(a);
    }
    return node == nodes_.end() ? std::string() : node->second.path;
}

int SgBus::deviceType(uint8_t adapter, uint8_t target, uint8_t lun) {
    Address a{};
    if (!addressOf(adapter, target, lun, a)) return kUnknownDeviceType;
    // Asked before a command is sent: a target not known yet is probed now.
    Device* d = deviceFor(a);
    return d ? d->deviceType : kUnknownDeviceType;
}

SgBus::Access SgBus::accessOf(uint8_t adapter, uint8_t target, uint8_t lun) const {
    Address a{};
    if (!addressOf(adapter, target, lun, a)) return Access::Unknown;
    auto d = devices_.find(a);
    if (d == devices_.end() || (d->second->fd < 0 && !d->second->refused)) return Access::Unknown;
    return d->second->refused ? Access::Refused : d->second->readOnly ? Access::ReadOnly : Access::ReadWrite;
}

void SgBus::reset(uint8_t adapter, uint8_t target, ResetDone done) {
    Address a{};
    if (!addressOf(adapter, target, 0, a)) return done(host_status::Failure);
    Device* d = openDevice(a);
    if (!d) return done(host_status::SelectionTimeout);
    int what = SG_SCSI_RESET_DEVICE;
    int error = -system_->ioctl(d->fd, SG_SCSI_RESET, &what);
    if (error == ENODEV || error == ENXIO) {
        // The node went with its device (another drive in the fixture since the last run): the
        // drive that answers at the address now is the one to reset.
        drop(*d, host_status::SelectionTimeout);
        d = openDevice(a);
        if (!d) return done(host_status::SelectionTimeout);
        error = -system_->ioctl(d->fd, SG_SCSI_RESET, &what);
    }
    // The kernel resets only for CAP_SYS_ADMIN and CAP_SYS_RAWIO: the package's helper has them.
    std::string why;
    if (permissionError(error) && d->readOnly)
        why = "it needs write access to " + d->path + ", which this user does not have";
    else if (permissionError(error) &&
             options_.resetHelper(d->fd, std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" +
                                             std::to_string(a.target) + ":" + std::to_string(a.lun),
                                  why))
        error = 0;
    if (permissionError(error))
        note(d->path + " reset", d->path + ": the device reset was refused (" + why + "); the target was not reset.");
    done(error == 0 || error == EBUSY ? host_status::Ok : sgHostStatus(error, 0, 0));
}

} // namespace platform
