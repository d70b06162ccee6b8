#pragma once
// The kernel's capability sets as capget/capset take them (no library needed for a few bits).
#include <linux/capability.h>

namespace platform {

inline constexpr unsigned kRawIoWord = CAP_SYS_RAWIO / 32;
inline constexpr unsigned kRawIoBit = 1u << (CAP_SYS_RAWIO % 32);

struct CapSets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
};

} // namespace platform
