#include "platform/bus/sg_bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <tuple>
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: class/scsi_generic/sgN/device -> ../../../H:C:T:L.
class FakeSysfs {
  public:
    FakeSysfs()
        : root_(fs::temp_directory_path() /
                ("sg_sysfs_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
        fs::create_directories(root_ / "class/scsi_generic");
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    void addDevice(const std::string& sg, const std::string& hctl, int type = -1) {
        fs::create_directories(root_ / "class/scsi_generic" / sg);
        fs::create_symlink("../../../" + hctl, root_ / "class/scsi_generic" / sg / "device");
        // The device on the SCSI bus, and its host (a plain one unless addHost() made it).
        fs::create_directories(root_ / "bus/scsi/devices");
        if (!fs::exists(root_ / "bus/scsi/devices" / hctl))
            fs::create_symlink("../../../" + hctl, root_ / "bus/scsi/devices" / hctl);
        fs::create_directories(root_ / "class/scsi_host" / ("host" + hctl.substr(0, hctl.find(':'))));
        if (type >= 0) {
            fs::create_directories(root_ / hctl);
            std::ofstream(root_ / hctl / "type") << type << "\n";
        }
    }
    void setBlockSize(const std::string& hctl, const std::string& disk, uint32_t size) {
        fs::create_directories(root_ / hctl / "block" / disk / "queue");
        std::ofstream(root_ / hctl / "block" / disk / "queue/logical_block_size") << size << "\n";
    }
    // A host whose proc_name says nothing, on a PCI device bound to `driver`.
    void addHostOnDevice(int host, const std::string& driver) {
        fs::path pci = root_ / "devices/pci0000:00/0000:00:10.0";
        fs::create_directories(pci / ("host" + std::to_string(host)));
        fs::create_directories(root_ / "bus/pci/drivers" / driver);
        fs::create_symlink(root_ / "bus/pci/drivers" / driver, pci / "driver");
        fs::path dir = root_ / "class/scsi_host" / ("host" + std::to_string(host));
        fs::create_directories(dir);
        std::ofstream(dir / "proc_name") << "(null)\n";
        fs::create_symlink(pci / ("host" + std::to_string(host)), dir / "device");
    }
    void removeDevice(const std::string& sg) { fs::remove_all(root_ / "class/scsi_generic" / sg); }
    // An attribute of the SCSI device H:C:T:L (vendor, model, rev, state, vpd_pg80).
    void setAttribute(const std::string& hctl, const std::string& name, const std::string& value) {
        fs::create_directories(root_ / hctl);
        std::ofstream(root_ / hctl / name, std::ios::binary) << value;
    }
    // The sg node whose device is H:C:T:L (empty when none).
    std::string nodeOf(const std::string& hctl) const {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(root_ / "class/scsi_generic", ec))
            if (fs::read_symlink(e.path() / "device", ec).filename() == hctl) return e.path().filename().string();
        return {};
    }
    void setProcName(int host, const std::string& name) {
        fs::path dir = root_ / "class/scsi_host" / ("host" + std::to_string(host));
        fs::create_directories(dir);
        std::ofstream(dir / "proc_name") << name << "\n";
    }
    // A host where the kernel puts it: class/scsi_host/hostN -> devices/PARENT/hostN/scsi_host/hostN,
    // its device link to devices/PARENT/hostN, and the driver bound to PARENT.
    void addHost(int host, const std::string& procName, const std::string& parent, const std::string& driver = "") {
        const std::string name = "host" + std::to_string(host);
        fs::path dir = root_ / "devices" / parent / name / "scsi_host" / name;
        fs::create_directories(dir);
        fs::create_symlink("../../../" + name, dir / "device");
        fs::create_directories(root_ / "class/scsi_host");
        fs::create_symlink(fs::relative(dir, root_ / "class/scsi_host"), root_ / "class/scsi_host" / name);
        if (!procName.empty()) std::ofstream(dir / "proc_name") << procName << "\n";
        if (!driver.empty()) {
            fs::create_directories(root_ / "bus/pci/drivers" / driver);
            fs::create_symlink(fs::relative(root_ / "bus/pci/drivers" / driver, root_ / "devices" / parent),
                               root_ / "devices" / parent / "driver");
        }
    }
    std::string root() const { return root_.string(); }

  private:
    static inline int counter_ = 0;
    fs::path root_;
};

// The device side of the sg driver's asynchronous interface, scripted per node: the script plays
// the device at submission (it may fill data, status and sense); the completion is read back later.
class FakeSg : public SgSystem {
  public:
    struct Node {
        int openError = 0; // errno of open(O_RDWR)
        int failOpens = 0; // so many opens fail with EACCES first (udev has not set the group yet)
        bool readOnlyOk = false;
        sg_scsi_id id{};
        // Returns 0 (queued) or the errno of the submission.
        std::function<int(sg_io_hdr_t&)> device;
        int resetError = 0;
        bool hold = false; // completions wait for release()
        // The driver's reserve buffer: sized and mapped as the kernel's (0: no such ioctls).
        uint32_t reserveLimit = 0;
        uint32_t reserve = 0;
        int reserveSets = 0;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> opened;
    struct Submitted {
        std::vector<uint8_t> cdb;
        int flags; // of the node's open
        unsigned ioFlags = 0;
        bool userBuffer = false; // a dxferp of the process's own
        int direction = 0;
        bool waited = false; // through SG_IO
    };
    std::vector<Submitted> submitted;
    std::vector<std::string> resets; // the nodes device resets were asked on

    int open(const std::string& path, int flags) override {
        auto it = nodes.find(path);
        if (it == nodes.end()) return -ENOENT;
        bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
        if (it->second.failOpens > 0) {
            --it->second.failOpens;
            return -EACCES;
        }
        if (it->second.openError && !(readOnly && it->second.readOnlyOk)) return -it->second.openError;
        opened.push_back(path);
        fds_[next_] = Open{path, flags, {}, {}, false};
        return next_++;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        Node& node = nodes.at(fds_.at(fd).path);
        if (request == SG_GET_SCSI_ID) {
            *static_cast<sg_scsi_id*>(argument) = node.id;
            return 0;
        }
        if (request == SG_SCSI_RESET) {
            resets.push_back(fds_.at(fd).path);
            return -node.resetError;
        }
        if (request == SG_SET_RESERVED_SIZE && node.reserveLimit) {
            const uint32_t size = std::min(uint32_t(*static_cast<int*>(argument)), node.reserveLimit);
            if (fds_.at(fd).mapped.size() && size != node.reserve) return -EBUSY; // a mapped one stays
            ++node.reserveSets;
            node.reserve = size;
            return 0;
        }
        if (request == SG_GET_RESERVED_SIZE && node.reserveLimit) {
            *static_cast<int*>(argument) = int(node.reserve);
            return 0;
        }
        if (request != SG_IO) return -EINVAL;
        // The blocking interface: done when it returns.
        auto& h = *static_cast<sg_io_hdr_t*>(argument);
        submitted.push_back({{h.cmdp, h.cmdp + h.cmd_len}, fds_.at(fd).flags, h.flags, h.dxferp != nullptr,
                             h.dxfer_direction, true});
        return node.device ? -node.device(h) : 0;
    }
    void close(int fd) override { fds_.erase(fd); }
    int submit(int fd, sg_io_hdr_t& h) override {
        auto open = fds_.find(fd);
        if (open == fds_.end() || (open->second.flags & O_ACCMODE) == O_RDONLY) return -EBADF;
        Node& node = nodes.at(open->second.path);
        submitted.push_back({{h.cmdp, h.cmdp + h.cmd_len}, open->second.flags, h.flags, h.dxferp != nullptr,
                             h.dxfer_direction});
        const bool mapped = h.flags & kMmapIo;
        if (mapped) {
            if (h.dxfer_len > open->second.mapped.size()) return -ENOMEM;
            if (open->second.reserveBusy) return -EBUSY;
            open->second.reserveBusy = true;
            h.dxferp = open->second.mapped.data(); // the device moves the data in the reserve buffer
        }
        int error = node.device ? node.device(h) : 0;
        if (mapped) h.dxferp = nullptr;
        if (error) return -error;
        (node.hold ? held_ : open->second.done).push_back(h);
        return 0;
    }
    int receive(int fd, sg_io_hdr_t& h) override {
        auto open = fds_.find(fd);
        if (open == fds_.end()) return -EBADF;
        if (open->second.done.empty()) return -EAGAIN;
        h = open->second.done.front();
        open->second.done.pop_front();
        if (h.flags & kMmapIo) open->second.reserveBusy = false;
        return 0;
    }
    uint8_t* map(int fd, size_t bytes) override {
        auto open = fds_.find(fd);
        if (open == fds_.end() || !nodes.at(open->second.path).reserveLimit ||
            bytes > nodes.at(open->second.path).reserve)
            return nullptr;
        if (bytes % 4096) return nullptr; // the driver maps whole pages of its buffer only
        open->second.mapped.assign(bytes, 0);
        ++mappings;
        mappedBytes = uint32_t(bytes);
        return open->second.mapped.data();
    }
    void unmap(uint8_t*, size_t) override { --mappings; }
    int mappings = 0; // mapped and not unmapped
    uint32_t mappedBytes = 0; // the last mapping's length
    int poll(pollfd* fds, size_t count, int) override {
        int ready = 0;
        for (size_t i = 0; i < count; ++i) {
            auto open = fds_.find(fds[i].fd);
            fds[i].revents = open != fds_.end() && !open->second.done.empty() ? POLLIN : 0;
            ready += fds[i].revents != 0;
        }
        return ready;
    }
    // Writes to sysfs attributes, in order; the test's kernel answers them.
    std::vector<std::pair<std::string, std::string>> writes;
    std::function<int(const std::string& path, const std::string& text)> kernel;
    int writeAttribute(const std::string& path, const std::string& text) override {
        writes.push_back({path, text});
        return kernel ? kernel(path, text) : -ENOENT;
    }
    int pauses = 0;
    void pauseMs(int) override { ++pauses; }
    // The oldest held request completes (on the first open node).
    void release() {
        if (!fds_.empty()) fds_.begin()->second.done.push_back(held_.front());
        held_.pop_front();
    }

  private:
    static constexpr unsigned kMmapIo = 4;
    struct Open {
        std::string path;
        int flags;
        std::deque<sg_io_hdr_t> done;
        std::vector<uint8_t> mapped; // the reserve buffer as mapped
        bool reserveBusy = false;
    };
    std::map<int, Open> fds_;
    std::deque<sg_io_hdr_t> held_;
    int next_ = 10;
};

// The address a node reports about itself; the LUN stays zero from the initialisation.
sg_scsi_id idOf(int host, int target, int channel = 0) {
    sg_scsi_id id{};
    id.host_no = host;
    id.channel = channel;
    id.scsi_id = target;
    return id;
}

// The kernel's side of scanning one target: a drive plugged at an address gets a new node when its
// target is scanned; writing a device's delete removes it (its open nodes then fail with ENODEV).
// The drive answers INQUIRY as it is now; sysfs keeps what the kernel saw when it added it.
struct FakeKernel {
    struct Drive {
        int type = 5;
        std::string vendor = "TAVO", model = "CD-R KRZ47R", rev = "1.08", serial;
    };
    FakeKernel(FakeSysfs& s, FakeSg& g) : sysfs(s), sg(g) {}
    FakeSysfs& sysfs;
    FakeSg& sg;
    std::map<std::string, Drive> plugged; // by H:C:T:L
    int deleteError = 0;
    int nextSg = 10;

    static std::string vpd80(const std::string& serial) {
        return std::string{0x05, char(0x80), 0, char(serial.size())} + serial;
    }
    void add(const std::string& hctl) {
        const Drive& d = plugged.at(hctl);
        const std::string name = "sg" + std::to_string(nextSg++);
        sysfs.addDevice(name, hctl, d.type);
        sysfs.setAttribute(hctl, "vendor", d.vendor + "\n");
        sysfs.setAttribute(hctl, "model", d.model + "\n");
        sysfs.setAttribute(hctl, "rev", d.rev + "\n");
        sysfs.setAttribute(hctl, "state", "running\n");
        if (!d.serial.empty()) sysfs.setAttribute(hctl, "vpd_pg80", vpd80(d.serial));
        std::ofstream(fs::path(sysfs.root()) / "class/scsi_generic" / name / "dev") << "21:" << nextSg - 1 << "\n";
        int h = 0, c = 0, t = 0, l = 0;
        std::sscanf(hctl.c_str(), "%d:%d:%d:%d", &h, &c, &t, &l);
        FakeSg::Node& node = sg.nodes["/dev/" + name];
        node.id = idOf(h, t, c);
        node.device = [this, hctl](sg_io_hdr_t& io) { return answer(hctl, io); };
    }
    int answer(const std::string& hctl, sg_io_hdr_t& io) {
        auto it = plugged.find(hctl);
        if (it == plugged.end()) {
            io.host_status = 0x01; // DID_NO_CONNECT: nothing answers selection
            return 0;
        }
        if (io.cmdp[0] != 0x12) return 0;
        auto* data = static_cast<uint8_t*>(io.dxferp);
        std::string answer;
        if (io.cmdp[1] & 1) {
            answer = vpd80(it->second.serial);
        } else {
            answer = std::string(36, ' ');
            answer[0] = char(it->second.type);
            answer.replace(8, it->second.vendor.size(), it->second.vendor);
            answer.replace(16, it->second.model.size(), it->second.model);
            answer.replace(32, it->second.rev.size(), it->second.rev);
        }
        const size_t n = std::min<size_t>(answer.size(), io.dxfer_len);
        if (n) std::memcpy(data, answer.data(), n);
        io.resid = int(io.dxfer_len - n);
        return 0;
    }
    int operator()(const std::string& path, const std::string& text) {
        if (path.ends_with("/scan")) {
            int host = -1, channel = -1, target = -1, lun = -1;
            const size_t at = path.rfind("/host");
            if (at == std::string::npos || std::sscanf(path.c_str() + at, "/host%d/scan", &host) != 1 ||
                std::sscanf(text.c_str(), "%d %d %d", &channel, &target, &lun) != 3)
                return -EINVAL;
            const std::string hctl = std::to_string(host) + ":" + std::to_string(channel) + ":" +
                                     std::to_string(target) + ":" + std::to_string(lun);
            if (plugged.count(hctl) && sysfs.nodeOf(hctl).empty()) add(hctl);
            return 0;
        }
        if (path.ends_with("/delete")) {
            if (deleteError) return -deleteError;
            const std::string hctl = fs::canonical(fs::path(path).parent_path()).filename().string();
            const std::string name = sysfs.nodeOf(hctl);
            sysfs.removeDevice(name);
            FakeSg::Node& node = sg.nodes["/dev/" + name];
            node.openError = ENOENT;
            node.device = [](sg_io_hdr_t&) { return ENODEV; };
            return 0;
        }
        return -ENOENT;
    }
};

class SgBusTest : public ::testing::Test {
  protected:
    SgBusTest() {
        sysfs_.addDevice("sg0", "2:0:6:0", 5);
        sysfs_.addDevice("sg1", "0:0:2:0", 0);
        sysfs_.addDevice("sg2", "0:0:6:0", 5);
        sysfs_.addDevice("sg3", "5:2:3:0", 0); // megasas: its devices on channel 2
        sysfs_.addDevice("sg4", "5:2:1:1"); // LUN 1
        sysfs_.setProcName(0, "sym53c8xx");
        sysfs_.setProcName(5, "megaraid_sas");
        sg_.nodes["/dev/sg0"].id = idOf(2, 6);
        sg_.nodes["/dev/sg1"].id = idOf(0, 2);
        sg_.nodes["/dev/sg2"].id = idOf(0, 6);
        sg_.nodes["/dev/sg3"].id = idOf(5, 3, 2);
    }
    std::unique_ptr<SgBus> makeBus() {
        SgBus::Options o;
        o.sysfsRoot = sysfs_.root();
        o.system = &sg_;
        o.report = [this](const std::string& text) { notes_.push_back(text); };
        o.resetHelper = [this](int fd, const std::string& address, std::string& message) {
            helperCalls_.push_back(address + " fd " + std::to_string(fd));
            message = helperMessage_;
            return helperMessage_.empty();
        };
        return std::make_unique<SgBus>(o);
    }
    // Posts a request and takes its completion the way the clock's Idle() does.
    static BusCompletion run(SgBus& bus, const BusRequest& request, std::vector<uint8_t>* in = nullptr) {
        std::optional<BusCompletion> result;
        bus.execute(request, [&](const BusCompletion& c) {
            if (in && c.dataIn) in->assign(c.dataIn, c.dataIn + c.dataInLength);
            result = c;
        });
        while (!result && bus.outstanding())
            bus.poll(10);
        return result.value_or(BusCompletion{0xEE});
    }
    static BusRequest request(uint8_t adapter, uint8_t target, std::vector<uint8_t> cdb) {
        BusRequest r;
        r.adapter = adapter;
        r.target = target;
        std::copy(cdb.begin(), cdb.end(), r.cdb.begin());
        r.cdbLength = uint8_t(cdb.size());
        return r;
    }
    FakeSysfs sysfs_;
    FakeSg sg_;
    std::vector<std::string> notes_;
    FakeKernel kernel_{sysfs_, sg_};
    std::unique_ptr<SgBus> bus_;
    void useKernel() {
        sg_.kernel = [this](const std::string& path, const std::string& text) { return kernel_(path, text); };
    }
    size_t writesTo(const std::string& attribute) const {
        return size_t(std::count_if(sg_.writes.begin(), sg_.writes.end(),
                                    [&](const auto& w) { return w.first.ends_with("/" + attribute); }));
    }
    std::vector<std::string> helperCalls_;
    std::string helperMessage_ = "z47reset: not a KRZ47R";
};

TEST_F(SgBusTest, AdaptersAreHostChannelPairsNamedWithTheirPlace) {
    auto bus = makeBus();
    auto adapters = bus->adapters();
    // Five devices share three host and channel pairs: 0:0, 2:0 and 5:2. They are numbered in that
    // order, whatever the sg numbers are.
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].identifier, "sym53c8xx 0:0");
    // Host 2 has no proc_name, so a general name takes its place.
    EXPECT_EQ(adapters[1].identifier, "scsi 2:0");
    EXPECT_EQ(adapters[2].identifier, "megaraid_sas 5:2"); // exactly 16 characters
    EXPECT_EQ(bus->hostChannelOf(2), (std::pair<int, int>{5, 2}));
    // Index 3 is one past the last adapter.
    EXPECT_EQ(bus->hostOf(3), -1);
    EXPECT_EQ(bus->devicePath(0, 6), "/dev/sg2");
    EXPECT_EQ(bus->devicePath(0, 2), "/dev/sg1");
    EXPECT_EQ(bus->devicePath(1, 6), "/dev/sg0");
    EXPECT_EQ(bus->devicePath(2, 3), "/dev/sg3"); // reachable although not on channel 0
    EXPECT_EQ(bus->devicePath(2, 1), "");         // only LUN 1
    EXPECT_EQ(bus->devicePath(2, 1, 1), "/dev/sg4");
    EXPECT_EQ(bus->deviceType(0, 2, 0), 0);
    EXPECT_EQ(bus->deviceType(0, 6, 0), 5);
    EXPECT_EQ(bus->deviceType(2, 1, 1), kUnknownDeviceType);
    // A long driver name gives way to the place.
    sysfs_.addDevice("sg9", "12:0:0:0");
    sysfs_.setProcName(12, "a_very_long_driver_name");
    // The place " 12:0" takes 5 of the 16 characters and leaves 11 for the name. Host 12 comes
    // last, so hosts are ordered as numbers; as text, 12 would stand before 2.
    EXPECT_EQ(makeBus()->adapters()[3].identifier, "a_very_long 12:0");
    // A device that comes later is found by a fresh look.
    sysfs_.addDevice("sg5", "0:0:4:0");
    // The same bus finds a device added after its first search, so an unknown target has to lead
    // to a new look at the tree.
    EXPECT_EQ(bus->devicePath(0, 4), "/dev/sg5");
}

// A station PC: an AHCI controller with the boot disk (three ports, libata hosts 0-2), a USB stick
// (host 3), the SCSI card with the drive at ID 6 (host 4), an am53c974 card with nothing on it yet
// (host 5) and a megasas card with a disk on channel 2 (host 6).
class StationSysfs : public FakeSysfs {
  public:
    StationSysfs() {
        for (int port = 0; port < 3; ++port)
            addHost(port, "ahci", "pci0000:00/0000:00:08.0/ata" + std::to_string(port + 1), "ahci");
        addHost(3, "usb-storage", "pci0000:00/0000:00:09.0/usb1/1-1/1-1:1.0");
        addHost(4, "sym53c8xx", "pci0000:00/0000:00:10.0", "sym53c8xx");
        addHost(5, "(null)", "pci0000:00/0000:00:11.0", "am53c974"); // esp_scsi sets no proc_name
        addHost(6, "megaraid_sas", "pci0000:00/0000:00:12.0", "megaraid_sas");
        addDevice("sg0", "0:0:0:0", 0);
        addDevice("sg1", "3:0:0:0", 0);
        addDevice("sg2", "4:0:6:0", 5);
        addDevice("sg3", "6:2:2:0", 0);
    }
};

std::vector<std::string> identifiers(SgBus& bus) {
    std::vector<std::string> ids;
    for (const AdapterInfo& a : bus.adapters())
        ids.push_back(a.identifier);
    return ids;
}

TEST_F(SgBusTest, AdaptersAreTheScsiCardsThenUsbBridgesOrWhatTheListNames) {
    StationSysfs station;
    auto makeStationBus = [&](const std::string& list) {
        SgBus::Options o;
        o.sysfsRoot = station.root();
        o.system = &sg_;
        o.report = [this](const std::string& text) { notes_.push_back(text); };
        std::string error;
        if (!list.empty()) {
            EXPECT_TRUE(parseAdapterList(list, o.adapterList, error)) << error;
        }
        return std::make_unique<SgBus>(o);
    };
    // As ASPI saw the PC: the cards (the empty one too: a drive may be powered on later), then the
    // stick; never the SATA ports. Adapter 0 reaches the drive, no adapter the boot disk.
    auto bus = makeStationBus("");
    EXPECT_EQ(identifiers(*bus), (std::vector<std::string>{"sym53c8xx 4:0", "am53c974 5:0",
                                                           "megaraid_sas 6:2", "usb-storage 3:0"}));
    EXPECT_EQ(bus->devicePath(0, 6), "/dev/sg2");
    EXPECT_EQ(bus->hostChannelOf(1), (std::pair<int, int>{5, 0}));
    EXPECT_EQ(bus->devicePath(2, 2), "/dev/sg3");
    EXPECT_EQ(bus->devicePath(3, 0), "/dev/sg1");
    for (uint8_t adapter = 0; adapter < 4; ++adapter)
        EXPECT_NE(bus->hostOf(adapter), 0);
    EXPECT_TRUE(notes_.empty());

    struct Case {
        const char* list;
        std::vector<std::string> identifiers;
    };
    const Case cases[] = {
        {"ahci", {"ahci 0:0", "ahci 1:0", "ahci 2:0"}},
        {"usb-storage", {"usb-storage 3:0"}},
        {"5", {"am53c974 5:0"}},
        {"AM53C974", {"am53c974 5:0"}}, // by the name shown
        {"6:0, 3", {"megaraid_sas 6:0", "usb-storage 3:0"}},
        {"sym53c8xx, 2:0,usb-storage", {"sym53c8xx 4:0", "ahci 2:0", "usb-storage 3:0"}},
        {"SYM53C8XX, 4, 4:0, 5", {"sym53c8xx 4:0", "am53c974 5:0"}}, // each pair once
    };
    for (const Case& c : cases)
        EXPECT_EQ(identifiers(*makeStationBus(c.list)), c.identifiers) << c.list;
    EXPECT_EQ(makeStationBus("usb-storage")->devicePath(0, 0), "/dev/sg1");
    EXPECT_EQ(makeStationBus("ahci")->devicePath(0, 0), "/dev/sg0");
    EXPECT_TRUE(notes_.empty());

    // A named host that is not there keeps its number: the adapters after it stay where the list
    // puts them, and nothing answers on it.
    bus = makeStationBus("aic7xxx, 9, sym53c8xx");
    EXPECT_EQ(identifiers(*bus), (std::vector<std::string>{"aic7xxx none", "host 9 none", "sym53c8xx 4:0"}));
    EXPECT_EQ(bus->devicePath(2, 6), "/dev/sg2");
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    ASSERT_EQ(notes_.size(), 2u);
    EXPECT_NE(notes_[0].find("adapter 0 (aic7xxx): no such SCSI host"), std::string::npos) << notes_[0];
    EXPECT_NE(notes_[1].find("adapter 1 (host 9)"), std::string::npos) << notes_[1];
}

TEST(AdapterListTest, ItemsAreDriverNamesHostNumbersOrHostChannel) {
    std::vector<AdapterListItem> items;
    std::string error;
    ASSERT_TRUE(parseAdapterList(" sym53c8xx ,2:1, 12 ,usb-storage,53c700", items, error)) << error;
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].driver, "sym53c8xx");
    EXPECT_EQ(items[1].driver, "");
    EXPECT_EQ(items[1].host, 2);
    EXPECT_EQ(items[1].channel, 1);
    EXPECT_EQ(items[2].host, 12);
    EXPECT_EQ(items[2].channel, -1);
    EXPECT_EQ(items[3].driver, "usb-storage");
    EXPECT_EQ(items[4].driver, "53c700"); // a driver name may start with a digit
    for (const char* bad : {"", "  ", "sym53c8xx,", ",2", "a b", "1:", ":0", "1:2:3", "(null)", "sym;rm",
                            "99999999"}) {
        error.clear();
        EXPECT_FALSE(parseAdapterList(bad, items, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST_F(SgBusTest, NoDevicesAtAllSaysWhyOnce) {
    FakeSysfs empty;
    SgBus::Options o;
    o.sysfsRoot = empty.root();
    o.system = &sg_;
    o.report = [this](const std::string& text) { notes_.push_back(text); };
    auto bus = std::make_unique<SgBus>(o);
    EXPECT_TRUE(bus->adapters().empty());
    EXPECT_TRUE(bus->adapters().empty());
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("no SCSI host adapter"), std::string::npos) << notes_[0];
    EXPECT_NE(notes_[0].find("--adapter"), std::string::npos);
    // Hosts but no sg driver: its module is what is missing.
    fs::remove_all(fs::path(empty.root()) / "class/scsi_generic");
    empty.addHost(0, "sym53c8xx", "pci0000:00/0000:00:10.0");
    notes_.clear();
    bus = std::make_unique<SgBus>(o);
    EXPECT_EQ(bus->adapters().size(), 1u);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("modprobe sg"), std::string::npos) << notes_[0];
}

TEST_F(SgBusTest, NodesAreOpenedWhenFirstAddressedAndCompletionsTakenByPoll) {
    sg_.nodes["/dev/sg3"].device = [](sg_io_hdr_t& h) {
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_FROM_DEV); // the kernel starts from the prefill
        EXPECT_EQ(h.dxfer_len, 64u);
        EXPECT_EQ(h.timeout, 5000u);
        EXPECT_GE(h.mx_sb_len, 26);
        std::memset(h.dxferp, 0x11, 8);
        h.status = 0x02;
        h.driver_status = 0x08;
        static const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
        std::memcpy(h.sbp, sense, sizeof sense);
        h.sb_len_wr = sizeof sense;
        return 0;
    };
    sg_.nodes["/dev/sg3"].hold = true;
    auto bus = makeBus();
    EXPECT_TRUE(sg_.opened.empty());
    BusRequest r = request(2, 3, {0x3C, 0x02, 0, 0, 0, 0, 0, 0, 0x40, 0});
    std::vector<uint8_t> program(64, 0xFF);
    r.direction = DataDirection::In;
    r.length = 64;
    r.dataInPrefill = program.data();
    r.timeoutMs = 5000;
    std::optional<BusCompletion> c;
    std::vector<uint8_t> in;
    bus->execute(r, [&](const BusCompletion& done) {
        in.assign(done.dataIn, done.dataIn + done.dataInLength);
        c = done;
    });
    EXPECT_EQ(sg_.opened, std::vector<std::string>{"/dev/sg3"});
    EXPECT_EQ(bus->outstanding(), 1u);
    EXPECT_EQ(bus->poll(0), 0);
    std::vector<pollfd> fds;
    bus->collectWaitDescriptors(fds);
    EXPECT_EQ(fds.size(), 1u);
    sg_.release();
    EXPECT_EQ(bus->poll(0), 1);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->hostStatus, host_status::Ok);
    EXPECT_EQ(c->targetStatus, target_status::CheckCondition);
    EXPECT_EQ(c->senseLength, 18);
    EXPECT_EQ(c->sense[12], 0x20);
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[7], 0x11);
    EXPECT_EQ(in[8], 0xFF); // not sent: the prefill stands
    fds.clear();
    bus->collectWaitDescriptors(fds);
    EXPECT_TRUE(fds.empty());
}

// The disk's reserve buffer is mapped at its first transfer and its data move there. What the
// target did not send keeps the program's pre-fill, a refused read gives the program nothing, and
// what an earlier command left in those pages never reaches the program.
TEST_F(SgBusTest, DataMoveInTheMappedReserveBufferAndThePrefillStandsWhereNothingCame) {
    sysfs_.setBlockSize("0:0:2:0", "sda", 512);
    FakeSg::Node& disk = sg_.nodes["/dev/sg1"];
    disk.reserveLimit = 1u << 20;
    disk.reserve = 32768;
    disk.device = [](sg_io_hdr_t& h) {
        auto* data = static_cast<uint8_t*>(h.dxferp);
        if (h.cmdp[0] == 0x12) { // INQUIRY: 36 bytes whatever was asked
            std::memset(data, 0x12, 36);
            h.resid = int(h.dxfer_len) - 36;
        } else if (h.cmdp[5] == 2) { // block 2 is unreadable: the adapter moved some before the error
            std::memset(data, 0x33, h.dxfer_len);
            static const uint8_t sense[18] = {0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11};
            h.status = 0x02;
            h.driver_status = 0x08;
            std::memcpy(h.sbp, sense, sizeof sense);
            h.sb_len_wr = sizeof sense;
        } else if (h.cmdp[5] == 1) { // block 1: a target that sends one block only
            std::memset(data, 0x22, 512);
            h.resid = int(h.dxfer_len) - 512;
        } else {
            std::memset(data, 0x11, h.dxfer_len);
        }
        return 0;
    };
    auto bus = makeBus();
    std::vector<uint8_t> prefill(4096, 0xFF), in;
    auto read = [&](uint8_t block, uint8_t count, uint32_t length) {
        BusRequest r = request(0, 2, {0x28, 0, 0, 0, 0, block, 0, 0, count, 0});
        r.direction = DataDirection::In;
        r.length = length;
        r.dataInPrefill = prefill.data();
        in.clear();
        return run(*bus, r, &in);
    };
    struct Case {
        const char* what;
        uint8_t block, count;
        uint32_t length;
        std::vector<uint8_t> expected; // what reaches the program
        uint8_t targetStatus;
    };
    auto bytes = [](std::initializer_list<std::pair<size_t, uint8_t>> runs) {
        std::vector<uint8_t> v;
        for (auto [n, value] : runs)
            v.insert(v.end(), n, value);
        return v;
    };
    const Case cases[] = {
        {"four blocks into 2048", 0, 4, 2048, bytes({{2048, 0x11}}), 0},
        {"a refused read", 2, 4, 2048, {}, 2},
        {"one block of two into 1024", 1, 2, 1024, bytes({{512, 0x22}}), 0},
        {"one block into 2048", 1, 1, 2048, bytes({{512, 0x22}, {1536, 0xFF}}), 0},
        {"the whole buffer again", 0, 8, 4096, bytes({{4096, 0x11}}), 0},
    };
    for (const Case& c : cases) {
        BusCompletion done = read(c.block, c.count, c.length);
        EXPECT_EQ(done.targetStatus, c.targetStatus) << c.what;
        EXPECT_EQ(in, c.expected) << c.what;
        EXPECT_TRUE(sg_.submitted.back().ioFlags & 4) << c.what << ": in the mapped reserve buffer";
        EXPECT_FALSE(sg_.submitted.back().userBuffer) << c.what;
        EXPECT_EQ(sg_.submitted.back().direction, SG_DXFER_FROM_DEV) << c.what;
    }
    // INQUIRY sends 36 of 96 bytes into pages that held a read's data: the pre-fill stands behind.
    BusRequest inquiry = request(0, 2, {0x12, 0, 0, 0, 96, 0});
    inquiry.direction = DataDirection::In;
    inquiry.length = 96;
    inquiry.dataInPrefill = prefill.data();
    run(*bus, inquiry, &in);
    EXPECT_EQ(in, bytes({{36, 0x12}, {60, 0xFF}}));
    // The reserve buffer was sized once, for the programs' buffers, and keeps its size.
    EXPECT_EQ(disk.reserveSets, 1);
    EXPECT_EQ(disk.reserve, 256u * 1024);
    EXPECT_EQ(sg_.mappings, 1);

    // While a request is out, and for more than the reserve buffer holds, the driver's usual way.
    disk.hold = true;
    bool first = false, second = false;
    BusRequest r = request(0, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 4, 0});
    r.direction = DataDirection::In;
    r.length = 2048;
    bus->execute(r, [&](const BusCompletion&) { first = true; });
    bus->execute(r, [&](const BusCompletion&) { second = true; });
    EXPECT_TRUE(sg_.submitted[sg_.submitted.size() - 2].ioFlags & 4);
    EXPECT_FALSE(sg_.submitted.back().ioFlags & 4);
    EXPECT_TRUE(sg_.submitted.back().userBuffer);
    sg_.release();
    sg_.release();
    while (bus->outstanding())
        bus->poll(10);
    EXPECT_TRUE(first && second);
    disk.hold = false;
    std::vector<uint8_t> big(512 * 1024, 0xFF);
    r.cdb[7] = 0x04; // 1024 blocks
    r.cdb[8] = 0;
    r.length = uint32_t(big.size());
    r.dataInPrefill = big.data();
    EXPECT_EQ(run(*bus, r, &in).targetStatus, target_status::Good);
    EXPECT_EQ(in.size(), big.size());
    EXPECT_TRUE(sg_.submitted.back().userBuffer);
    EXPECT_EQ(disk.reserveSets, 1) << "a mapped reserve buffer is not asked to grow";
    // The mapping goes with the node.
    bus.reset();
    EXPECT_EQ(sg_.mappings, 0);
}

// A host whose sector limit ends the reserve buffer inside a page: its whole pages are mapped.
TEST_F(SgBusTest, AReserveBufferEndingInsideAPageIsMappedToItsLastWholePage) {
    sysfs_.setBlockSize("0:0:2:0", "sda", 512);
    FakeSg::Node& disk = sg_.nodes["/dev/sg1"];
    disk.reserveLimit = 255 * 512;
    disk.device = [](sg_io_hdr_t& h) {
        std::memset(h.dxferp, 0x11, h.dxfer_len);
        return 0;
    };
    auto bus = makeBus();
    std::vector<uint8_t> in;
    BusRequest r = request(0, 2, {0x28, 0, 0, 0, 0, 0, 0, 0, 128, 0});
    r.direction = DataDirection::In;
    r.length = 65536;
    EXPECT_EQ(run(*bus, r, &in).targetStatus, target_status::Good);
    EXPECT_EQ(in, std::vector<uint8_t>(65536, 0x11));
    EXPECT_EQ(sg_.mappings, 1);
    EXPECT_EQ(sg_.mappedBytes, 31u * 4096);
    EXPECT_TRUE(sg_.submitted.back().ioFlags & 4);
}

TEST_F(SgBusTest, BlockCountCommandsGetAKernelBufferOfWhatTheirCountMoves) {
    // The disk's block driver reports 512-byte blocks; the CD-ROM has none, so READ CAPACITY is asked
    // once (2048), and the unit attention it may take is the program's command's answer.
    sysfs_.setBlockSize("0:0:2:0", "sda", 512);
    std::vector<uint32_t> lengths;
    bool attention = true;
    auto device = [&](sg_io_hdr_t& h) {
        lengths.push_back(h.dxfer_len);
        if (h.cmdp[0] == 0x25) {
            if (attention) {
                attention = false;
                static const uint8_t ua[18] = {0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29};
                h.status = 0x02;
                h.driver_status = 0x08;
                std::memcpy(h.sbp, ua, sizeof ua);
                h.sb_len_wr = sizeof ua;
                return 0;
            }
            const uint8_t capacity[8] = {0, 0, 0x10, 0, 0, 0, 0x08, 0};
            std::memcpy(h.dxferp, capacity, 8);
            return 0;
        }
        std::memset(h.dxferp, 0x5A, h.dxfer_len); // the target sends it all
        return 0;
    };
    sg_.nodes["/dev/sg1"].device = device;
    sg_.nodes["/dev/sg2"].device = device;
    auto bus = makeBus();
    std::vector<uint8_t> prefill(256, 0xFF), in;
    BusRequest read = request(0, 2, {0x28, 0, 0, 0, 0, 0x10, 0, 0, 1, 0});
    read.direction = DataDirection::In;
    read.length = 256;
    read.dataInPrefill = prefill.data();
    BusCompletion c = run(*bus, read, &in);
    EXPECT_EQ(lengths, std::vector<uint32_t>{512}) << "no READ CAPACITY where sysfs tells";
    EXPECT_EQ(c.hostStatus, host_status::DataOverUnderrun);
    EXPECT_EQ(c.targetStatus, target_status::Good);
    EXPECT_EQ(in, std::vector<uint8_t>(256, 0x5A)) << "the program's first bytes";
    // Data Out filled up to two blocks; never cut.
    std::vector<uint8_t> out(1024, 0x33);
    BusRequest write = request(0, 2, {0x2A, 0, 0, 0, 0, 0x10, 0, 0, 2, 0});
    write.direction = DataDirection::Out;
    write.length = 700;
    write.dataOut = out.data();
    c = run(*bus, write);
    EXPECT_EQ(lengths.back(), 1024u);
    EXPECT_EQ(c.hostStatus, host_status::DataOverUnderrun);
    EXPECT_EQ(c.residual, 0u);
    write.cdb[8] = 1;
    write.length = 1024;
    c = run(*bus, write);
    EXPECT_EQ(lengths.back(), 1024u);

    lengths.clear();
    read.target = 6;
    c = run(*bus, read, &in);
    EXPECT_EQ(lengths, std::vector<uint32_t>{8}) << "the unit attention ends it before it is sent";
    EXPECT_EQ(c.targetStatus, target_status::CheckCondition);
    EXPECT_EQ(c.sense[2], 0x06);
    c = run(*bus, read, &in);
    c = run(*bus, read, &in);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{8, 8, 2048, 2048})) << "READ CAPACITY answered once";
    EXPECT_EQ(c.hostStatus, host_status::DataOverUnderrun);

    // After a MODE SELECT the block length is the device's to tell.
    lengths.clear();
    BusRequest select = request(0, 2, {0x15, 0x10, 0, 0, 12, 0});
    select.direction = DataDirection::Out;
    select.length = 12;
    select.dataOut = out.data();
    run(*bus, select);
    read.target = 2;
    run(*bus, read, &in);
    EXPECT_EQ(lengths, (std::vector<uint32_t>{12, 8, 2048})) << "READ CAPACITY, not sysfs's 512";
}

TEST_F(SgBusTest, ResidualsOfDriversThatGetThemWrongAreNotTrusted) {
    // megaraid_sas by its proc_name (host 5), am53c974 by the driver of the device its host sits on.
    sysfs_.addDevice("sg9", "7:0:2:0", 0);
    sysfs_.addHostOnDevice(7, "am53c974");
    sg_.nodes["/dev/sg9"].id = idOf(7, 2);
    auto device = [](sg_io_hdr_t& h) {
        h.resid = 4;
        return 0;
    };
    sg_.nodes["/dev/sg1"].device = device;
    sg_.nodes["/dev/sg3"].device = device;
    sg_.nodes["/dev/sg9"].device = device;
    auto bus = makeBus();
    std::vector<uint8_t> prefill(64, 0xFF);
    for (auto [adapter, target, trusted] : {std::tuple{0, 2, true}, {2, 3, false}, {3, 2, false}}) {
        BusRequest r = request(uint8_t(adapter), uint8_t(target), {0x3C, 0x02, 0, 0, 0, 0, 0, 0, 0x40, 0});
        r.direction = DataDirection::In;
        r.length = 64;
        r.dataInPrefill = prefill.data();
        BusCompletion c = run(*bus, r);
        EXPECT_EQ(c.residual, 4u) << adapter;
        EXPECT_EQ(c.residualKnown, trusted) << adapter;
    }
}

TEST_F(SgBusTest, NoDeviceRemovedAndRenumberedTargetsAreSelectionTimeouts) {
    auto bus = makeBus();
    EXPECT_EQ(run(*bus, request(0, 3, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    // An unknown adapter is a failure, while an absent target on a known adapter, as in the line
    // above, is a selection timeout.
    EXPECT_EQ(run(*bus, request(7, 3, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Failure); // no adapter 7
    sg_.nodes["/dev/sg1"].device = [](sg_io_hdr_t& h) {
        // The status byte means nothing when the host could not connect, so FFh must not reach the
        // program: the target status below is 0.
        h.status = 0xFF;
        h.host_status = 0x01; // DID_NO_CONNECT
        h.driver_status = 0x08;
        return 0;
    };
    BusCompletion c = run(*bus, request(0, 2, {0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.hostStatus, host_status::SelectionTimeout);
    EXPECT_EQ(c.targetStatus, 0);
    // The node goes with the device: the submission fails, the node is let go.
    sg_.nodes["/dev/sg2"].device = [](sg_io_hdr_t&) { return ENODEV; };
    // The node is still listed here and fails at submission; after the removal below the search
    // finds nothing. The program sees the same result both times.
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    sysfs_.removeDevice("sg2");
    sg_.nodes.erase("/dev/sg2");
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    // A node renumbered under us is not taken for the target.
    sg_.nodes["/dev/sg0"].id = idOf(2, 5);
    EXPECT_EQ(run(*bus, request(1, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
}

TEST_F(SgBusTest, PermissionNotesSayWhatIsMissingForTheNodeOnce) {
    sg_.nodes["/dev/sg1"].openError = EACCES; // no access at all
    sg_.nodes["/dev/sg0"].openError = EACCES; // read access only
    sg_.nodes["/dev/sg0"].readOnlyOk = true;
    // Allows opcode 00h and refuses the rest, as the kernel does for commands outside its
    // permitted set.
    auto refuseWrites = [](sg_io_hdr_t& h) { return h.cmdp[0] != 0x00 ? EPERM : 0; };
    sg_.nodes["/dev/sg0"].device = refuseWrites;
    sg_.nodes["/dev/sg2"].device = refuseWrites;
    auto bus = makeBus();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(*bus, request(0, 2, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    // Two failed requests give one note, since it is remembered per node.
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("/dev/sg1: permission denied"), std::string::npos) << notes_[0];
    EXPECT_NE(notes_[0].find("read and write access"), std::string::npos);

    // Read only: a read-safe command works and says nothing; a refused one names write access,
    // never the capability. The node takes no write(2): SG_IO.
    EXPECT_EQ(run(*bus, request(1, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    EXPECT_EQ(notes_.size(), 1u);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(*bus, request(1, 6, {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0})).hostStatus, host_status::Failure);
    ASSERT_EQ(notes_.size(), 2u);
    EXPECT_NE(notes_[1].find("needs write access to /dev/sg0"), std::string::npos) << notes_[1];
    EXPECT_EQ(notes_[1].find("CAP_SYS_RAWIO"), std::string::npos);
    EXPECT_EQ(notes_[1].find("/dev/sg2"), std::string::npos);
    // One permitted and two refused commands, all for sg0; sg1 could not be opened, so nothing was
    // sent to it.
    ASSERT_EQ(sg_.submitted.size(), 3u);
    for (const auto& s : sg_.submitted)
        EXPECT_EQ(s.flags & O_ACCMODE, O_RDONLY);

    // Read and write: a refusal can only be the kernel's capability check; that is what the note
    // names, once, for that node.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(*bus, request(0, 6, {0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0})).hostStatus, host_status::Failure);
    ASSERT_EQ(notes_.size(), 3u);
    EXPECT_NE(notes_[2].find("/dev/sg2: the kernel refused command D8h: it needs CAP_SYS_RAWIO"),
              std::string::npos)
        << notes_[2];
}

TEST_F(SgBusTest, OutDataIsCopiedAndResetUsesTheIoctl) {
    std::vector<uint8_t> sent;
    sg_.nodes["/dev/sg2"].device = [&](sg_io_hdr_t& h) {
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
        sent.assign(static_cast<uint8_t*>(h.dxferp), static_cast<uint8_t*>(h.dxferp) + h.dxfer_len);
        return 0;
    };
    sg_.nodes["/dev/sg2"].hold = true;
    auto bus = makeBus();
    std::vector<uint8_t> image(0x8000, 0x5A);
    BusRequest r = request(0, 6, {0x3B, 4, 0, 0, 0, 0, 0, 0x80, 0, 0});
    r.direction = DataDirection::Out;
    r.length = uint32_t(image.size());
    r.dataOut = image.data();
    std::optional<BusCompletion> done;
    bus->execute(r, [&](const BusCompletion& c) { done = c; });
    image.assign(image.size(), 0); // the program may reuse its buffer once execute() returned
    sg_.release();
    bus->poll(0);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->hostStatus, host_status::Ok);
    EXPECT_EQ(sent, std::vector<uint8_t>(0x8000, 0x5A));

    auto reset = [&](uint8_t target) {
        uint8_t status = 0xEE;
        bus->reset(0, target, [&](uint8_t s) { status = s; });
        return status;
    };
    EXPECT_EQ(reset(6), host_status::Ok);
    EXPECT_EQ(reset(3), host_status::SelectionTimeout);
    EXPECT_TRUE(helperCalls_.empty());
    // Refused by the kernel (no CAP_SYS_ADMIN): the helper is asked, with the node and its address.
    sg_.nodes["/dev/sg2"].resetError = EACCES;
    EXPECT_EQ(reset(6), host_status::Failure);
    EXPECT_EQ(reset(6), host_status::Failure);
    ASSERT_EQ(helperCalls_.size(), 2u);
    EXPECT_EQ(helperCalls_[0].substr(0, 11), "0:0:6:0 fd ");
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("/dev/sg2: the device reset was refused (z47reset: not a KRZ47R)"), std::string::npos)
        << notes_[0];
    helperMessage_.clear();
    EXPECT_EQ(reset(6), host_status::Ok);
    EXPECT_EQ(notes_.size(), 1u);
}

TEST_F(SgBusTest, TheClockTakesCompletionsInIdle) {
    auto clock = makeVirtualClock();
    SgBus::Options o;
    o.sysfsRoot = sysfs_.root();
    o.system = &sg_;
    o.clock = clock.get();
    std::optional<BusCompletion> done;
    {
        SgBus bus(o);
        // A command the adapter finished while it was sent is taken at once.
        bus.execute(request(0, 6, {0, 0, 0, 0, 0, 0}), [&](const BusCompletion& c) { done = c; });
        ASSERT_TRUE(done);
        EXPECT_EQ(done->hostStatus, host_status::Ok);
        // One that ends later (the spindle starting) is taken in an idle pass.
        sg_.nodes["/dev/sg2"].hold = true;
        done.reset();
        bus.execute(request(0, 6, {0x1B, 0, 0, 0, 1, 0}), [&](const BusCompletion& c) { done = c; });
        EXPECT_FALSE(done);
        sg_.release();
        clock->Idle();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->hostStatus, host_status::Ok);
        done.reset();
        bus.execute(request(0, 6, {0x1B, 0, 0, 0, 1, 0}), [&](const BusCompletion& c) { done = c; });
        EXPECT_FALSE(done);
    }
    // A request still out when the bus goes is never completed, also not by a later Idle().
    sg_.release();
    clock->Idle();
    EXPECT_FALSE(done);
}

// TEST UNIT READY waits in the driver (SG_IO) while nothing else of its node is out; behind a
// request that is out it is written and taken in order; a signal during the wait sends it again.
TEST_F(SgBusTest, TestUnitReadyWaitsInTheDriverOnlyWithNothingOut) {
    auto bus = makeBus();
    std::vector<int> order;
    auto send = [&](std::vector<uint8_t> cdb) {
        const uint8_t opcode = cdb[0];
        bus->execute(request(0, 6, cdb), [&order, opcode](const BusCompletion& c) {
            EXPECT_EQ(c.hostStatus, host_status::Ok);
            order.push_back(opcode);
        });
    };
    send({0, 0, 0, 0, 0, 0});
    ASSERT_EQ(order, std::vector<int>{0x00});
    ASSERT_EQ(sg_.submitted.size(), 1u);
    EXPECT_TRUE(sg_.submitted[0].waited);

    sg_.nodes["/dev/sg2"].hold = true;
    send({0x1B, 0, 0, 0, 1, 0});
    send({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(order.size(), 1u);
    ASSERT_EQ(sg_.submitted.size(), 3u);
    EXPECT_FALSE(sg_.submitted[1].waited);
    EXPECT_FALSE(sg_.submitted[2].waited);
    sg_.release();
    sg_.release();
    bus->poll(0);
    EXPECT_EQ(order, (std::vector<int>{0x00, 0x1B, 0x00}));

    sg_.nodes["/dev/sg2"].hold = false;
    int calls = 0;
    sg_.nodes["/dev/sg2"].device = [&](sg_io_hdr_t&) { return ++calls == 1 ? EINTR : 0; };
    send({0, 0, 0, 0, 0, 0});
    bus->poll(0);
    EXPECT_EQ(order.size(), 4u);
    ASSERT_EQ(sg_.submitted.size(), 5u);
    EXPECT_TRUE(sg_.submitted[3].waited);
    EXPECT_FALSE(sg_.submitted[4].waited);
    EXPECT_EQ(bus->outstanding(), 0u);
}

TEST_F(SgBusTest, ATargetWithoutADeviceIsScannedOnceAndItsNewNodeUsed) {
    useKernel();
    kernel_.plugged["0:0:4:0"] = {};
    auto bus = makeBus();
    // Powered on after start-up: the kernel scans that one target, the node it makes is used.
    EXPECT_EQ(bus->deviceType(0, 4, 0), 5);
    EXPECT_EQ(run(*bus, request(0, 4, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    ASSERT_EQ(sg_.writes.size(), 1u);
    EXPECT_EQ(sg_.writes[0].first, sysfs_.root() + "/class/scsi_host/host0/scan");
    EXPECT_EQ(sg_.writes[0].second, "0 4 0");
    EXPECT_EQ(sg_.opened.back(), "/dev/sg10");
    EXPECT_EQ(run(*bus, request(0, 4, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    EXPECT_EQ(sg_.writes.size(), 1u);
    // megasas: channel 2.
    kernel_.plugged["5:2:5:0"] = {};
    EXPECT_EQ(run(*bus, request(2, 5, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    EXPECT_EQ(sg_.writes.back().first, sysfs_.root() + "/class/scsi_host/host5/scan");
    EXPECT_EQ(sg_.writes.back().second, "2 5 0");

    // An absent target: a program's retries (the updaters' eleven REQUEST SENSE) cost one probe;
    // a scan of the target list (REQUEST SENSE and INQUIRY for IDs 0-6) one per absent target.
    sg_.writes.clear();
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(run(*bus, request(0, 3, {0x03, 0, 0, 0, 0x17, 0})).hostStatus, host_status::SelectionTimeout);
    EXPECT_EQ(sg_.writes.size(), 1u);
    for (int round = 1; round <= 2; ++round) {
        sg_.writes.clear();
        for (uint8_t id = 0; id <= 6; ++id) {
            run(*bus, request(0, id, {0x03, 0, 0, 0, 0x17, 0}));
            run(*bus, request(0, id, {0x12, 0, 0, 0, 0x24, 0}));
        }
        std::vector<std::string> probed;
        for (const auto& w : sg_.writes)
            probed.push_back(w.second);
        EXPECT_EQ(probed, (std::vector<std::string>{"0 0 0", "0 1 0", "0 3 0", "0 5 0"})) << "round " << round;
    }
    // Past the time bound an absent target is probed again.
    SgBus::Options o;
    o.sysfsRoot = sysfs_.root();
    o.system = &sg_;
    o.absentForMs = 0;
    SgBus unbounded(o);
    sg_.writes.clear();
    for (int i = 0; i < 3; ++i)
        run(unbounded, request(0, 3, {0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sg_.writes.size(), 3u);
}

TEST_F(SgBusTest, ANewNodeIsGivenTimeForUdevToSetItsRights) {
    useKernel();
    fs::path udev = fs::path(sysfs_.root()) / "udev-data";
    fs::create_directories(udev);
    struct Case {
        const char* what;
        int failingOpens;
        bool udevDone; // udev's database lists the node: its mode is final
        uint8_t host;
        int pauses;
    } cases[] = {
        {"rights come after three tries", 3, false, host_status::Ok, 3},
        // udevd on a loaded machine (its rules and helpers for a new CD-ROM) took more than 2 s.
        {"rights come after 5 s", 250, false, host_status::Ok, 250},
        {"no rights: the wait is bounded", 100000, false, host_status::SelectionTimeout, 500},
        {"no rights, udev done: no wait", 100000, true, host_status::SelectionTimeout, 0},
    };
    uint8_t target = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string hctl = "0:0:" + std::to_string(target) + ":0";
        kernel_.plugged[hctl] = {};
        const std::string node = "/dev/sg" + std::to_string(kernel_.nextSg);
        if (c.udevDone) std::ofstream(udev / ("c21:" + std::to_string(kernel_.nextSg)));
        kernel_.add(hctl); // makes the FakeSg node; then taken away again so that the bus scans for it
        sysfs_.removeDevice(sysfs_.nodeOf(hctl));
        --kernel_.nextSg;
        sg_.nodes[node].failOpens = c.failingOpens;
        SgBus::Options o;
        o.sysfsRoot = sysfs_.root();
        o.system = &sg_;
        o.udevDataRoot = udev.string();
        o.report = [this](const std::string& text) { notes_.push_back(text); };
        SgBus bus(o);
        sg_.pauses = 0;
        EXPECT_EQ(run(bus, request(0, target, {0, 0, 0, 0, 0, 0})).hostStatus, c.host);
        EXPECT_EQ(sg_.pauses, c.pauses);
        ++target;
    }
}

TEST_F(SgBusTest, OfflineOrReplacedDevicesAreDroppedAndScannedAgain) {
    useKernel();
    const std::string hctl = "0:0:4:0";
    enum Outcome { Kept, Dropped, Refused };
    struct Case {
        const char* what;
        std::function<void()> before; // after the bus used the drive once
        Outcome outcome;
    } cases[] = {
        {"taken offline by the kernel", [&] { sysfs_.setAttribute(hctl, "state", "offline\n"); }, Dropped},
        {"another product answers", [&] { kernel_.plugged[hctl].model = "CD-R KRZ48R"; }, Dropped},
        {"another serial number", [&] { kernel_.plugged[hctl].serial = "K70000002"; }, Dropped},
        {"a new firmware revision: the same drive", [&] { kernel_.plugged[hctl].rev = "2.01"; }, Kept},
        {"stopped answering selection, then another drive",
         [&] {
             auto drive = kernel_.plugged[hctl];
             kernel_.plugged.erase(hctl);
             EXPECT_EQ(run(*bus_, request(0, 4, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
             drive.serial = "K70000003";
             kernel_.plugged[hctl] = drive;
         },
         Dropped},
        {"stopped answering selection, then back", [&] {
             auto drive = kernel_.plugged[hctl];
             kernel_.plugged.erase(hctl);
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(run(*bus_, request(0, 4, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
             kernel_.plugged[hctl] = drive;
         },
         Kept},
        {"offline, and the user may not drop it", [&] { sysfs_.setAttribute(hctl, "state", "offline\n"); }, Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kernel_.plugged[hctl] = FakeKernel::Drive{5, "TAVO", "CD-R KRZ47R", "1.08", "K70000001"};
        if (std::string node = sysfs_.nodeOf(hctl); !node.empty()) sysfs_.removeDevice(node);
        kernel_.add(hctl);
        const std::string first = "/dev/" + sysfs_.nodeOf(hctl);
        notes_.clear();
        bus_ = makeBus();
        EXPECT_EQ(run(*bus_, request(0, 4, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
        EXPECT_EQ(sg_.opened.back(), first);
        bus_.reset(); // the next program: its bus opens the node afresh
        if (c.outcome == Refused) kernel_.deleteError = EACCES;
        bus_ = makeBus();
        sg_.writes.clear();
        c.before();
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(run(*bus_, request(0, 4, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
        EXPECT_EQ(writesTo("delete"), c.outcome == Kept ? 0u : 1u);
        EXPECT_EQ(writesTo("scan"), c.outcome == Dropped ? 1u : 0u);
        if (c.outcome == Dropped) {
            EXPECT_NE(sg_.opened.back(), first);
            EXPECT_EQ(sg_.opened.back(), "/dev/" + sysfs_.nodeOf(hctl));
        } else {
            EXPECT_EQ(sg_.opened.back(), first); // used as it is
        }
        if (c.outcome == Refused) {
            ASSERT_EQ(notes_.size(), 1u);
            EXPECT_NE(notes_[0].find("may not drop it"), std::string::npos) << notes_[0];
            EXPECT_NE(notes_[0].find("krz47r"), std::string::npos);
        } else {
            EXPECT_TRUE(notes_.empty());
        }
        kernel_.deleteError = 0;
    }
}

TEST_F(SgBusTest, ARenumberedNodeIsLookedUpAgainAndTheRequestSentOnce) {
    auto bus = makeBus();
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    // Deleted and scanned again behind the program's back: the open node is gone, a new one is there.
    sysfs_.removeDevice("sg2");
    sg_.nodes["/dev/sg2"].device = [](sg_io_hdr_t&) { return ENODEV; };
    sg_.nodes["/dev/sg2"].openError = ENOENT;
    sysfs_.addDevice("sg7", "0:0:6:0", 5);
    sg_.nodes["/dev/sg7"].id = idOf(0, 6);
    size_t sent = sg_.submitted.size();
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    EXPECT_EQ(sg_.opened.back(), "/dev/sg7");
    EXPECT_EQ(sg_.submitted.size(), sent + 2); // refused on the old node, sent once on the new
    // No node any more: sent once, a selection time-out.
    sysfs_.removeDevice("sg7");
    sg_.nodes["/dev/sg7"].device = [](sg_io_hdr_t&) { return ENODEV; };
    sent = sg_.submitted.size();
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    EXPECT_EQ(sg_.submitted.size(), sent + 1);
}

// Another drive put into the fixture between two runs: the reset that begins the next run meets the
// old drive's node, gone with its device, and goes to the node of the drive that answers now.
TEST_F(SgBusTest, AResetOnANodeGoneWithItsDeviceGoesToTheNewNode) {
    auto bus = makeBus();
    auto reset = [&] {
        uint8_t status = 0xEE;
        bus->reset(0, 6, [&](uint8_t s) { status = s; });
        return status;
    };
    EXPECT_EQ(reset(), host_status::Ok);
    auto gone = [&](const std::string& node) {
        sysfs_.removeDevice(node.substr(5));
        sg_.nodes[node].device = [](sg_io_hdr_t&) { return ENODEV; };
        sg_.nodes[node].resetError = ENODEV;
        sg_.nodes[node].openError = ENOENT;
    };
    gone("/dev/sg2");
    sysfs_.addDevice("sg7", "0:0:6:0", 5);
    sg_.nodes["/dev/sg7"].id = idOf(0, 6);
    sg_.resets.clear();
    EXPECT_EQ(reset(), host_status::Ok);
    EXPECT_EQ(sg_.resets, (std::vector<std::string>{"/dev/sg2", "/dev/sg7"}));
    EXPECT_EQ(sg_.opened.back(), "/dev/sg7");
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok);
    // No drive there any more: asked once, a selection time-out.
    gone("/dev/sg7");
    sg_.resets.clear();
    EXPECT_EQ(reset(), host_status::SelectionTimeout);
    EXPECT_EQ(sg_.resets, std::vector<std::string>{"/dev/sg7"});
    EXPECT_TRUE(notes_.empty());
}

TEST_F(SgBusTest, AScanTheUserMayNotAskForIsNamedOnce) {
    sg_.kernel = [](const std::string&, const std::string&) { return -EACCES; };
    auto bus = makeBus();
    for (uint8_t id : {3, 4, 3})
        EXPECT_EQ(run(*bus, request(0, id, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find(sysfs_.root() + "/class/scsi_host/host0/scan"), std::string::npos) << notes_[0];
    EXPECT_NE(notes_[0].find("group krz47r"), std::string::npos);
}

} // namespace
} // namespace platform
