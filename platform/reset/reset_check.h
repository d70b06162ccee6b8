#pragma once
// What the reset helper (z47reset) checks before it resets a device with its capabilities: the
// node is a SCSI generic node open for reading and writing with the caller's own rights (never a
// symbolic link), the kernel's numbering of it is the one sysfs shows (and the caller's, when it
// names an address), and the device is a KRZ47R. Nothing else is ever reset.
#include <string>

#include <scsi/sg.h>
#include <sys/stat.h>

namespace platform {

struct ScsiAddress {
    int host = -1, channel = -1, target = -1, lun = -1;
    bool operator==(const ScsiAddress&) const = default;
};

// "H:C:T:L" as sysfs writes it; false for anything else.
bool parseScsiAddress(const std::string& text, ScsiAddress& address);
std::string formatScsiAddress(const ScsiAddress& address);

// The system calls and sysfs reads of the checks; tests put a fake behind it.
class ResetProbe {
  public:
    virtual ~ResetProbe() = default;
    // open(2) / fstat(2): a file descriptor or 0, else -errno.
    virtual int open(const std::string& path, int flags) = 0;
    virtual int fstat(int fd, struct stat& st) = 0;
    // fcntl(F_GETFL) & O_ACCMODE, or -errno.
    virtual int accessMode(int fd) = 0;
    // SG_GET_SCSI_ID: 0 or -errno.
    virtual int scsiId(int fd, sg_scsi_id& id) = 0;
    // The first line of a sysfs file below /sys, blanks at its end removed (empty when missing).
    virtual std::string sysfsText(const std::string& path) = 0;
    // The last component of a sysfs symbolic link's target below /sys (empty when missing).
    virtual std::string sysfsLinkName(const std::string& path) = 0;
};

inline constexpr const char* kResetVendor = "TAVO";
inline constexpr const char* kResetProduct = "CD-R KRZ47R";

// Opens a device the caller names, with the caller's rights, for reading and writing; never
// through a symbolic link. The descriptor, or -1 with the reason in why.
int openResetNode(ResetProbe& probe, const std::string& path, std::string& why);

// Empty when fd may be reset: a KRZ47R's SCSI generic node open for reading and writing, whose
// SCSI address (SG_GET_SCSI_ID) is the one sysfs has for that node and, when expected is given,
// the caller's. Else the reason it is refused, for a message.
std::string checkResetNode(ResetProbe& probe, int fd, const ScsiAddress* expected);

} // namespace platform
