/*
 * Keeps one process-wide record of how to give a tty back and replays it at most once per arming.
 * armTerminalGuard fills the record and hooks exit and signals; restoreTerminalNow, reached from
 * those hooks or called directly, uses it up. The deferred stop path has its own flag and comes to
 * the restore only at a second signal.
 */
#include "platform/terminal/terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

struct GuardState {
    volatile sig_atomic_t armed = 0;
    int fd = -1;
    bool hasModes = false;
    termios modes{};
    int outFd = -1;
    char bytes[256] = {};
    size_t length = 0;
    bool installed = false;
};

GuardState& state() {
    static GuardState s;
    return s;
}

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void onSignal(int sig) {
    restoreTerminalNow();
    // The default action must be back before the raise, or the signal would run a handler again
    // instead of ending the process.
    signal(sig, SIG_DFL);
    raise(sig);
}

volatile sig_atomic_t g_stopSignal = 0;

void onStopSignal(int sig) {
    if (g_stopSignal == 0) {
        g_stopSignal = sig;
        return;
    }
    onSignal(sig);
}

void onExit() {
    restoreTerminalNow();
}

void installOnce() {
    GuardState& s = state();
    if (s.installed) return;
    s.installed = true;
    std::atexit(onExit);
    for (int sig : kSignals) {
        struct sigaction old {};
        // An ignored signal is skipped too, so SIGHUP stays ignored under nohup.
        if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
        struct sigaction act {};
        act.sa_handler = onSignal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESETHAND;
        sigaction(sig, &act, nullptr);
    }
}

} // namespace

void armTerminalGuard(int fd, const termios* modes, int outFd, std::string_view restoreBytes) {
    GuardState& s = state();
    // Disarmed while the fields change: a signal in between must not restore from a half-written
    // record.
    s.armed = 0;
    s.fd = fd;
    s.hasModes = modes != nullptr;
    if (modes) s.modes = *modes;
    s.outFd = outFd;
    s.length = restoreBytes.size() < sizeof s.bytes ? restoreBytes.size() : sizeof s.bytes - 1;
    if (s.length > 0) std::memcpy(s.bytes, restoreBytes.data(), s.length);
    installOnce();
    s.armed = 1;
}

void restoreTerminalNow() {
    GuardState& s = state();
    if (!s.armed) return;
    // Cleared before the work, so a signal during the restore, or the exit hook after it, does not
    // start it again.
    s.armed = 0;
    if (s.outFd >= 0 && s.length > 0) {
        ssize_t written = write(s.outFd, s.bytes, s.length);
        (void)written;
    }
    if (s.hasModes && s.fd >= 0) tcsetattr(s.fd, TCSAFLUSH, &s.modes);
}

void disarmTerminalGuard() {
    state().armed = 0;
}

// Replaces whatever handler stands, and installOnce skips signals not at their default, so SIGTERM
// and SIGHUP end at onStopSignal whether this runs before or after arming.
void deferStopSignals() {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction act {};
        act.sa_handler = onStopSignal;
        sigemptyset(&act.sa_mask);
        sigaction(sig, &act, nullptr);
    }
}

int pendingStopSignal() {
    return g_stopSignal;
}

} // namespace platform
