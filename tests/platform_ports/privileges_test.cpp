/*
 * Checks that the raw I/O capability is raised just for a scope, and that dropping privileges
 * leaves a process with the user's identity and the expected rights. Changes to ids and
 * capabilities cannot be taken back, so they are made in forked children. A child answers with an
 * exit code, or sends a Rights record through a pipe for the parent to compare. Tests that need
 * privileges skip themselves when the process lacks them.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

#include "platform/ports/privileges.h"

namespace platform {
namespace {

// Argument block for the capget and capset calls. Version 3 of the interface spreads each set over
// two 32-bit words, hence data[2], and pid 0 means the calling thread. All sets start out empty.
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
    // CAP_SYS_RAWIO is number 17, so this tests bit 17 of word 0.
    return current().data[CAP_SYS_RAWIO / 32].effective & (1u << (CAP_SYS_RAWIO % 32));
}

// Sets this thread's CAP_SYS_RAWIO: in the permitted set or not, effective or not; nothing else.
bool setRawIo(bool permitted, bool effective) {
    Caps caps;
    const unsigned bit = 1u << (CAP_SYS_RAWIO % 32);
    if (permitted) caps.data[CAP_SYS_RAWIO / 32].permitted = bit;
    if (effective) caps.data[CAP_SYS_RAWIO / 32].effective = bit;
    // capset replaces whole sets, so every capability not named here is lost. The kernel refuses
    // an effective capability that is not permitted as well.
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

// Capabilities changed for good: in a child process. Gives its exit code.
int inChild(const std::function<int()>& body) {
    const pid_t child = fork();
    // _exit leaves without running the exit handlers or flushing the output buffers inherited from
    // the test program, which would otherwise happen in both processes.
    if (child == 0) _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    // 100 stands for a child that did not exit normally, and is apart from the codes 0 to 4 the
    // bodies return.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(RawIoScope, RaisesAPermittedCapabilityOnlyForItsScope) {
    if (!rawIoPermitted()) GTEST_SKIP() << "CAP_SYS_RAWIO not permitted here";
    // The code tells which step failed: 1 the preparation, 2 effective too early, 3 not raised in
    // the scope, 4 still raised after it.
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

// The scope may undo only what it did itself. A capability that was effective before has to be
// effective after it too.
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
                  // Without the capability there is nothing to give up, so this test also runs for
                  // an ordinary user.
                  if (rawIoPermitted() && !setRawIo(false, false)) return 1;
                  if (rawIoPermitted()) return 2;
                  RawIoScope scope;
                  return scope.raised() || effectiveRawIo() ? 3 : 0;
              }),
              0);
}

// What a process holds after the drop, as a child reports it through a pipe.
struct Rights {
    // Real, effective and saved id, in the order getresuid fills them; gid is laid out the same
    // way.
    uid_t uid[3];
    gid_t gid[3];
    int groupCount;
    gid_t groups[16];
    uint64_t permitted, effective, inheritable;
    uint64_t bounding;
    bool ambientEmpty, noNewPrivs;
};

constexpr uint64_t kRawIo = 1ull << CAP_SYS_RAWIO;
// A marker in DropCase for "compare with root's own set", not a set any case is expected to end
// with.
constexpr uint64_t kAll = ~0ull;
// Bits 17 and 21. The bounding set is expected to be cut down to exactly these.
constexpr uint64_t kResetHelperCaps = kRawIo | 1ull << CAP_SYS_ADMIN;
constexpr uid_t kUser = 65534; // nobody, in group nogroup only
constexpr gid_t kOtherGroup = 4242;

Rights rightsNow() {
    Rights r{};
    getresuid(&r.uid[0], &r.uid[1], &r.uid[2]);
    getresgid(&r.gid[0], &r.gid[1], &r.gid[2]);
    r.groupCount = getgroups(16, r.groups);
    // The order of the kernel's list is not relied on, so it is sorted to compare with the sorted
    // lists in the cases. max() turns the -1 of a failed getgroups into an empty range.
    std::sort(r.groups, r.groups + std::max(r.groupCount, 0));
    Caps caps = current();
    // Joins the two 32-bit words into one mask, the second supplying capabilities 32 and up.
    r.permitted = caps.data[0].permitted | uint64_t(caps.data[1].permitted) << 32;
    r.effective = caps.data[0].effective | uint64_t(caps.data[1].effective) << 32;
    r.inheritable = caps.data[0].inheritable | uint64_t(caps.data[1].inheritable) << 32;
    r.bounding = 0;
    r.ambientEmpty = true;
    // Reading a number beyond the kernel's last capability gives -1, which ends the loop without a
    // fixed count.
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1) r.bounding |= 1ull << cap;
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, cap, 0, 0) == 1) r.ambientEmpty = false;
    }
    r.noNewPrivs = prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1;
    return r;
}

// Runs setUp (making the child look like one kind of start) and the drop in a child.
bool rightsAfterDrop(const std::function<bool()>& setUp, bool keepRawIo, Rights& out) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        if (!setUp()) _exit(1);
        dropPrivileges(keepRawIo);
        Rights r = rightsNow();
        // Rights holds plain values only, so its bytes can cross the pipe as they are. The record
        // is small enough for the pipe to take in one piece, so a single read gets it whole.
        _exit(write(pipeFds[1], &r, sizeof r) == sizeof r ? 0 : 2);
    }
    // The parent must close its own writing end first. Otherwise read() would wait for ever when
    // the child exits without writing.
    close(pipeFds[1]);
    const bool got = read(pipeFds[0], &out, sizeof out) == sizeof out;
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return got && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A start as the kernel leaves it after exec of a set-user-ID-root copy by kUser, whose groups are
// its own plus kOtherGroup.
bool setUidStart() {
    const gid_t groups[] = {kUser, kOtherGroup};
    // The real id is the user's while the effective and saved ids are root's. Groups are set
    // first, while the process still has full rights.
    return setgroups(2, groups) == 0 && setresgid(kUser, kUser, kUser) == 0 && setresuid(kUser, 0, 0) == 0;
}

// A start through sudo: root's ids and groups, the caller's in the environment.
bool sudoStart() {
    const gid_t groups[] = {0, kOtherGroup};
    return setgroups(2, groups) == 0 && setenv("SUDO_UID", "65534", 1) == 0 &&
           setenv("SUDO_GID", "65534", 1) == 0;
}

// A copy with file capabilities run by kUser: its own ids, some capabilities permitted, none effective.
bool fileCapStart() {
    const gid_t groups[] = {kUser};
    if (setgroups(1, groups) != 0 || setresgid(kUser, kUser, kUser) != 0) return false;
    // Leaving user id 0 normally clears the permitted set. PR_SET_KEEPCAPS preserves it, so that
    // the capset below can narrow it to three capabilities; the effective set is cleared either
    // way.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(kUser, kUser, kUser) != 0) return false;
    Caps caps;
    caps.data[0].permitted = (1u << CAP_SYS_RAWIO) | (1u << CAP_DAC_OVERRIDE) | (1u << CAP_SETUID);
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

struct DropCase {
    const char* name;
    // A plain function pointer, so that a case can be recognised by comparing it with
    // fileCapStart. Lambdas without captures convert to it.
    bool (*setUp)();
    bool keepRawIo;
    uid_t uid;
    std::vector<gid_t> groups; // sorted
    uint64_t permitted;        // kAll: whatever root had, untouched
};

TEST(DropPrivileges, EachKindOfStartEndsAsTheUserWithAtMostRawIoPermitted) {
    if (geteuid() != 0 || !rawIoPermitted()) GTEST_SKIP() << "needs root";
    // 4242 sorts before 65534, hence the order of the groups. In the sudo case kOtherGroup has to
    // disappear, because it came with root's session and is not among the user's own groups.
    const DropCase cases[] = {
        {"set-user-ID, real bus", setUidStart, true, kUser, {kOtherGroup, kUser}, kRawIo},
        {"set-user-ID, simulated bus", setUidStart, false, kUser, {kOtherGroup, kUser}, 0},
        {"sudo: the user's own groups", sudoStart, true, kUser, {kUser}, kRawIo},
        {"file capabilities, real bus", fileCapStart, true, kUser, {kUser}, kRawIo},
        {"file capabilities, simulated bus", fileCapStart, false, kUser, {kUser}, 0},
        {"root itself", [] { return unsetenv("SUDO_UID") == 0; }, true, 0, {}, kAll},
        {"a forged sudo id 0 is root itself",
         [] { return setenv("SUDO_UID", "0", 1) == 0; },
         true,
         0,
         {},
         kAll},
    };
    // Taken in the parent before any child runs. The children inherit this set through fork, so it
    // is what a start as root itself must still hold.
    const uint64_t rootCaps = rightsNow().permitted;
    for (const DropCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rights r{};
        ASSERT_TRUE(rightsAfterDrop(c.setUp, c.keepRawIo, r));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.uid[i], c.uid);
        if (c.permitted == kAll) {
            EXPECT_EQ(r.permitted, rootCaps);
            continue;
        }
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.gid[i], kUser);
        EXPECT_EQ(std::vector<gid_t>(r.groups, r.groups + std::max(r.groupCount, 0)), c.groups);
        EXPECT_EQ(r.permitted, c.permitted);
        // Permitted but not effective is the state from which RawIoScope can raise the capability
        // when it is needed.
        EXPECT_EQ(r.effective, 0u);
        EXPECT_EQ(r.inheritable, 0u);
        EXPECT_TRUE(r.ambientEmpty);
        EXPECT_FALSE(r.noNewPrivs); // the reset helper keeps its file capabilities
        if (c.setUp != fileCapStart) { // a user cannot change it
            // Removing something from the bounding set takes CAP_SETPCAP, which the file
            // capability start does not hold.
            EXPECT_EQ(r.bounding, kResetHelperCaps);
        }
    }
}

} // namespace
} // namespace platform
