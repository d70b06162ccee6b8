#pragma once
// Gives the terminal back on every way out of a program, also those that never reach stop():
// exit() without a stop (atexit), SIGTERM, SIGHUP, SIGQUIT and the fatal signals (SIGABRT,
// SIGSEGV, SIGBUS, SIGFPE, SIGILL). The restore writes the saved bytes and puts the saved tty
// modes back with async-signal-safe calls only; then the signal takes its default course.
// Handlers are installed only where a signal still has its default action, so a program's own
// handlers stay in charge. One terminal holds the guard at a time; the state is process-wide
// because a signal handler can reach nothing else.
#include <termios.h>

#include <string_view>

namespace platform {

// fd: the tty whose modes are saved in modes (hasModes false: none); restoreBytes: what to write
// to outFd (leave the alternate screen, show the cursor, reset colours), at most 255 bytes.
void armTerminalGuard(int fd, const termios* modes, int outFd, std::string_view restoreBytes);
// Restores now (when armed) and disarms.
void restoreTerminalNow();
// The terminal was given back in order: nothing more to do on exit or signals.
void disarmTerminalGuard();

// For a program with data to finish before it ends: SIGTERM, SIGHUP and SIGINT only note the
// signal (nothing else happens in the handler); the program sees it with pendingStopSignal() on a
// pass of its waits, finishes and ends. A second one before that restores the terminal and ends the
// program at once, so a program that no longer looks can still be stopped.
void deferStopSignals();
// The stop signal noted, 0 when none.
int pendingStopSignal();

} // namespace platform
