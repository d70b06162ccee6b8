#pragma once
// Where the library's texts go and how it ends the program in the two cases that end it (a writer
// status that cannot be read, a calendar clock that cannot be read). The updaters wire these to
// the platform; tests to captured streams.
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace scsi_lib {

struct LibraryIo {
    FILE* out = stdout;
    FILE* err = stderr;
    std::function<void()> bell;           // empty: the bell character on out
    std::function<void(int)> exitProgram; // empty: std::exit
    // Terminal controls (cursor shape and position, colours) are written to out only when it is a
    // terminal: in a file or a pipe they would be noise around the text.
    bool controls = true;

    void ring() {
        std::fflush(out);
        if (bell) {
            bell();
        } else {
            std::fputc('\a', out);
            std::fflush(out);
        }
    }
    [[noreturn]] void exit(int status) {
        std::fflush(out);
        std::fflush(err);
        if (exitProgram) exitProgram(status);
        std::exit(status);
    }
};

} // namespace scsi_lib
