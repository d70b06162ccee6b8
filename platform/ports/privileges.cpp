// After port access is taken nothing needs root any more: back to the user who started the program
// (set-user-ID: the real ids; sudo: the ids sudo records). A failure to drop ends the program, so
// that it never goes on running with rights the user does not have.
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/ports/io_ports.h"

namespace platform {

namespace {

bool parseId(const char* text, unsigned long& id) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    id = std::strtoul(text, &end, 10);
    return *end == '\0';
}

[[noreturn]] void cannotDrop(const char* what) {
    std::fprintf(stderr, "cannot drop privileges (%s): %s\n", what, std::strerror(errno));
    std::exit(1);
}

void becomeUser(uid_t uid, gid_t gid) {
    if (geteuid() == 0 && setgroups(0, nullptr) != 0) cannotDrop("setgroups");
    if (setresgid(gid, gid, gid) != 0) cannotDrop("setresgid");
    if (setresuid(uid, uid, uid) != 0) cannotDrop("setresuid");
}

} // namespace

void dropPrivileges() {
    if (getuid() != geteuid() || getgid() != getegid()) {
        becomeUser(getuid(), getgid());
        return;
    }
    if (getuid() != 0) return;
    unsigned long uid = 0;
    unsigned long gid = 0;
    if (parseId(std::getenv("SUDO_UID"), uid) && parseId(std::getenv("SUDO_GID"), gid) && uid != 0)
        becomeUser(static_cast<uid_t>(uid), static_cast<gid_t>(gid));
}

} // namespace platform
