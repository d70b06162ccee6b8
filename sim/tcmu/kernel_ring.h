#pragma once
// The kernel's layout of a target_core_user mapping (mailbox, command ring, entries). Its header is
// C, and one inline helper in it returns an integer as an enum, which C++ refuses: that helper is
// made a template nobody instantiates, so every C++ compiler takes the header as it is, and
// tcmuOp() stands in for it.
#include <cstdint>

// glibc's <sys/uio.h> already defines struct iovec, which the kernel header would define again.
#include <sys/uio.h>
#define __LINUX_UIO_H
#define tcmu_hdr_get_op(parameter) tcmu_hdr_get_op_unused(auto len_op)
#include <linux/target_core_user.h>
#undef tcmu_hdr_get_op

namespace sim::tcmu {
inline uint32_t tcmuOp(uint32_t lenOp) {
    return lenOp & TCMU_OP_MASK;
}
} // namespace sim::tcmu
