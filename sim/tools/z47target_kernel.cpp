/*
 * Builds and removes the kernel side of the simulated targets by making directories, attribute
 * writes and symbolic links in configfs, and finds the resulting devices through sysfs. The order
 * is prepare(), removal of leftovers, createBackstore() for each ID, createHost(), then link() for
 * each; removal goes the other way. What ties the steps together is the naming: fixed names plus
 * the SCSI ID let a later run recognise and remove what an earlier one left. Kernel objects can
 * appear with a delay, so the code polls for them with a limit.
 */
#include "sim/tools/z47target_kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace z47target {

namespace {

// Our names: the backstores' HBA index, the loopback host's WWN and the nexus' initiator port.
constexpr const char* kHba = "user_47";
// The number in kHba again: the directory is called user_47, while the uio device's name carries
// just the 47. The two have to agree or openRing() finds nothing.
constexpr const char* kHbaIndex = "47";
constexpr const char* kWwn = "naa.5001405000047000";
constexpr const char* kInitiator = "naa.5001405000047001";
// Begins each backstore directory and each LUN link, with the SCSI ID after it. The leftover
// search goes by this prefix and leaves other objects alone.
constexpr const char* kPrefix = "z47target_";
// 1 GiB, which at the block size of 2048 set in createBackstore() makes 524,288 blocks.
constexpr uint64_t kDevSize = uint64_t{1} << 30;

bool exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A file that cannot be read gives an empty string, so callers can compare at once. Trailing
// newlines and spaces go, since sysfs and configfs end their values with a newline.
std::string readText(const std::string& p) {
    std::ifstream f(p);
    std::stringstream s;
    s << f.rdbuf();
    std::string t = s.str();
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    return t;
}

// Opens without O_CREAT, so a missing attribute is an error. The text goes out in one write(),
// because configfs takes each write as a complete setting; a short one counts as failed.
bool writeText(const std::string& p, const std::string& text, std::string& error) {
    const int fd = ::open(p.c_str(), O_WRONLY);
    if (fd < 0) {
        error = p + ": " + std::strerror(errno);
        return false;
    }
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Saved before close(), which may change errno.
    const int e = errno;
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size())) {
        error = "writing \"" + text + "\" to " + p + ": " + std::strerror(n < 0 ? e : EIO);
        return false;
    }
    return true;
}

// An existing directory counts as success: the HBA directory is shared by the backstores and asked
// for once per ID.
bool makeDir(const std::string& p, std::string& error) {
    if (::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST) return true;
    error = p + ": " + std::strerror(errno);
    return false;
}

// The entries of a directory; with dirsOnly, the subdirectories (configfs objects, not attributes).
std::vector<std::string> list(const std::string& dir, bool dirsOnly = false) {
    // A directory that cannot be opened gives an empty list, so the loops over it simply do
    // nothing.
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (e->d_name[0] != '.' && (!dirsOnly || e->d_type == DT_DIR)) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// rmdir() is enough for a configfs object, as its attribute files go with it. A failure is only
// reported, so that the rest of the removal still takes place.
void removeDir(const std::string& p) {
    if (::rmdir(p.c_str()) != 0 && errno != ENOENT)
        std::fprintf(stderr, "z47target: could not remove %s: %s\n", p.c_str(), std::strerror(errno));
}

// Success is judged by /sys/module, not by modprobe's exit status, so a module that is already
// present needs no modprobe at all.
bool modprobe(const char* module) {
    if (exists(std::string("/sys/module/") + module)) return true;
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        // Silences modprobe's own message; prepare() reports the failure in its place.
        if (null >= 0) ::dup2(null, 2);
        ::execlp("modprobe", "modprobe", module, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return exists(std::string("/sys/module/") + module);
}

// Gives the bare numbers, "7" for "host7", the form in which link() needs them.
std::vector<std::string> loopbackHosts() {
    std::vector<std::string> hosts;
    for (const std::string& h : list("/sys/class/scsi_host"))
        if (readText("/sys/class/scsi_host/" + h + "/proc_name") == "tcm_loopback") hosts.push_back(h.substr(4));
    return hosts;
}

} // namespace

// Removes nothing in the kernel: the objects stay until the remove functions are called or the
// next start finds them.
Kernel::~Kernel() = default;

std::string Kernel::hbaDir() const {
    return target() + "/core/" + kHba;
}
std::string Kernel::wwnDir() const {
    return target() + "/loopback/" + kWwn;
}

bool Kernel::prepare(std::string& error) {
    if (!exists(root_ + "/target") && !exists(root_)) {
        error = root_ + " does not exist (no configfs in this kernel?)";
        return false;
    }
    // The modules come before the mount test, because the target directory in configfs exists only
    // once target_core_mod is loaded.
    if (!modprobe("target_core_mod") || !modprobe("target_core_user")) {
        error = "cannot load the kernel module target_core_user (as root: modprobe target_core_user)";
        return false;
    }
    if (!modprobe("tcm_loop")) {
        error = "cannot load the kernel module tcm_loop (as root: modprobe tcm_loop)";
        return false;
    }
    // EBUSY means that configfs is already mounted there, which is as good as mounting it.
    if (!exists(target()) && ::mount("none", root_.c_str(), "configfs", 0, nullptr) != 0 && errno != EBUSY) {
        error = "cannot mount configfs on " + root_ + ": " + std::strerror(errno);
        return false;
    }
    if (!exists(target() + "/core") || !exists(target() + "/loopback")) {
        // tcm_loop's directory appears at its first use on some kernels.
        std::string e;
        if (!exists(target() + "/loopback") && !makeDir(target() + "/loopback", e)) {
            error = "the kernel's SCSI target configuration has no loopback fabric: " + e;
            return false;
        }
    }
    return true;
}

// On success b holds an open descriptor and a mapping that closeRing() must release. On failure it
// holds neither.
bool Kernel::openRing(Backstore& b, std::string& error) {
    // For ID 6 this is "tcm-user/47/z47target_6/z47target/6": the HBA index, the backstore's name,
    // then the dev_config text that createBackstore() wrote. A change there must be made here too.
    const std::string name = std::string("tcm-user/") + kHbaIndex + "/" + kPrefix + std::to_string(b.id) + "/z47target/" +
                             std::to_string(b.id);
    std::string uio;
    // Up to 100 tries 20 ms apart, about two seconds.
    for (int wait = 0; wait < 100 && uio.empty(); ++wait) {
        for (const std::string& u : list("/sys/class/uio"))
            if (readText("/sys/class/uio/" + u + "/name") == name) uio = u;
        if (uio.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (uio.empty()) {
        error = "the kernel made no uio device for " + b.dir;
        return false;
    }
    const std::string dev = "/dev/" + uio;
    if (!exists(dev)) {
        // No udev (a bare system): make the node from the device number.
        unsigned major = 0, minor = 0;
        if (std::sscanf(readText("/sys/class/uio/" + uio + "/dev").c_str(), "%u:%u", &major, &minor) == 2)
            ::mknod(dev.c_str(), S_IFCHR | 0600, makedev(major, minor));
    }
    b.uioFd = ::open(dev.c_str(), O_RDWR | O_CLOEXEC);
    if (b.uioFd < 0) {
        error = dev + ": " + std::strerror(errno);
        return false;
    }
    // Base 0 lets strtoull() read the "0x" form sysfs uses. An unreadable size becomes 0, which
    // the next line treats as a failed mapping.
    b.mapSize = std::strtoull(readText("/sys/class/uio/" + uio + "/maps/map0/size").c_str(), nullptr, 0);
    // MAP_SHARED is essential: with a private mapping, the responses would never reach the kernel.
    void* m = b.mapSize ? ::mmap(nullptr, b.mapSize, PROT_READ | PROT_WRITE, MAP_SHARED, b.uioFd, 0) : MAP_FAILED;
    if (m == MAP_FAILED) {
        error = dev + ": cannot map the command ring: " + std::strerror(errno);
        ::close(b.uioFd);
        // Keeps a later closeRing() from closing the same number again, which by then could belong
        // to another file.
        b.uioFd = -1;
        return false;
    }
    b.map = static_cast<uint8_t*>(m);
    return true;
}

// Can be called more than once, or on a ring that never opened: the reset fields make the next
// call do nothing.
void Kernel::closeRing(Backstore& b) {
    if (b.map) ::munmap(b.map, b.mapSize);
    if (b.uioFd >= 0) ::close(b.uioFd);
    b.map = nullptr;
    b.uioFd = -1;
}

std::vector<Backstore> Kernel::findLeftovers() {
    std::vector<Backstore> left;
    for (const std::string& n : list(hbaDir())) {
        if (n.rfind(kPrefix, 0) != 0) continue;
        Backstore b;
        b.id = static_cast<uint8_t>(std::atoi(n.c_str() + std::strlen(kPrefix)));
        b.dir = hbaDir() + "/" + n;
        std::string ignored;
        // A backstore that was never enabled has no uio device, and looking for one would cost the
        // full wait. If opening fails, the entry stays without a map but is still removed.
        if (readText(b.dir + "/enable") == "1") openRing(b, ignored);
        left.push_back(std::move(b));
    }
    // The placeholder only makes the list non-empty, so that the caller goes on to
    // removeLeftovers(); its empty dir is skipped there.
    if (left.empty() && exists(wwnDir())) left.push_back(Backstore{}); // a host without backstores
    return left;
}

// Works from the outside in: links, LUNs, target port groups, the host, then the backstores. A
// backstore cannot be removed while a LUN links to it, nor a directory while it has children.
void Kernel::removeLeftovers(std::vector<Backstore>& left) {
    for (const std::string& tpg : list(wwnDir())) {
        if (tpg.rfind("tpgt_", 0) != 0) continue;
        const std::string lunDir = wwnDir() + "/" + tpg + "/lun";
        for (const std::string& lun : list(lunDir)) {
            for (const std::string& l : list(lunDir + "/" + lun))
                if (l.rfind(kPrefix, 0) == 0) ::unlink((lunDir + "/" + lun + "/" + l).c_str());
            removeDir(lunDir + "/" + lun);
        }
        removeDir(wwnDir() + "/" + tpg);
    }
    if (exists(wwnDir())) removeDir(wwnDir());
    for (Backstore& b : left) {
        closeRing(b);
        if (!b.dir.empty()) removeDir(b.dir);
    }
    // Counts subdirectories only, since the HBA's attribute files are there as long as it exists.
    // Another backstore under it keeps it in place.
    if (exists(hbaDir()) && list(hbaDir(), true).empty()) removeDir(hbaDir());
    left.clear();
}

bool Kernel::createBackstore(uint8_t id, unsigned cmdTimeOutSeconds, Backstore& b, std::string& error) {
    b.id = id;
    // Set before anything is made, so that removeBackstore() can clean up after a failure at any
    // later step.
    b.dir = hbaDir() + "/" + kPrefix + std::to_string(id);
    if (!makeDir(hbaDir(), error) || !makeDir(b.dir, error)) return false;
    // For ID 6: "dev_config=z47target/6,dev_size=1073741824,hw_block_size=2048". It has to be
    // written before enable, which sets up the device from it.
    const std::string control = "dev_config=z47target/" + std::to_string(id) + ",dev_size=" + std::to_string(kDevSize) +
                                ",hw_block_size=2048";
    if (!writeText(b.dir + "/control", control, error) || !writeText(b.dir + "/enable", "1", error)) return false;
    // The time limit can only be set while no LUN exports the backstore.
    if (!writeText(b.dir + "/attrib/cmd_time_out", std::to_string(cmdTimeOutSeconds), error)) return false;
    // Aborts reach us as notices, so that a command the model never ends is let go at once.
    std::string ignored;
    if (exists(b.dir + "/attrib/tmr_notification")) writeText(b.dir + "/attrib/tmr_notification", "1", ignored);
    return openRing(b, error);
}

bool Kernel::createHost(std::string& error) {
    // Taken before the directory is made, since the new host is known only by its absence from
    // this list. With a leftover directory no host would be added and the wait below would fail.
    hostsBefore_ = loopbackHosts();
    if (!makeDir(wwnDir(), error)) return false;
    for (int wait = 0; wait < 100 && host_.empty(); ++wait) {
        for (const std::string& h : loopbackHosts())
            if (std::find(hostsBefore_.begin(), hostsBefore_.end(), h) == hostsBefore_.end()) host_ = h;
        if (host_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (host_.empty()) {
        error = "the loopback host did not appear";
        return false;
    }
    return true;
}

// The port group's number becomes the SCSI target ID, so each ID gets its own group with a single
// LUN 0. The nexus is written before the link, because the link makes the kernel address the
// device.
bool Kernel::link(Backstore& b, std::string& error) {
    const std::string tpg = wwnDir() + "/tpgt_" + std::to_string(b.id);
    const std::string lun = tpg + "/lun/lun_0";
    if (!makeDir(tpg, error) || !writeText(tpg + "/nexus", kInitiator, error) || !makeDir(lun, error)) return false;
    if (::symlink(b.dir.c_str(), (lun + "/" + kPrefix + std::to_string(b.id)).c_str()) != 0) {
        error = "linking " + b.dir + " to " + lun + ": " + std::strerror(errno);
        return false;
    }
    // Set before the wait for the sg device, so that a time-out there still leads to unlink() at
    // the end.
    b.linked = true;
    // Host, channel, target, LUN: "7:0:6:0" for ID 6 on host 7.
    b.hctl = host_ + ":0:" + std::to_string(b.id) + ":0";
    const std::string sg = "/sys/class/scsi_device/" + b.hctl + "/device/scsi_generic";
    for (int wait = 0; wait < 200 && b.sgDevice.empty(); ++wait) {
        const std::vector<std::string> names = list(sg);
        if (!names.empty()) b.sgDevice = "/dev/" + names.front();
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (b.sgDevice.empty()) {
        error = "the kernel added no SCSI generic device at " + b.hctl;
        return false;
    }
    if (!exists(b.sgDevice)) {
        unsigned major = 0, minor = 0;
        // Drops "/dev/", so "/dev/sg3" becomes "sg3", its name in sysfs.
        const std::string name = b.sgDevice.substr(5);
        if (std::sscanf(readText("/sys/class/scsi_generic/" + name + "/dev").c_str(), "%u:%u", &major, &minor) == 2)
            ::mknod(b.sgDevice.c_str(), S_IFCHR | 0660, makedev(major, minor));
    }
    return true;
}

// Undoes link() backwards, with names built the same way. Like link(), it can wait for commands in
// the ring, so the ring must be served meanwhile.
void Kernel::unlink(Backstore& b) {
    const std::string tpg = wwnDir() + "/tpgt_" + std::to_string(b.id);
    const std::string lun = tpg + "/lun/lun_0";
    ::unlink((lun + "/" + kPrefix + std::to_string(b.id)).c_str());
    if (exists(lun)) removeDir(lun);
    if (exists(tpg)) removeDir(tpg);
    b.linked = false;
}

// Needs the LUN link gone first. The cleared dir makes a second call harmless.
void Kernel::removeBackstore(Backstore& b) {
    closeRing(b);
    if (!b.dir.empty() && exists(b.dir)) removeDir(b.dir);
    b.dir.clear();
}

void Kernel::removeHost() {
    if (exists(wwnDir())) removeDir(wwnDir());
    if (exists(hbaDir()) && list(hbaDir(), true).empty()) removeDir(hbaDir());
    // createHost() searches only while host_ is empty, so a stale number would be taken for the
    // new host.
    host_.clear();
}

} // namespace z47target
