/*
 * Decides whether a device node may be given to the kernel's device reset, reaching the system
 * only through ResetProbe. A node named by path goes through openResetNode first; one already open
 * goes straight to checkResetNode, which works from the descriptor, not from a path. Its checks
 * stop at the first that fails and return the reason.
 */
#include "platform/reset/reset_check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

// The sg driver's character major (SCSI_GENERIC_MAJOR).
constexpr unsigned kSgMajor = 21;

std::string identity(ResetProbe& probe, const std::string& device) {
    std::string vendor = probe.sysfsText(device + "/vendor");
    std::string model = probe.sysfsText(device + "/model");
    return vendor.empty() && model.empty() ? "unknown" : vendor + " " + model;
}

} // namespace

bool parseScsiAddress(const std::string& text, ScsiAddress& a) {
    int used = 0;
    ScsiAddress parsed;
    // %n stores the number of characters read and does not count in the result, so trailing text
    // is caught: "1:0:2:0x" yields four numbers, but used is 7 against a size of 8.
    if (std::sscanf(text.c_str(), "%d:%d:%d:%d%n", &parsed.host, &parsed.channel, &parsed.target, &parsed.lun,
                    &used) != 4 ||
        size_t(used) != text.size() || parsed.host < 0 || parsed.channel < 0 || parsed.target < 0 || parsed.lun < 0)
        return false;
    a = parsed;
    return true;
}

std::string formatScsiAddress(const ScsiAddress& a) {
    return std::to_string(a.host) + ":" + std::to_string(a.channel) + ":" + std::to_string(a.target) + ":" +
           std::to_string(a.lun);
}

int openResetNode(ResetProbe& probe, const std::string& path, std::string& why) {
    // No controlling terminal, no wait for a device, no descriptor for anything the helper starts.
    int fd = probe.open(path, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (-fd == ELOOP)
        why = "is a symbolic link; name the device node itself";
    else if (-fd == EACCES || -fd == EPERM)
        why = "this user may not open it for reading and writing";
    else
        why = std::strerror(-fd);
    return -1;
}

std::string checkResetNode(ResetProbe& probe, int fd, const ScsiAddress* expected) {
    struct stat st {};
    if (int error = probe.fstat(fd, st); error < 0) return std::strerror(-error);
    // st_rdev identifies a device only for a device node, so the file type is tested before the
    // major number.
    if (!S_ISCHR(st.st_mode) || major(st.st_rdev) != kSgMajor) return "not a SCSI generic device";
    int mode = probe.accessMode(fd);
    if (mode < 0) return std::strerror(-mode);
    if (mode != O_RDWR) return "not open for reading and writing (this user may not write to it)";
    // Minor 3 gives dev/char/21:3. Building the path from st_rdev ties the sysfs entry to the open
    // node, whatever name it was opened under.
    const std::string node = "dev/char/" + std::to_string(kSgMajor) + ":" + std::to_string(minor(st.st_rdev));
    ScsiAddress known;
    if (!parseScsiAddress(probe.sysfsLinkName(node + "/device"), known)) return "no such SCSI device in sysfs";
    sg_scsi_id id{};
    if (int error = probe.scsiId(fd, id); error < 0) return std::string("no SCSI address: ") + std::strerror(-error);
    const ScsiAddress actual{id.host_no, id.channel, id.scsi_id, id.lun};
    if (actual != known)
        return "renumbered: the node is at " + formatScsiAddress(actual) + ", sysfs has it at " +
               formatScsiAddress(known);
    if (expected && actual != *expected)
        return "renumbered: the node is at " + formatScsiAddress(actual) + ", not at " + formatScsiAddress(*expected);
    const std::string device = node + "/device";
    // A missing sysfs file reads as empty, so it fails the comparison and the device is refused.
    if (probe.sysfsText(device + "/vendor") != kResetVendor || probe.sysfsText(device + "/model") != kResetProduct)
        return "not a KRZ47R (the device is " + identity(probe, device) + ")";
    return {};
}

} // namespace platform
