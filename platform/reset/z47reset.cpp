// z47reset: the device reset of a KRZ47R for the station's operators. The SG driver resets a
// device only for a caller holding CAP_SYS_ADMIN and CAP_SYS_RAWIO; this helper has them as file
// capabilities (permitted, not effective), opens or takes the node with the caller's own rights,
// checks it (reset_check.h), and raises the two only around the one ioctl. It does nothing else.
//
//   z47reset DEVICE [H:C:T:L]    DEVICE: a /dev/sgN node, or - for the node open on standard input
//
// Exit status: 0 reset; 1 refused (a message says why); 2 usage; 3 the kernel's reset failed;
// 4 the helper lacks its capabilities.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/ports/cap_sets.h"
#include "platform/reset/reset_check.h"

namespace {

using namespace platform;

constexpr uint32_t kResetCaps = (1u << CAP_SYS_ADMIN) | (1u << CAP_SYS_RAWIO);
static_assert(CAP_SYS_ADMIN / 32 == 0 && CAP_SYS_RAWIO / 32 == 0);

class LinuxResetProbe : public ResetProbe {
  public:
    int open(const std::string& path, int flags) override {
        int fd = ::open(path.c_str(), flags);
        return fd < 0 ? -errno : fd;
    }
    int fstat(int fd, struct stat& st) override { return ::fstat(fd, &st) < 0 ? -errno : 0; }
    int accessMode(int fd) override {
        int flags = fcntl(fd, F_GETFL);
        return flags < 0 ? -errno : flags & O_ACCMODE;
    }
    int scsiId(int fd, sg_scsi_id& id) override { return ::ioctl(fd, SG_GET_SCSI_ID, &id) < 0 ? -errno : 0; }
    std::string sysfsText(const std::string& path) override {
        std::ifstream in("/sys/" + path);
        std::string line;
        std::getline(in, line);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\n'))
            line.pop_back();
        return line;
    }
    std::string sysfsLinkName(const std::string& path) override {
        char target[4096];
        ssize_t n = readlink(("/sys/" + path).c_str(), target, sizeof target - 1);
        if (n <= 0) return {};
        std::string text(target, size_t(n));
        return text.substr(text.rfind('/') + 1);
    }
};

// The effective set: the two capabilities, or nothing; the permitted set stays until the end.
bool setEffective(bool raise) {
    CapSets caps;
    if (syscall(SYS_capget, &caps.header, caps.data) != 0) return false;
    if (raise && (caps.data[0].permitted & kResetCaps) != kResetCaps) return false;
    for (auto& word : caps.data)
        word.effective = 0;
    if (raise) caps.data[0].effective = kResetCaps;
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

void dropAll() {
    CapSets none;
    syscall(SYS_capset, &none.header, none.data);
}

// The caller that passed its node on standard input names the device itself.
int refuse(const std::string& device, const std::string& why) {
    if (device.empty())
        std::fprintf(stderr, "z47reset: %s\n", why.c_str());
    else
        std::fprintf(stderr, "z47reset: %s: %s; the device was not reset.\n", device.c_str(), why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // Until the ioctl nothing runs with more than the caller's own rights.
    if (!setEffective(false)) {
        std::fprintf(stderr, "z47reset: cannot lower its capabilities: %s\n", std::strerror(errno));
        return 4;
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '\0' || (argv[1][0] == '-' && argv[1][1] != '\0')) {
        std::fprintf(stderr, "usage: z47reset DEVICE [H:C:T:L]\n"
                             "  resets a KRZ47R (DEVICE: its /dev/sgN node, or - for the node open on standard\n"
                             "  input); H:C:T:L is the SCSI address the caller expects the node at\n");
        return 2;
    }
    ScsiAddress expected;
    if (argc == 3 && !parseScsiAddress(argv[2], expected)) {
        std::fprintf(stderr, "z47reset: %s is not a SCSI address (H:C:T:L)\n", argv[2]);
        return 2;
    }
    LinuxResetProbe probe;
    const std::string device = std::string(argv[1]) == "-" ? "" : argv[1];
    int fd = STDIN_FILENO;
    if (!device.empty()) {
        std::string why;
        fd = openResetNode(probe, argv[1], why);
        if (fd < 0) return refuse(device, why);
    }
    if (std::string why = checkResetNode(probe, fd, argc == 3 ? &expected : nullptr); !why.empty())
        return refuse(device, why);
    if (!setEffective(true)) {
        dropAll();
        std::fprintf(stderr,
                     "z47reset: lacks CAP_SYS_ADMIN and CAP_SYS_RAWIO (its file capabilities: setcap "
                     "cap_sys_admin,cap_sys_rawio+p %s)\n",
                     argv[0]);
        return 4;
    }
    int what = SG_SCSI_RESET_DEVICE;
    int result = ::ioctl(fd, SG_SCSI_RESET, &what);
    int error = errno;
    dropAll();
    // Busy: the kernel's error handling is resetting it already.
    if (result == 0 || error == EBUSY) return 0;
    refuse(device, std::string("the kernel's device reset failed: ") + std::strerror(error));
    return 3;
}
