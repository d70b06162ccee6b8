#include "updaters/program.h"

#include "platform/platform.h"

namespace updaters {

void runProgram(int argc, char** argv, const char* name, Flow flow) {
    std::unique_ptr<platform::Platform> p =
        platform::Platform::start(argc, argv, platform::ScreenKind::Stream, name);
    scsi_lib::LibraryIo io;
    io.bell = [&p] { p->bell(); };
    io.exitProgram = [&p](int status) { p->exit(status); };
    const int status = [&] {
        Updater updater(p->dos(), p->clock(), p->keyboard(), io);
        return flow(updater, argc, argv);
    }();
    std::fflush(stdout);
    p->exit(status);
}

} // namespace updaters
