#include "updaters/program.h"

#include <unistd.h>

#include "wiring/platform.h"

namespace updaters {

void runProgram(int argc, char** argv, const char* name, const char* version, Flow flow) {
    // No fixture card and no screen file: an updater prints lines.
    const std::string own = std::string("The program's own arguments (the image file, the drive's SCSI ID and the "
                                        "flash mode):\n") +
                            name + " without them prints its usage; the manual page " + name + "(1) tells them.\n";
    platform::HelpScope help;
    help.fixture = false;
    help.ownOptions = own.c_str();
    std::unique_ptr<platform::Platform> p =
        platform::Platform::start(argc, argv, platform::ScreenKind::Stream, name, version, help);
    scsi_lib::LibraryIo io;
    io.bell = [&p] { p->bell(); };
    io.exitProgram = [&p](int status) { p->exit(status); };
    io.controls = isatty(STDOUT_FILENO) == 1;
    // Input that ends where the program waits for a key is a refusal of what it asked: readKey
    // then gives Esc, and the flow ends as for any other answer but y.
    platform::Terminal* terminal = &p->terminal();
    p->keyboard().setExhaustedHandler([terminal](bool waiting) { return waiting && terminal->inputExhausted(); },
                                      [] {});
    const int status = [&] {
        Updater updater(p->dos(), p->clock(), p->keyboard(), io);
        return flow(updater, argc, argv);
    }();
    std::fflush(stdout);
    p->exit(status);
}

} // namespace updaters
