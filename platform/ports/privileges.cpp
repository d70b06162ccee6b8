// Giving up rights at start-up. Once the fixture card's ports are taken nothing needs root, so the
// program becomes the user who started it again, with that user's groups (so a group and a udev
// rule can grant the drives), and keeps at most CAP_SYS_RAWIO, in the permitted set only. Any
// failure ends the program: it never goes on with rights the user does not have.
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ports/cap_sets.h"
#include "platform/ports/privileges.h"

namespace platform {

namespace {

[[noreturn]] void cannotDrop(const char* what) {
    std::fprintf(stderr, "cannot drop privileges (%s): %s\n", what, std::strerror(errno));
    std::exit(1);
}

bool parseId(const char* text, unsigned long& id) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    id = std::strtoul(text, &end, 10);
    return *end == '\0' && errno == 0 && id < 0xFFFFFFFFul;
}

bool haveCap(const CapSets& caps, int cap) {
    return caps.data[cap / 32].effective & (1u << (cap % 32));
}

// Nothing this process starts may gain rights through the bounding set (needs CAP_SETPCAP, so
// before the user ids change), but for the two that the package's reset helper, the one program it
// starts, has as file capabilities.
void emptyBoundingSet() {
    CapSets caps;
    if (syscall(SYS_capget, &caps.header, caps.data) != 0 || !haveCap(caps, CAP_SETPCAP)) return;
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap)
        if (cap != CAP_SYS_ADMIN && cap != CAP_SYS_RAWIO && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0)
            cannotDrop("bounding set");
}

// The user's own groups for a start through sudo, which runs the program with root's.
void takeGroupsOf(uid_t uid, gid_t gid) {
    const passwd* user = getpwuid(uid);
    if (user != nullptr) {
        if (initgroups(user->pw_name, gid) != 0) cannotDrop("initgroups");
    } else if (setgroups(1, &gid) != 0) {
        cannotDrop("setgroups");
    }
}

void becomeUser(uid_t uid, gid_t gid, bool keepCaps) {
    if (keepCaps && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) cannotDrop("keepcaps");
    if (setresgid(gid, gid, gid) != 0) cannotDrop("setresgid");
    if (setresuid(uid, uid, uid) != 0) cannotDrop("setresuid");
    if (keepCaps) prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid) cannotDrop("user ids");
    if (getresgid(&rg, &eg, &sg) != 0 || rg != gid || eg != gid || sg != gid) cannotDrop("group ids");
}

// Every capability goes, CAP_SYS_RAWIO excepted when asked for and there: it stays permitted but
// not effective, and is neither inheritable nor ambient.
void keepOnlyRawIo(bool keepRawIo) {
    CapSets caps;
    if (syscall(SYS_capget, &caps.header, caps.data) != 0) cannotDrop("capget");
    const bool rawIo = keepRawIo && (caps.data[kRawIoWord].permitted & kRawIoBit);
    CapSets wanted;
    if (rawIo) wanted.data[kRawIoWord].permitted = kRawIoBit;
    if (syscall(SYS_capset, &wanted.header, wanted.data) != 0) cannotDrop("capset");
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL)
        cannotDrop("ambient capabilities");
    CapSets now;
    if (syscall(SYS_capget, &now.header, now.data) != 0) cannotDrop("capget");
    for (unsigned i = 0; i < _LINUX_CAPABILITY_U32S_3; ++i)
        if (now.data[i].permitted != wanted.data[i].permitted || now.data[i].effective != 0 ||
            now.data[i].inheritable != 0) {
            errno = EPERM;
            cannotDrop("capabilities left");
        }
}

} // namespace

void dropPrivileges(bool keepRawIo) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (uid != geteuid() || gid != getegid()) {
        // Set-user-ID or set-group-ID: the real ids are the caller's; the groups are the caller's
        // already and stay.
        emptyBoundingSet();
        becomeUser(uid, gid, keepRawIo);
    } else if (uid == 0) {
        unsigned long sudoUid = 0;
        unsigned long sudoGid = 0;
        if (!parseId(std::getenv("SUDO_UID"), sudoUid) || !parseId(std::getenv("SUDO_GID"), sudoGid) ||
            sudoUid == 0)
            return; // root itself: nobody to go back to
        emptyBoundingSet();
        takeGroupsOf(static_cast<uid_t>(sudoUid), static_cast<gid_t>(sudoGid));
        becomeUser(static_cast<uid_t>(sudoUid), static_cast<gid_t>(sudoGid), keepRawIo);
    }
    // Also the plain user's run, with or without file capabilities. No no_new_privs: it would take
    // the reset helper its file capabilities.
    keepOnlyRawIo(keepRawIo);
}

} // namespace platform
