/*
 * Runs SgBus without hardware: a temporary directory plays the sysfs tree it searches, and an
 * in-memory SgSystem plays the device nodes. Tests script a node and then send it a request; the
 * script runs at submission and fills the header, which waits in a queue until the bus fetches it.
 * The fetch happens through poll(), or in the clock's Idle() when the bus was given a clock. A
 * node opened read only takes the blocking SG_IO path instead. Messages for the user are collected
 * in a list, and their count shows that each is given once.
 */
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
#include <unistd.h>

namespace platform {
namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: class/scsi_generic/sgN/device -> ../../../H:C:T:L.
class FakeSysfs {
  public:
    // The process id keeps test programs running side by side apart, and the counter does so for
    // two trees within one test.
    FakeSysfs()
        : root_(fs::temp_directory_path() /
                ("sg_sysfs_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++))) {
        fs::create_directories(root_ / "class/scsi_generic");
    }
    ~FakeSysfs() { fs::remove_all(root_); }
    void addDevice(const std::string& sg, const std::string& hctl, int type = -1) {
        fs::create_directories(root_ / "class/scsi_generic" / sg);
        // The link is resolved from the sgN directory, so three steps up lead to the root: for sg0
        // it ends at root/2:0:6:0.
        fs::create_symlink("../../../" + hctl, root_ / "class/scsi_generic" / sg / "device");
        // Without a type the link points at a directory that does not exist. Its text still gives
        // the address, but there is no type file to read.
        if (type >= 0) {
            fs::create_directories(root_ / hctl);
            std::ofstream(root_ / hctl / "type") << type << "\n";
        }
    }
    // Removes the sgN entry but leaves the H:C:T:L directory, so the device can no longer be found
    // through its class.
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

// The device side of the sg driver's asynchronous interface, scripted per node: the script plays
// the device at submission (it may fill data, status and sense); the completion is read back later.
class FakeSg : public SgSystem {
  public:
    struct Node {
        int openError = 0; // errno of open(O_RDWR)
        bool readOnlyOk = false;
        sg_scsi_id id{};
        // Returns 0 (queued) or the errno of the submission.
        std::function<int(sg_io_hdr_t&)> device;
        int resetError = 0;
        bool hold = false; // completions wait for release()
    };
    std::map<std::string, Node> nodes;
    std::vector<std::string> opened;
    struct Submitted {
        std::vector<uint8_t> cdb;
        int flags; // of the node's open
    };
    std::vector<Submitted> submitted;

    // Gives a descriptor or a negative errno, as the bus expects from the system. A scripted error
    // stops every open unless the node allows reading and the open is read only. Successful opens
    // alone are recorded.
    int open(const std::string& path, int flags) override {
        auto it = nodes.find(path);
        if (it == nodes.end()) return -ENOENT;
        // O_RDONLY is zero and cannot be tested as a bit, so the access mode is masked out and
        // compared.
        bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
        if (it->second.openError && !(readOnly && it->second.readOnlyOk)) return -it->second.openError;
        opened.push_back(path);
        fds_[next_] = Open{path, flags, {}};
        return next_++;
    }
    int ioctl(int fd, unsigned long request, void* argument) override {
        // at() throws for a descriptor that is not open or a node that was erased, so use after
        // close does not pass unnoticed.
        Node& node = nodes.at(fds_.at(fd).path);
        if (request == SG_GET_SCSI_ID) {
            *static_cast<sg_scsi_id*>(argument) = node.id;
            return 0;
        }
        if (request == SG_SCSI_RESET) return -node.resetError;
        if (request != SG_IO) return -EINVAL;
        // The blocking interface: done when it returns.
        auto& h = *static_cast<sg_io_hdr_t*>(argument);
        // The command bytes are copied because the pointer in the header belongs to the caller and
        // may not last until the test looks.
        submitted.push_back({{h.cmdp, h.cmdp + h.cmd_len}, fds_.at(fd).flags});
        return node.device ? -node.device(h) : 0;
    }
    void close(int fd) override { fds_.erase(fd); }
    // Sends a request that completes later. A read-only descriptor is refused as write(2) would
    // refuse it, which makes the bus fall back to SG_IO.
    int submit(int fd, sg_io_hdr_t& h) override {
        auto open = fds_.find(fd);
        if (open == fds_.end() || (open->second.flags & O_ACCMODE) == O_RDONLY) return -EBADF;
        Node& node = nodes.at(open->second.path);
        submitted.push_back({{h.cmdp, h.cmdp + h.cmd_len}, open->second.flags});
        // A refused submission has no completion: the errno goes back at once and nothing is
        // queued, though the command stays in the submitted list.
        if (int error = node.device ? node.device(h) : 0) return -error;
        (node.hold ? held_ : open->second.done).push_back(h);
        return 0;
    }
    // Hands back finished headers in the order they were queued, or EAGAIN when none is ready, so
    // the caller can drain until that answer.
    int receive(int fd, sg_io_hdr_t& h) override {
        auto open = fds_.find(fd);
        if (open == fds_.end()) return -EBADF;
        if (open->second.done.empty()) return -EAGAIN;
        // The whole header comes back, with the pointers the bus put in, so results and buffers
        // stay together.
        h = open->second.done.front();
        open->second.done.pop_front();
        return 0;
    }
    // Ignores the time to wait and reports the present state at once, so a test cannot hang in it.
    int poll(pollfd* fds, size_t count, int) override {
        int ready = 0;
        for (size_t i = 0; i < count; ++i) {
            auto open = fds_.find(fds[i].fd);
            fds[i].revents = open != fds_.end() && !open->second.done.empty() ? POLLIN : 0;
            ready += fds[i].revents != 0;
        }
        return ready;
    }
    // The oldest held request completes (on the first open node).
    void release() {
        // There must be a held request. If no node is open its completion is dropped, as when a
        // descriptor was closed with a command still out.
        if (!fds_.empty()) fds_.begin()->second.done.push_back(held_.front());
        held_.pop_front();
    }

  private:
    struct Open {
        std::string path;
        int flags;
        std::deque<sg_io_hdr_t> done;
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

class SgBusTest : public ::testing::Test {
  protected:
    // The sg numbers do not follow host order, so a bus that took them for adapter or target
    // numbers would fail. The node ids repeat the sysfs addresses, because the bus compares the
    // two when it opens a node.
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
    // The bus keeps a pointer to the fake system and a callback into this fixture. Tests hold the
    // bus in a local variable, so it goes before either of them.
    std::unique_ptr<SgBus> makeBus() {
        SgBus::Options o;
        o.sysfsRoot = sysfs_.root();
        o.system = &sg_;
        o.report = [this](const std::string& text) { notes_.push_back(text); };
        return std::make_unique<SgBus>(o);
    }
    // Posts a request and takes its completion the way the clock's Idle() does.
    static BusCompletion run(SgBus& bus, const BusRequest& request, std::vector<uint8_t>* in = nullptr) {
        std::optional<BusCompletion> result;
        bus.execute(request, [&](const BusCompletion& c) {
            // The data is copied inside the callback, since the pointer in the completion need not
            // be valid after it.
            if (in && c.dataIn) in->assign(c.dataIn, c.dataIn + c.dataInLength);
            result = c;
        });
        // A request that completed inside execute() skips the loop. One that vanished without a
        // callback leaves nothing outstanding, so the loop ends and the EEh below shows up as a
        // wrong result.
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

TEST_F(SgBusTest, NoDevicesAtAllSaysWhyOnce) {
    FakeSysfs empty;
    SgBus::Options o;
    o.sysfsRoot = empty.root();
    o.system = &sg_;
    o.report = [this](const std::string& text) { notes_.push_back(text); };
    auto bus = std::make_unique<SgBus>(o);
    EXPECT_TRUE(bus->adapters().empty());
    // The second call repeats the search with the same empty result and must add no second note.
    EXPECT_TRUE(bus->adapters().empty());
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("no SCSI generic devices"), std::string::npos) << notes_[0];
    EXPECT_NE(notes_[0].find("modprobe sg"), std::string::npos);
}

TEST_F(SgBusTest, NodesAreOpenedWhenFirstAddressedAndCompletionsTakenByPoll) {
    sg_.nodes["/dev/sg3"].device = [](sg_io_hdr_t& h) {
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, SG_DXFER_TO_FROM_DEV); // the kernel starts from the prefill
        EXPECT_EQ(h.dxfer_len, 64u);
        EXPECT_EQ(h.timeout, 5000u);
        EXPECT_GE(h.mx_sb_len, 26);
        // Writes 8 of the 64 bytes, which leaves the rest of the bus's buffer to show the prefill.
        std::memset(h.dxferp, 0x11, 8);
        h.status = 0x02;
        // This driver status tells that sense data is present; together with a check condition it
        // must not be taken for a host failure.
        h.driver_status = 0x08;
        static const uint8_t sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
        std::memcpy(h.sbp, sense, sizeof sense);
        h.sb_len_wr = sizeof sense;
        return 0;
    };
    sg_.nodes["/dev/sg3"].hold = true;
    auto bus = makeBus();
    // Building the bus opens nothing; the node is opened by the first request to it.
    EXPECT_TRUE(sg_.opened.empty());
    BusRequest r = request(2, 3, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0});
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
    // The return value counts completions delivered: none while the request is held, one after the
    // release.
    EXPECT_EQ(bus->poll(0), 0);
    std::vector<pollfd> fds;
    bus->collectWaitDescriptors(fds);
    // A node offers its descriptor for waiting while a request is out on it, and none once it is
    // idle, as the end of the test checks.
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
    // Bytes 6 to 8 hold the length, 00 80 00, which is the 8000h bytes of the image.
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
        // The callback runs before reset() returns; otherwise EEh would remain and fail the
        // comparison.
        uint8_t status = 0xEE;
        bus->reset(0, target, [&](uint8_t s) { status = s; });
        return status;
    };
    EXPECT_EQ(reset(6), host_status::Ok);
    EXPECT_EQ(reset(3), host_status::SelectionTimeout);
    sg_.nodes["/dev/sg2"].resetError = EACCES;
    // A refused ioctl is a failure, not a missing device, and the repeated reset below adds no
    // second note.
    EXPECT_EQ(reset(6), host_status::Failure);
    EXPECT_EQ(reset(6), host_status::Failure);
    ASSERT_EQ(notes_.size(), 1u);
    EXPECT_NE(notes_[0].find("reset"), std::string::npos);
}

TEST_F(SgBusTest, TheClockTakesCompletionsInIdle) {
    auto clock = makeVirtualClock();
    SgBus::Options o;
    o.sysfsRoot = sysfs_.root();
    o.system = &sg_;
    // With a clock the bus takes completions during idle passes, so this test never calls poll().
    o.clock = clock.get();
    // Declared outside the scope of the bus, so a callback made after its end would still be seen.
    std::optional<BusCompletion> done;
    {
        SgBus bus(o);
        // A command the adapter finished while it was sent is taken at once.
        bus.execute(request(0, 6, {0, 0, 0, 0, 0, 0}), [&](const BusCompletion& c) { done = c; });
        ASSERT_TRUE(done);
        EXPECT_EQ(done->hostStatus, host_status::Ok);
        // One that ends later is taken in an idle pass.
        sg_.nodes["/dev/sg2"].hold = true;
        done.reset();
        bus.execute(request(0, 6, {0, 0, 0, 0, 0, 0}), [&](const BusCompletion& c) { done = c; });
        EXPECT_FALSE(done);
        sg_.release();
        clock->Idle();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->hostStatus, host_status::Ok);
        done.reset();
        // This request is held and still out when the scope ends and the bus is destroyed.
        bus.execute(request(0, 6, {0, 0, 0, 0, 0, 0}), [&](const BusCompletion& c) { done = c; });
        EXPECT_FALSE(done);
    }
    // A request still out when the bus goes is never completed, also not by a later Idle().
    sg_.release();
    // The clock outlives the bus, so this pass must neither touch the destroyed object nor run the
    // callback of the abandoned request.
    clock->Idle();
    EXPECT_FALSE(done);
}

} // namespace
} // namespace platform
