// Giving up rights at start-up. Once the fixture card's ports are taken nothing needs root, so the
// program becomes the user who started it again, with that user's groups (so a group and a udev
// rule can grant the drives), and keeps at most CAP_SYS_RAWIO, in the permitted set only. Any
// failure ends the program: it never goes on with rights the user does not have.
//
// The capability sets go through libcap-ng: its state for the calling thread is the plan, read
// from the kernel, changed, then applied (by capng_change_id across a change of user).
#include <cap-ng.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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

struct Plan {
    bool rawIo = false;     // CAP_SYS_RAWIO stays permitted
    bool boundable = false; // CAP_SETPCAP is effective, so the bounding set can be cut
};

// Every capability goes, CAP_SYS_RAWIO excepted when asked for and there: it stays permitted but
// not effective, and is neither inheritable nor ambient. Nothing this process starts may gain
// rights through the bounding set but for the two that the package's reset helper, the one
// program it starts, has as file capabilities.
Plan planRights(bool keepRawIo) {
    if (capng_get_caps_process() != 0) cannotDrop("capget");
    Plan plan;
    plan.rawIo = keepRawIo && capng_have_capability(CAPNG_PERMITTED, CAP_SYS_RAWIO) == 1;
    plan.boundable = capng_have_capability(CAPNG_EFFECTIVE, CAP_SETPCAP) == 1;
    capng_clear(CAPNG_SELECT_ALL);
    if (plan.rawIo && capng_update(CAPNG_ADD, CAPNG_PERMITTED, CAP_SYS_RAWIO) != 0) cannotDrop("capabilities");
    if (capng_updatev(CAPNG_ADD, CAPNG_BOUNDING_SET, CAP_SYS_ADMIN, CAP_SYS_RAWIO, -1) != 0)
        cannotDrop("bounding set");
    return plan;
}

// The user's own groups for a start through sudo, which runs the program with root's. Ours, not
// libcap-ng's CAPNG_INIT_SUPP_GRP: a caller without an account keeps its own group alone.
void takeGroupsOf(uid_t uid, gid_t gid) {
    const passwd* user = getpwuid(uid);
    if (user != nullptr) {
        if (initgroups(user->pw_name, gid) != 0) cannotDrop("initgroups");
    } else if (setgroups(1, &gid) != 0) {
        cannotDrop("setgroups");
    }
}

void becomeUser(uid_t uid, gid_t gid, const Plan& plan) {
    // The bounding set needs CAP_SETPCAP, so before the user ids change.
    if (plan.boundable && capng_apply(CAPNG_SELECT_BOUNDS) != 0) cannotDrop("bounding set");
    if (geteuid() == 0) {
        // Keeps the planned capabilities across the change and applies them.
        if (capng_change_id(int(uid), int(gid), CAPNG_NO_FLAG) != 0) cannotDrop("change of user");
    } else {
        // Set-user-ID or set-group-ID to someone else than root: libcap-ng would need CAP_SETUID
        // and CAP_SETGID to lend itself, and going back to the real ids needs neither.
        if (setresgid(gid, gid, gid) != 0) cannotDrop("setresgid");
        if (setresuid(uid, uid, uid) != 0) cannotDrop("setresuid");
    }
    uid_t r, e, s;
    gid_t rg, eg, sg;
    if (getresuid(&r, &e, &s) != 0 || r != uid || e != uid || s != uid) cannotDrop("user ids");
    if (getresgid(&rg, &eg, &sg) != 0 || rg != gid || eg != gid || sg != gid) cannotDrop("group ids");
}

void applyPlan(const Plan& plan) {
    if (capng_apply(CAPNG_SELECT_CAPS) != 0) cannotDrop("capset");
    if (capng_apply(CAPNG_SELECT_AMBIENT) != 0) cannotDrop("ambient capabilities");
    // What the kernel holds now, read back rather than taken on trust.
    if (capng_get_caps_process() != 0) cannotDrop("capget");
    for (unsigned cap = 0; cap <= CAP_LAST_CAP; ++cap) {
        const int permitted = plan.rawIo && cap == CAP_SYS_RAWIO ? 1 : 0;
        if (capng_have_capability(CAPNG_PERMITTED, cap) != permitted ||
            capng_have_capability(CAPNG_EFFECTIVE, cap) != 0 || capng_have_capability(CAPNG_INHERITABLE, cap) != 0 ||
            capng_have_capability(CAPNG_AMBIENT, cap) != 0) {
            errno = EPERM;
            cannotDrop("capabilities left");
        }
    }
}

} // namespace

void dropPrivileges(bool keepRawIo) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (uid != geteuid() || gid != getegid()) {
        // Set-user-ID or set-group-ID: the real ids are the caller's; the groups are the caller's
        // already and stay.
        const Plan plan = planRights(keepRawIo);
        becomeUser(uid, gid, plan);
        applyPlan(plan);
        return;
    }
    if (uid == 0) {
        unsigned long sudoUid = 0;
        unsigned long sudoGid = 0;
        if (!parseId(std::getenv("SUDO_UID"), sudoUid) || !parseId(std::getenv("SUDO_GID"), sudoGid) ||
            sudoUid == 0)
            return; // root itself: nobody to go back to
        const Plan plan = planRights(keepRawIo);
        takeGroupsOf(static_cast<uid_t>(sudoUid), static_cast<gid_t>(sudoGid));
        becomeUser(static_cast<uid_t>(sudoUid), static_cast<gid_t>(sudoGid), plan);
        applyPlan(plan);
        return;
    }
    // The plain user's run, with or without file capabilities; the bounding set is left as it is.
    // No no_new_privs: it would take the reset helper its file capabilities.
    applyPlan(planRights(keepRawIo));
}

} // namespace platform
