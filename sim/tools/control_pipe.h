#pragma once
// z47target's control pipe: a named pipe it makes itself, so that nobody but root can give the
// server operator commands. A path that exists is taken only when it is such a pipe left by an
// earlier run (a FIFO owned by this user, mode 0600, not a link); anything else is refused.
#include <string>

namespace sim {

struct ControlPipe {
    int readFd = -1;
    int keepFd = -1; // our own writer: no end of input each time a writer closes the pipe
};

// Makes (or takes back) the pipe at path and opens it. False with a one-line reason in error.
bool openControlPipe(const std::string& path, ControlPipe& pipe, std::string& error);
// Closes both ends and removes the pipe.
void closeControlPipe(const std::string& path, ControlPipe& pipe);

} // namespace sim
