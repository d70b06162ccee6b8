#pragma once
// The real transport: the Linux SCSI generic driver through SG_IO. Adapter n is the n-th Linux SCSI
// host that has devices, in host number order; a target is the device with that SCSI id on
// channel 0 (LUN as asked, 0 for the programs), found through sysfs and checked with
// SG_GET_SCSI_ID. Every device gets a worker thread of its own, so a target that hangs holds up
// nobody else; completions are called back from that thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/bus/scsi_bus.h"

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
};
std::unique_ptr<SgSystem> makeLinuxSgSystem();

// The one table from what the driver reports to a host adapter status: an error of the ioctl
// itself (errno, 0 for none), then the Linux host status (DID_*), then the driver status.
// No connection and bad targets give a selection time-out, bus errors and resets 13h/14h, time-outs
// the manager's time-out status, everything else a failure the programs report as FE00h.
uint8_t sgHostStatus(int ioctlErrno, uint16_t linuxHost, uint16_t linuxDriver);

class SgBus : public ScsiBus {
  public:
    struct Options {
        std::string sysfsRoot = "/sys";
        std::string devRoot = "/dev";
        SgSystem* system = nullptr;                     // nullptr: the real system calls
        std::function<void(const std::string&)> report; // one-time notes; default: standard error
        uint32_t defaultTimeoutMs = 60000;
    };
    SgBus();
    explicit SgBus(Options options);
    ~SgBus() override;
    SgBus(const SgBus&) = delete;
    SgBus& operator=(const SgBus&) = delete;

    std::vector<AdapterInfo> adapters() override;
    void execute(const BusRequest& request, Done done) override;
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override;

    // Opens every device node of the adapters now, while the program still has its start-up rights;
    // the nodes stay open. Otherwise a node is opened at its first command.
    void openAll();
    // The Linux host number behind an adapter number (-1 when out of range).
    int hostOf(uint8_t adapter) const;
    // The device node of a target (empty when none), after a fresh look at sysfs if needed.
    std::string devicePath(uint8_t adapter, uint8_t target, uint8_t lun = 0);

  private:
    struct Address {
        int host, channel, target, lun;
        auto operator<=>(const Address&) const = default;
    };
    class Worker;
    void scan();                         // caller holds mutex_
    Worker* workerFor(const Address& a); // caller holds mutex_; nullptr when there is no device
    void note(const std::string& key, const std::string& text);

    Options options_;
    std::unique_ptr<SgSystem> ownSystem_;
    SgSystem* system_;
    std::mutex mutex_;
    std::vector<int> hosts_; // adapter number -> host number
    std::vector<AdapterInfo> adapterInfo_;
    std::map<Address, std::string> nodes_; // from sysfs
    std::map<Address, std::unique_ptr<Worker>> workers_;
    std::vector<std::unique_ptr<Worker>> retired_; // replaced after a renumbering, joined at the end
    std::mutex noteMutex_;
    std::set<std::string> noted_;
};

} // namespace platform
