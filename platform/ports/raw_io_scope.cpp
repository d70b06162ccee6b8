// CAP_SYS_RAWIO raised and lowered on the calling thread, through capget/capset directly (the
// kernel's own interface: no library needed for one bit).
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/ports/cap_sets.h"
#include "platform/ports/privileges.h"

namespace platform {

namespace {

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
