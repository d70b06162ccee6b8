#pragma once
// The real transport: the Linux SCSI generic driver through its asynchronous interface (the
// request written to the node, poll, the completion read back), without a thread.
//
// Adapters: numbered by sg_adapters.h (the SCSI host adapters, then USB bridges, or as a list
// names them), each a (host, channel) pair; its identifier is the driver's name with
// "host:channel" behind it. A target is the device with that SCSI id on the pair (LUN as asked, 0
// for the programs), found through sysfs and checked with SG_GET_SCSI_ID when its node is opened.
//
// A target with no device is probed when it is addressed: the kernel is asked to scan that one
// target (the host's scan attribute), as parallel SCSI announces no drive powered on after boot. A
// target found absent is not probed again while it alone is addressed, for a second: a program's
// retries cost one probe, a scan of the target list one per target. A device the kernel took
// offline, or one whose drive no longer answers INQUIRY as the kernel saw it (vendor, product, unit
// serial number: another drive in the fixture; checked when a node is opened and after the drive
// stopped answering selection), is dropped from the kernel (its delete attribute, where the user
// may write it) and probed afresh. A node this bus made appear is given a moment for udev to set
// its group and mode.
//
// Nodes are opened when first addressed, with the rights the program has then (the user's own,
// groups included); never all of them up front. No capability is raised for a command: the sg
// driver takes every command on a node open for writing, and a change of the program's
// capabilities after a node is open makes the driver refuse that node's reads and writes. A refusal
// is told once per node with what is missing (write access, or the kernel's CAP_SYS_RAWIO). A node
// the user may only read takes no write(2): its requests go through SG_IO, one at a time.
//
// Completions are taken on the program's thread: from poll(), which the clock's Idle() calls (and
// sleeps in, on the real clock) when the bus is given a clock.
//
// A request's data move in the node's reserve buffer, mapped into the process at the node's first
// transfer (256 KiB, or what the host allows), where they fit and no other request of the node is
// out; the program's memory is copied from and to it only as sg_transfer.h says.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <scsi/sg.h>

#include "platform/bus/scsi_bus.h"
#include "platform/bus/sg_adapters.h"
#include "platform/bus/sg_transfer.h"
#include "platform/clock/clock.h"

namespace platform {

// The system calls SgBus makes on a device; tests put a fake behind it.
class SgSystem {
  public:
    virtual ~SgSystem() = default;
    // A file descriptor, or -errno.
    virtual int open(const std::string& path, int flags) = 0;
    // 0, or -errno.
    virtual int ioctl(int fd, unsigned long request, void* argument) = 0;
    virtual void close(int fd) = 0;
    // Posts a request (write of the header): 0 or -errno.
    virtual int submit(int fd, sg_io_hdr_t& header) = 0;
    // One finished request (read of a header): 0, -EAGAIN when none is finished, or -errno.
    virtual int receive(int fd, sg_io_hdr_t& header) = 0;
    // poll(2): the number of ready descriptors, or -errno.
    virtual int poll(pollfd* fds, size_t count, int timeoutMs) = 0;
    // Writes a sysfs attribute (a host's scan, a device's delete): 0 or -errno.
    virtual int writeAttribute(const std::string& path, const std::string& text);
    // A short pause while udev finishes with a new node.
    virtual void pauseMs(int ms);
    // Maps the node's reserve buffer (bytes long) for reading and writing: nullptr when it cannot
    // (by default: a system of a test maps nothing unless it says so).
    virtual uint8_t* map(int fd, size_t bytes);
    virtual void unmap(uint8_t* at, size_t bytes);
};
std::unique_ptr<SgSystem> makeLinuxSgSystem();

struct SgBusAlive;

class SgBus : public ScsiBus {
  public:
    struct Options {
        std::string sysfsRoot = "/sys";
        std::string devRoot = "/dev";
        SgSystem* system = nullptr;                     // nullptr: the real system calls
        std::function<void(const std::string&)> report; // one-time notes; default: standard error
        uint32_t defaultTimeoutMs = 60000;
        // Completions are taken in its Idle(); without one the owner calls poll().
        Clock* clock = nullptr;
        // How long a target found absent is taken as absent while no other target is addressed.
        uint32_t absentForMs = 1000;
        // How long a node this bus made appear is waited for to become open to the user (the wait
        // ends as udev lists it; a loaded machine's udevd can take seconds over a new CD-ROM).
        uint32_t newNodeWaitMs = 10000;
        // udev's database: a node listed there has its final group and mode.
        std::string udevDataRoot = "/run/udev/data";
        // Which hosts the adapter numbers stand for; empty: the SCSI host adapters, then USB bridges.
        std::vector<AdapterListItem> adapterList;
        // A device reset the kernel refuses the program: true when done (nullptr: the package's
        // reset helper, reset_helper.h); message says why not.
        std::function<bool(int fd, const std::string& address, std::string& message)> resetHelper;
    };
    SgBus();
    explicit SgBus(Options options);
    ~SgBus() override;
    SgBus(const SgBus&) = delete;
    SgBus& operator=(const SgBus&) = delete;

    std::vector<AdapterInfo> adapters() override;
    void execute(const BusRequest& request, Done done) override;
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override;
    int deviceType(uint8_t adapter, uint8_t target, uint8_t lun) override;

    // Takes the finished requests, waiting up to timeoutMs for the first (0: only looks).
    // The number of requests completed.
    int poll(int timeoutMs);
    // Whether a completion says how long its command took (a command trace shows it); off, a
    // command reads no clock.
    void timeCommands(bool on) { timed_ = on; }
    // Requests posted and not yet taken.
    size_t outstanding() const { return outstanding_; }
    // The descriptors a wait may sleep on (those with requests out).
    void collectWaitDescriptors(std::vector<pollfd>& fds) const;

    // The (host, channel) pair behind an adapter number ({-1, -1} when out of range).
    std::pair<int, int> hostChannelOf(uint8_t adapter) const;
    int hostOf(uint8_t adapter) const { return hostChannelOf(adapter).first; }
    // What this user may do with a target's node, as its last open found (Unknown: not opened yet,
    // or no node).
    enum class Access { Unknown, ReadWrite, ReadOnly, Refused };
    Access accessOf(uint8_t adapter, uint8_t target, uint8_t lun = 0) const;
    // The device node of a target (empty when none), after a fresh look at sysfs if needed.
    std::string devicePath(uint8_t adapter, uint8_t target, uint8_t lun = 0);

  private:
    struct Address {
        int host, channel, target, lun;
        auto operator<=>(const Address&) const = default;
    };
    struct NodeInfo {
        std::string path;
        std::string sysfsDevice; // the SCSI device's sysfs directory
        std::string devNumber;   // "major:minor"
        int deviceType = kUnknownDeviceType;
        uint32_t blockSize = 0; // logical block size its block driver reports; 0 none
    };
    struct InFlight;
    struct Device;
    bool addressOf(uint8_t adapter, uint8_t target, uint8_t lun, Address& a) const;
    void scan();
    Device* deviceFor(const Address& a); // nullptr when there is no device
    Device* lookUpDevice(const Address& a);
    bool ensureOpen(Device& d);
    Device* openDevice(const Address& a); // deviceFor() and ensureOpen(), again after a drop
    bool probe(const Address& a);
    bool mustDrop(const Device* known, const NodeInfo& node);
    bool dropFromKernel(const Address& a, const NodeInfo& node);
    enum class Sameness { Same, Other, Unknown };
    Sameness sameDrive(Device& d, int fd);
    bool checkDrive(Device& d);
    int openNew(Device& d, int flags);
    uint32_t blockSizeOf(Device& d, BusCompletion& attention);
    void reserveFor(Device& d, uint32_t bytes);
    SgRoom mappedReserve(Device& d, uint32_t bytes);
    void closeNode(Device& d);
    int submit(Device& d, InFlight& f, sg_io_hdr_t& h);
    void refused(Device& d, uint8_t opcode);
    void take(Device& d);
    void finish(InFlight& f, const sg_io_hdr_t& h);
    std::unique_ptr<InFlight> acquire();
    void release(std::unique_ptr<InFlight> f);
    void drop(Device& d, uint8_t hostStatus);
    void note(const std::string& key, const std::string& text);

    Options options_;
    std::unique_ptr<SgSystem> ownSystem_;
    SgSystem* system_;
    std::vector<std::pair<int, int>> pairs_; // adapter number -> (host, channel)
    std::vector<AdapterInfo> adapterInfo_;
    std::map<Address, NodeInfo> nodes_; // from sysfs
    std::map<Address, std::unique_ptr<Device>> devices_;
    std::vector<std::unique_ptr<Device>> retired_; // replaced after a renumbering, drained, then closed
    std::vector<std::unique_ptr<InFlight>> spare_; // finished requests, emptied, kept for the next
    std::vector<Device*> busy_;                    // poll()'s own lists, kept between calls
    std::vector<pollfd> pollFds_;
    size_t outstanding_ = 0;
    uint64_t scans_ = 0; // sysfs reads so far
    Device* lastDevice_ = nullptr;
    uint64_t lastScan_ = 0;
    int nextPackId_ = 1;
    bool timed_ = false;
    bool absent_ = false; // absentAddress_ was probed at absentSinceUs_ and found absent
    Address absentAddress_{};
    int64_t absentSinceUs_ = 0;
    std::set<std::string> noted_;
    std::set<int> unreliableResidual_; // hosts whose drivers' residual counts are wrong
    std::set<int> exactResidual_;      // hosts whose residual counts are exact
    std::shared_ptr<SgBusAlive> alive_;
};

} // namespace platform
