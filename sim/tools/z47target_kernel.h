#pragma once
// What z47target makes in the kernel, through configfs: one target_core_user backstore per SCSI
// target of the bench (its command ring reached through /dev/uioN), one tcm_loop host with a TPG
// per target whose tag is the SCSI ID, and the LUN links that make the /dev/sgN devices. Every
// object carries a name of ours, so that what a crashed run left is found and removed at the next
// start.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace z47target {

struct Backstore {
    uint8_t id = 0;
    std::string dir;     // configfs directory of the backstore
    int uioFd = -1;
    uint8_t* map = nullptr;
    size_t mapSize = 0;
    bool linked = false;
    std::string sgDevice; // "/dev/sgN" once linked
    std::string hctl;     // "H:0:T:0"
};

class Kernel {
  public:
    explicit Kernel(std::string configfs = "/sys/kernel/config") : root_(std::move(configfs)) {}
    ~Kernel();

    // Loads the modules and mounts configfs where needed.
    bool prepare(std::string& error);
    // Names of backstores left by an earlier run that did not end cleanly (with their rings open,
    // for the caller to answer what is pending in them before they go).
    std::vector<Backstore> findLeftovers();
    // Removes the loopback host and the backstores of ours, linked or not.
    void removeLeftovers(std::vector<Backstore>& left);

    // The backstore of one target with its ring mapped, and its time limit set; not yet linked.
    bool createBackstore(uint8_t id, unsigned cmdTimeOutSeconds, Backstore& out, std::string& error);
    // The loopback host, once for all targets.
    bool createHost(std::string& error);
    // The TPG and the LUN link: blocks until the kernel has had the INQUIRY it sends answered, so
    // it runs while the rings are served. Finds the /dev/sgN.
    bool link(Backstore& b, std::string& error);
    // Undoes link(): blocks until the commands in flight are answered.
    void unlink(Backstore& b);
    // Unmaps and removes the backstore (after unlink), and the host when it is the last.
    void removeBackstore(Backstore& b);
    void removeHost();

  private:
    std::string target() const { return root_ + "/target"; }
    std::string hbaDir() const;
    std::string wwnDir() const;
    bool openRing(Backstore& b, std::string& error);
    void closeRing(Backstore& b);

    std::string root_;
    std::vector<std::string> hostsBefore_;
    std::string host_; // the SCSI host number of our loopback host
};

} // namespace z47target
