/*
 * Starts a helper program as a child process with one open node as its standard input and collects
 * what it writes to standard error. The pipe is drained to its end before the child is waited for,
 * and the exit status then decides between true and a message. The call blocks until the helper
 * has finished.
 */
#include "platform/bus/reset_helper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

const char* resetHelperPath() {
    return KRZ_RESET_HELPER;
}

bool runResetHelper(const std::string& path, int fd, const std::string& address, std::string& message) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        message = std::string("cannot start the reset helper: ") + std::strerror(errno);
        return false;
    }
    // The node on its standard input, its messages into the pipe; no environment of the caller's.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    std::string device = "-";
    char* argv[] = {const_cast<char*>(path.c_str()), device.data(), const_cast<char*>(address.c_str()), nullptr};
    char* envp[] = {nullptr};
    pid_t pid = -1;
    int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must go before the read loop, or read would never report end of file.
    close(out[1]);
    // posix_spawn returns its error number instead of setting errno.
    if (error != 0) {
        close(out[0]);
        message = "the reset helper " + path + " cannot be started: " + std::strerror(error);
        return false;
    }
    std::string text;
    char buffer[512];
    for (;;) {
        ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Past 4096 bytes the output is still read but dropped, so a talkative helper can't block
        // on a full pipe.
        if (text.size() < 4096) text.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    message = text.empty() ? "the reset helper " + path + " failed" : text;
    return false;
}

} // namespace platform
