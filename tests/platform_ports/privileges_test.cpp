#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/ports/privileges.h"

namespace platform {
namespace {

struct Caps {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

Caps current() {
    Caps caps;
    syscall(SYS_capget, &caps.header, caps.data);
    return caps;
}

bool effectiveRawIo() {
    return current().data[CAP_SYS_RAWIO / 32].effective & (1u << (CAP_SYS_RAWIO % 32));
}

// Sets this thread's CAP_SYS_RAWIO: in the permitted set or not, effective or not; nothing else.
bool setRawIo(bool permitted, bool effective) {
    Caps caps;
    const unsigned bit = 1u << (CAP_SYS_RAWIO % 32);
    if (permitted) caps.data[CAP_SYS_RAWIO / 32].permitted = bit;
    if (effective) caps.data[CAP_SYS_RAWIO / 32].effective = bit;
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

// Capabilities changed for good: in a child process. Gives its exit code.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(RawIoScope, RaisesAPermittedCapabilityOnlyForItsScope) {
    if (!rawIoPermitted()) GTEST_SKIP() << "CAP_SYS_RAWIO not permitted here";
    EXPECT_EQ(inChild([] {
                  if (!setRawIo(true, false)) return 1;
                  if (effectiveRawIo()) return 2;
                  {
                      RawIoScope scope;
                      if (!scope.raised() || !effectiveRawIo()) return 3;
                  }
                  return effectiveRawIo() ? 4 : 0;
              }),
              0);
}

TEST(RawIoScope, LeavesAnAlreadyEffectiveCapabilityRaised) {
    if (!rawIoPermitted()) GTEST_SKIP() << "CAP_SYS_RAWIO not permitted here";
    EXPECT_EQ(inChild([] {
                  if (!setRawIo(true, true)) return 1;
                  {
                      RawIoScope scope;
                      if (!scope.raised()) return 2;
                  }
                  return effectiveRawIo() ? 0 : 3;
              }),
              0);
}

TEST(RawIoScope, CannotRaiseWhatIsNotPermitted) {
    EXPECT_EQ(inChild([] {
                  if (rawIoPermitted() && !setRawIo(false, false)) return 1;
                  if (rawIoPermitted()) return 2;
                  RawIoScope scope;
                  return scope.raised() || effectiveRawIo() ? 3 : 0;
              }),
              0);
}

} // namespace
} // namespace platform
