#pragma once
// Everything the PC and DOS gave a program, built from the start-up options: clock, text screen
// and text library, keyboard, terminal, DOS services, the fixture card's ports, the SCSI bus and the
// ASPI-style manager (installed as SCSIMGR$). One object per program run, made in main().
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/bus/scsi_bus.h"
#include "platform/bus/sg_adapters.h"
#include "platform/bus/trace_bus.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/dos/startup_options.h"
#include "platform/keyboard/keyboard.h"
#include "platform/ports/io_ports.h"
#include "platform/terminal/terminal.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"

namespace sim {
class Bench;
}

namespace platform {

enum class ScreenKind {
    FullScreen, // atpZ47, XCDB, the demo: the text memory on the terminal
    Stream,     // the updaters: standard output as it is, keys from standard input
};

class Platform {
  public:
    // Takes the platform options out of argv; --help prints them and --version the program's and the
    // package's version (ownVersion: the program's own version text, may be null), each exiting 0;
    // a bad option or a bad bench file prints a message and exits 1. help: what --help lists beside
    // the options every program takes (--screen only ever for a full-screen one).
    static std::unique_ptr<Platform> start(int& argc, char** argv, ScreenKind kind, const char* program,
                                           const char* ownVersion = nullptr, HelpScope help = {});
    // Takes the one thing that needs rights (the fixture card's ports, with the real bus) and gives
    // up the rest, before anything a user names is read or written. Done once: start() does it
    // first; a program that prints before start() calls it before that.
    static void settleRights(int argc, char** argv);
    // For tests: no exit, no atexit hooks; gives nullptr with a message in error.
    static std::unique_ptr<Platform> create(const StartupOptions& options, ScreenKind kind,
                                            std::string& error);
    ~Platform();

    Clock& clock() { return *clock_; }
    TextScreen& screen() { return *screen_; }
    TextLib& text() { return *text_; }
    Keyboard& keyboard() { return *keyboard_; }
    Terminal& terminal() { return *terminal_; }
    Dos& dos() { return *dos_; }
    IoPorts& ports() { return *ports_; }
    // nullptr when no bus could be opened (no SCSI host at all): SCSIMGR$ is then not installed.
    ScsiBus* bus() { return bus_.get(); }
    AspiManager* aspi() { return aspi_.get(); }
    // The simulated bench when --bus=sim (tests reach the drive model through it), else nullptr.
    sim::Bench* bench() { return bench_.get(); }
    const StartupOptions& options() const { return options_; }

    // What keeps a full-screen program from its work on this station (no access to a device, a
    // refused reset, no fixture card, no SCSI generic device), as told since the last call. They
    // are printed at once on standard output before the screen comes up, are the program's to show
    // on its screen after, and are all printed again once the program has ended.
    std::vector<std::string> takeStationNotes();
    // Tells now, when the fixture card was asked for and cannot be had, why (else it is told when
    // the program first reaches for the card): for a program that drives the card, before its screen.
    void tellMissingCard();
    // The target's device is out of this user's reach (it may not open it, or only for reading):
    // the station is not set up for it, whatever the drive is.
    bool stationRefuses(uint8_t adapter, uint8_t target);

    void Idle() { clock_->Idle(); }
    // Brings the terminal screen up to date now (also done from Idle() and key reads).
    void refresh();
    void bell();
    // Ends the program: the terminal is given back (screen file written), then exit(status).
    [[noreturn]] void exit(int status);
    // Restores the terminal and writes the screen file; done once, also from atexit and signals.
    void shutdown();

  private:
    Platform() = default;
    // The steps of create(), in their order.
    void chooseClock();
    // The text screen, keyboard and terminal, and DOS's console on them.
    bool openTerminal(ScreenKind kind, std::string& error);
    bool openTrace(TraceBus::Sink& sink, std::string& error);
    // The simulated bench or the SG driver's hosts, and the fixture card's ports with it.
    bool chooseBus(std::string& error);
    bool openBench(std::string& error);
    void openSgBus(std::vector<AdapterListItem> adapterList);
    // The bus behind a trace when there is one; the trace, or nullptr.
    TraceBus* wrapTrace(TraceBus::Sink sink);
    // SCSIMGR$ on the bus, or a CAM call that finds no adapter.
    void installManager(TraceBus* trace);
    // The terminal joined to screen and keyboard, and the end of a run whose key script ran out.
    void endWithKeyScript();
    StartupOptions options_;
    std::unique_ptr<Clock> clock_;
    std::unique_ptr<TextScreen> screen_;
    std::unique_ptr<TextLib> text_;
    std::unique_ptr<Keyboard> keyboard_;
    std::unique_ptr<Terminal> terminal_;
    std::unique_ptr<Dos> dos_;
    std::unique_ptr<IoPorts> ports_;
    std::unique_ptr<sim::Bench> bench_;
    std::unique_ptr<ScsiBus> ownBus_; // SgBus when not simulated
    ScsiBus* busView_ = nullptr;
    std::unique_ptr<ScsiBus> bus_;
    class SgBus* sg_ = nullptr; // the real bus inside bus_, when there is one
    std::function<void()> tellNoCard_;
    std::unique_ptr<AspiManager> aspi_;
    bool shutDown_ = false;
    // Notes of the SG transport and the fixture card (permissions, refused commands) that would
    // tear a full screen: held while the terminal is the program's, all written again after it.
    struct HeldNotes;
    std::shared_ptr<HeldNotes> heldNotes_;
};

} // namespace platform
