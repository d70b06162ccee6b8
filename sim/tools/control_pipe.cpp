/*
 * Looks at the path or creates a pipe there, opens it, and then judges the open descriptor by the
 * same test as the name. A second descriptor, for writing, is opened after the first and kept
 * beside it. Both reach the ControlPipe only on full success, so a failed call leaves it as it
 * was.
 */
#include "sim/tools/control_pipe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sim {

namespace {
constexpr mode_t kPipeMode = 0600;

// Ours: a pipe of this user that nobody else may open.
bool isOurPipe(const struct stat& st) {
    // The mask takes in the set-id and sticky bits too, so the mode has to be 0600 exactly.
    return S_ISFIFO(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == kPipeMode;
}

std::string describe(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return "it is a symbolic link";
    if (!S_ISFIFO(st.st_mode)) return "it is not a named pipe";
    if (st.st_uid != ::geteuid()) return "the pipe belongs to user " + std::to_string(st.st_uid);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    return std::string("the pipe has mode ") + mode + ", not 0600";
}
} // namespace

bool openControlPipe(const std::string& path, ControlPipe& pipe, std::string& error) {
    const std::string refused = path + ": not used as the control pipe: ";
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!isOurPipe(st)) {
            error = refused + describe(st) + " (z47target makes the pipe itself: name a path that does not exist)";
            return false;
        }
    } else if (errno != ENOENT || (::mkfifo(path.c_str(), kPipeMode) != 0 && errno != EEXIST)) {
        error = refused + std::strerror(errno);
        return false;
    }
    // O_NONBLOCK lets the read end open at once, though no writer exists yet.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = refused + std::strerror(errno);
        return false;
    }
    // What was opened is checked again: the name may have been swapped since it was looked at.
    if (::fstat(fd, &st) != 0 || !isOurPipe(st)) {
        error = refused + describe(st) + " (z47target makes the pipe itself: name a path that does not exist)";
        ::close(fd);
        return false;
    }
    // This has to follow the read end: a non-blocking open for writing fails on a FIFO that has no
    // reader.
    const int keep = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat kept {};
    // The path is resolved a second time here, so device and inode must show that both ends belong
    // to one pipe.
    if (keep < 0 || ::fstat(keep, &kept) != 0 || kept.st_ino != st.st_ino || kept.st_dev != st.st_dev) {
        error = refused + (keep < 0 ? std::strerror(errno) : "it changed while it was opened");
        if (keep >= 0) ::close(keep);
        ::close(fd);
        return false;
    }
    pipe.readFd = fd;
    pipe.keepFd = keep;
    return true;
}

void closeControlPipe(const std::string& path, ControlPipe& pipe) {
    // Makes a second call, or one for a pipe that was never opened, do nothing.
    if (pipe.readFd < 0) return;
    ::close(pipe.readFd);
    ::close(pipe.keepFd);
    pipe = ControlPipe{};
    struct stat st {};
    // Only the pipe we made goes, never what someone put in its place since.
    if (::lstat(path.c_str(), &st) == 0 && isOurPipe(st)) ::unlink(path.c_str());
}

} // namespace sim
