// CAP_SYS_RAWIO raised and lowered on the calling thread, through capget/capset directly (the
// kernel's own interface: no library needed for one bit).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/ports/privileges.h"

namespace platform {

namespace {

constexpr unsigned kRawIoWord = CAP_SYS_RAWIO / 32;
constexpr unsigned kRawIoBit = 1u << (CAP_SYS_RAWIO % 32);

struct CapSets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

bool readCaps(CapSets& caps) {
    return syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool setEffectiveRawIo(bool on) {
    CapSets caps;
    if (!readCaps(caps)) return false;
    if (on)
        caps.data[kRawIoWord].effective |= kRawIoBit;
    else
        caps.data[kRawIoWord].effective &= ~kRawIoBit;
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

} // namespace

bool rawIoPermitted() {
    CapSets caps;
    return readCaps(caps) && (caps.data[kRawIoWord].permitted & kRawIoBit) != 0;
}

RawIoScope::RawIoScope() {
    CapSets caps;
    if (!readCaps(caps)) return;
    if (caps.data[kRawIoWord].effective & kRawIoBit) {
        raised_ = true; // already effective (a plain root run): left as it is
        return;
    }
    if (!(caps.data[kRawIoWord].permitted & kRawIoBit)) return;
    raised_ = lowerOnExit_ = setEffectiveRawIo(true);
}

RawIoScope::~RawIoScope() {
    if (lowerOnExit_) setEffectiveRawIo(false);
}

} // namespace platform
