#include "platform/bus/sg_bus.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <scsi/sg.h>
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
    void addDevice(const std::string& sg, const std::string& hctl) {
        fs::create_directories(root_ / "class/scsi_generic" / sg);
        fs::create_symlink("../../../" + hctl, root_ / "class/scsi_generic" / sg / "device");
    }
    void removeDevice(const std::string& sg) { fs::remove_all(root_ / "class/scsi_generic" / sg); }
    void setProcName(int host, const std::string& name) {
        fs::path dir = root_ / "class/scsi_host" / ("host" + std::to_string(host));
        fs::create_directories(dir);
        std::ofstream(dir / "proc_name") << name << "\n";
    }
    std::string root() const { return root_.string(); }

  private:
    static inline int counter_ = 0;
    fs::path root_;
};

// The device side of SG_IO, scripted per node.
class FakeSg : public SgSystem {
  public:
    struct Node {
        int openError = 0; // errno of open(O_RDWR); EACCES twice refuses read-only as well
        bool readOnlyOk = false;
        sg_scsi_id id{};
        std::function<int(sg_io_hdr_t&)> sgio; // returns 0 or errno
        int resetError = 0;
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> opened;
    std::vector<std::vector<uint8_t>> cdbs;
    std::mutex mutex;

    int open(const std::string& path, int flags) override {
        std::lock_guard lock(mutex);
        auto it = nodes.find(path);
        if (it == nodes.end()) return -ENOENT;
        bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
        if (it->second.openError && !(readOnly && it->second.readOnlyOk)) return -it->second.openError;
        opened.push_back(path);
        fds_[next_] = path;
        return next_++;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        Node* node;
        {
            std::lock_guard lock(mutex);
            node = &nodes.at(fds_.at(fd));
        }
        if (request == SG_GET_SCSI_ID) {
            *static_cast<sg_scsi_id*>(argument) = node->id;
            return 0;
        }
        if (request == SG_SCSI_RESET) return -node->resetError;
        auto& h = *static_cast<sg_io_hdr_t*>(argument);
        {
            std::lock_guard lock(mutex);
            cdbs.emplace_back(h.cmdp, h.cmdp + h.cmd_len);
        }
        return node->sgio ? -node->sgio(h) : 0;
    }
    void close(int) override {}

  private:
    std::map<int, std::string> fds_;
    int next_ = 10;
};

sg_scsi_id idOf(int host, int target) {
    sg_scsi_id id{};
    id.host_no = host;
    id.scsi_id = target;
    return id;
}

class SgBusTest : public ::testing::Test {
  protected:
    SgBusTest() {
        sysfs_.addDevice("sg0", "2:0:6:0");
        sysfs_.addDevice("sg1", "0:0:2:0");
        sysfs_.addDevice("sg2", "0:0:6:0");
        sysfs_.addDevice("sg3", "0:1:3:0"); // another channel: not a target of ours
        sysfs_.addDevice("sg4", "5:0:1:1"); // LUN 1
        sysfs_.setProcName(0, "sym53c8xx");
        sg_.nodes["/dev/sg0"].id = idOf(2, 6);
        sg_.nodes["/dev/sg1"].id = idOf(0, 2);
        sg_.nodes["/dev/sg2"].id = idOf(0, 6);
    }
    std::unique_ptr<SgBus> makeBus() {
        SgBus::Options o;
        o.sysfsRoot = sysfs_.root();
        o.system = &sg_;
        o.report = [this](const std::string& text) { notes_.push_back(text); };
        return std::make_unique<SgBus>(o);
    }
    static BusCompletion run(ScsiBus& bus, const BusRequest& request, std::vector<uint8_t>* in = nullptr) {
        std::promise<BusCompletion> promise;
        bus.execute(request, [&](const BusCompletion& c) {
            if (in && c.dataIn) in->assign(c.dataIn, c.dataIn + c.dataInLength);
            promise.set_value(c);
        });
        return promise.get_future().get();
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
};

TEST_F(SgBusTest, AdaptersAreHostsWithDevicesInHostOrder) {
    auto bus = makeBus();
    auto adapters = bus->adapters();
    ASSERT_EQ(adapters.size(), 3u);
    EXPECT_EQ(adapters[0].identifier, "sym53c8xx");
    EXPECT_EQ(adapters[1].identifier, "scsi2");
    EXPECT_EQ(bus->hostOf(0), 0);
    EXPECT_EQ(bus->hostOf(1), 2);
    EXPECT_EQ(bus->hostOf(2), 5);
    EXPECT_EQ(bus->hostOf(3), -1);
    EXPECT_EQ(bus->devicePath(0, 6), "/dev/sg2");
    EXPECT_EQ(bus->devicePath(0, 2), "/dev/sg1");
    EXPECT_EQ(bus->devicePath(1, 6), "/dev/sg0");
    EXPECT_EQ(bus->devicePath(0, 3), ""); // only on channel 1
    EXPECT_EQ(bus->devicePath(2, 1), ""); // only LUN 1
    EXPECT_EQ(bus->devicePath(2, 1, 1), "/dev/sg4");
    // A device that comes later is found by a fresh look.
    sysfs_.addDevice("sg5", "0:0:4:0");
    EXPECT_EQ(bus->devicePath(0, 4), "/dev/sg5");
}

TEST_F(SgBusTest, ExecuteFillsTheHeaderAndCopiesSenseAndData) {
    sg_.nodes["/dev/sg2"].sgio = [](sg_io_hdr_t& h) {
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_FROM_DEV);
        EXPECT_EQ(h.dxfer_len, 64u);
        EXPECT_EQ(h.cmd_len, 10);
        EXPECT_EQ(h.timeout, 5000u);
        EXPECT_GE(h.mx_sb_len, 26);
        std::memset(h.dxferp, 0x11, 8); // sends 8 bytes, claims a wrong residual
        h.resid = 10;
        h.status = 0x02;
        h.driver_status = 0x08;
        static const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
        std::memcpy(h.sbp, sense, sizeof sense);
        h.sb_len_wr = sizeof sense;
        return 0;
    };
    auto bus = makeBus();
    BusRequest r = request(0, 6, {0x3C, 3, 0, 0, 0, 0, 0, 0, 0x40, 0});
    std::vector<uint8_t> program(64, 0xFF);
    r.direction = DataDirection::In;
    r.length = 64;
    r.dataInPrefill = program.data();
    r.timeoutMs = 5000;
    std::vector<uint8_t> in;
    BusCompletion c = run(*bus, r, &in);
    EXPECT_EQ(c.hostStatus, host_status::Ok);
    EXPECT_EQ(c.targetStatus, target_status::CheckCondition);
    EXPECT_EQ(c.senseLength, 18);
    EXPECT_EQ(c.sense[2], 0x05);
    EXPECT_EQ(c.sense[12], 0x20);
    ASSERT_EQ(in.size(), 64u);
    EXPECT_EQ(in[7], 0x11);
    EXPECT_EQ(in[8], 0x00); // not sent: as the kernel gives it back
    EXPECT_EQ(c.residual, 10u);
}

TEST_F(SgBusTest, NoDeviceAndRemovedTargetAreSelectionTimeouts) {
    auto bus = makeBus();
    EXPECT_EQ(run(*bus, request(0, 3, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    EXPECT_EQ(run(*bus, request(7, 3, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Failure); // no adapter 7
    sg_.nodes["/dev/sg1"].sgio = [](sg_io_hdr_t& h) {
        h.status = 0xFF;
        h.host_status = 0x01; // DID_NO_CONNECT
        h.driver_status = 0x08;
        return 0;
    };
    BusCompletion c = run(*bus, request(0, 2, {0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(c.hostStatus, host_status::SelectionTimeout);
    EXPECT_EQ(c.targetStatus, 0);
    // The node vanishes with the device.
    sysfs_.removeDevice("sg2");
    sg_.nodes.erase("/dev/sg2");
    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    // A node renumbered under us is not taken for the target.
    sg_.nodes["/dev/sg0"].id = idOf(2, 5);
    EXPECT_EQ(run(*bus, request(1, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
}

TEST_F(SgBusTest, PermissionProblemsAreReportedOnceWithWhatToDo) {
    sg_.nodes["/dev/sg1"].openError = EACCES;
    sg_.nodes["/dev/sg2"].openError = EACCES;
    sg_.nodes["/dev/sg2"].readOnlyOk = true;
    sg_.nodes["/dev/sg2"].sgio = [](sg_io_hdr_t& h) { return h.cmdp[0] == 0x3B ? EPERM : 0; };
    auto bus = makeBus();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(run(*bus, request(0, 2, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::SelectionTimeout);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("/dev/sg1"), std::string::npos);
    EXPECT_NE(notes_[0].find("permission"), std::string::npos);

    EXPECT_EQ(run(*bus, request(0, 6, {0, 0, 0, 0, 0, 0})).hostStatus, host_status::Ok); // read only will do
    ASSERT_EQ(notes_.size(), 2u);
    EXPECT_NE(notes_[1].find("read only"), std::string::npos);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(run(*bus, request(0, 6, {0x3B, 5, 0, 0, 0, 0, 0, 0, 0, 0})).hostStatus,
                  host_status::Failure);
    ASSERT_EQ(notes_.size(), 3u);
    EXPECT_NE(notes_[2].find("CAP_SYS_RAWIO"), std::string::npos);
    EXPECT_NE(notes_[2].find("3Bh"), std::string::npos);
}

TEST_F(SgBusTest, OutDataIsCopiedAndResetUsesTheIoctl) {
    std::vector<uint8_t> sent;
    sg_.nodes["/dev/sg2"].sgio = [&](sg_io_hdr_t& h) {
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_DEV);
        sent.assign(static_cast<uint8_t*>(h.dxferp), static_cast<uint8_t*>(h.dxferp) + h.dxfer_len);
        return 0;
    };
    auto bus = makeBus();
    std::vector<uint8_t> image(0x8000, 0x5A);
    BusRequest r = request(0, 6, {0x3B, 4, 0, 0, 0, 0, 0, 0x80, 0, 0});
    r.direction = DataDirection::Out;
    r.length = uint32_t(image.size());
    r.dataOut = image.data();
    std::promise<BusCompletion> done;
    bus->execute(r, [&](const BusCompletion& c) { done.set_value(c); });
    image.assign(image.size(), 0); // the program may reuse its buffer once execute() returned
    EXPECT_EQ(done.get_future().get().hostStatus, host_status::Ok);
    EXPECT_EQ(sent, std::vector<uint8_t>(0x8000, 0x5A));

    auto reset = [&](uint8_t target) {
        std::promise<uint8_t> p;
        bus->reset(0, target, [&](uint8_t s) { p.set_value(s); });
        return p.get_future().get();
    };
    EXPECT_EQ(reset(6), host_status::Ok);
    EXPECT_EQ(reset(3), host_status::SelectionTimeout);
    sg_.nodes["/dev/sg2"].resetError = EACCES;
    EXPECT_EQ(reset(6), host_status::Failure);
    EXPECT_EQ(reset(6), host_status::Failure);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("reset"), std::string::npos);
}

} // namespace
} // namespace platform
