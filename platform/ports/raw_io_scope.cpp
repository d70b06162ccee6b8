// CAP_SYS_RAWIO raised and lowered on the calling thread (libcap-ng reads and sets the sets of the
// thread that calls it).
#include <cap-ng.h>

#include "platform/ports/privileges.h"

namespace platform {

namespace {

bool setEffectiveRawIo(bool on) {
    return capng_get_caps_process() == 0 &&
           capng_update(on ? CAPNG_ADD : CAPNG_DROP, CAPNG_EFFECTIVE, CAP_SYS_RAWIO) == 0 &&
           capng_apply(CAPNG_SELECT_CAPS) == 0;
}

} // namespace

bool rawIoPermitted() {
    return capng_get_caps_process() == 0 && capng_have_capability(CAPNG_PERMITTED, CAP_SYS_RAWIO) == 1;
}

RawIoScope::RawIoScope() {
    if (capng_get_caps_process() != 0) return;
    if (capng_have_capability(CAPNG_EFFECTIVE, CAP_SYS_RAWIO) == 1) {
        raised_ = true; // already effective (a plain root run): left as it is
        return;
    }
    if (capng_have_capability(CAPNG_PERMITTED, CAP_SYS_RAWIO) != 1) return;
    raised_ = lowerOnExit_ = setEffectiveRawIo(true);
}

RawIoScope::~RawIoScope() {
    if (lowerOnExit_) setEffectiveRawIo(false);
}

} // namespace platform
