// atpZ47: the acceptance test program of the KRZ47R line.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "atp/core/atp_program.h"
#include "atp/core/startup.h"
#include "atp/core/stop_signals.h"
#include "platform/terminal/terminal_guard.h"
#include "wiring/platform.h"

// Starts the platform, hands its devices to one AtpProgram, runs AtpMain and ends with its status.
// The callbacks hold the plain pointer pl, so platform must outlive machine and program, as its
// earlier declaration ensures.
int main(int argc, char** argv) {
    platform::deferStopSignals(); // before anything can be broken off half done
    // The usage text needs no devices: /? ends before the platform looks for drives, opens a
    // bench or a trace.
    if (atp::UsageWanted(std::vector<std::string>(argv, argv + argc))) {
        platform::Platform::settleRights(argc, argv);
        atp::ShowUsage();
        return atp::kExitFailure;
    }
    platform::HelpScope help;
    help.ownOptions = "The program's own options (/F:, /N:, /T:, /I:, /B, /C): atpZ47 /? prints its usage; the\n"
                      "manual page atpZ47(1) tells them.\n";
    auto platform = platform::Platform::start(argc, argv, platform::ScreenKind::FullScreen, "atpZ47",
                                              atp::kBanner, help);
    platform->text().setColourRule(platform::ColourRule::BlinkAbove15);
    platform->tellMissingCard(); // on standard output, before the full screen
    platform::Platform* pl = platform.get();
    atp::AtpMachine machine{pl->clock(), pl->screen(), pl->text(),          pl->keyboard(),
                            pl->dos(),   pl->ports(),  [pl] { pl->bell(); }};
    machine.stationNotes = [pl] { return pl->takeStationNotes(); };
    machine.stationRefuses = [pl](uint8_t target) { return pl->stationRefuses(0, target); };
    int status;
    {
        atp::AtpProgram program(machine, pl);
#ifdef ATP_HAVE_ITEMS
        atp::RegisterItems(program.items);
#endif
        const platform::StartupOptions& options = pl->options();
        // Either a keys file or a screen file among the options is enough to make this false.
        program.stdoutIsScreen = options.keysFile.empty() && options.screenFile.empty();
        program.traceFile = options.traceFile;
        // The callback shuts the platform down first, then restores the default action and raises
        // the signal again, so that the process ends by that signal and its parent can see it.
        atp::EndOnStopSignals(program, platform::pendingStopSignal, [pl](int sig) {
            pl->shutdown();
            std::signal(sig, SIG_DFL);
            std::raise(sig);
        });
        std::vector<std::string> args(argv, argv + argc);
        status = atp::AtpMain(program, args);
        if (!program.heldOutput.empty()) {
            // The platform is shut down before the held text goes to standard output, so that the
            // text does not land in the full-screen display.
            pl->shutdown();
            std::fputs(program.heldOutput.c_str(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    // The inner block has closed by now, so program is destroyed before the platform ends.
    pl->exit(status);
}
