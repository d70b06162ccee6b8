// Builds a program's whole platform from its start-up options and gives it back at the end.
#include "wiring/platform.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/bus/sg_bus.h"
#include "platform/dos/station_file.h"
#include "platform/bus/trace_bus.h"
#include "platform/ports/privileges.h"
#include "platform/terminal/terminal_wiring.h"
#include "sim/bench.h"

namespace platform {

namespace {

// A key script that has run out ends a program that still polls for keys once nothing else has
// happened (no request to the manager) for this long on the clock.
constexpr int64_t kIdleEndUs = 60LL * 1000 * 1000;
constexpr int kExitKeysExhausted = 3;
// The terminal could not be taken over, or the screen file not written.
constexpr int kExitTerminalFailed = 1;

// The platform the atexit hook gives back; one program, one platform.
Platform* g_exitPlatform = nullptr;

// The bench owns its bus and its fixture; the platform holds views of them.
class BusView : public ScsiBus {
  public:
    explicit BusView(ScsiBus& bus) : bus_(bus) {}
    std::vector<AdapterInfo> adapters() override { return bus_.adapters(); }
    void execute(const BusRequest& request, Done done) override { bus_.execute(request, std::move(done)); }
    void reset(uint8_t adapter, uint8_t target, ResetDone done) override {
        bus_.reset(adapter, target, std::move(done));
    }
    int deviceType(uint8_t adapter, uint8_t target, uint8_t lun) override {
        return bus_.deviceType(adapter, target, lun);
    }

  private:
    ScsiBus& bus_;
};

class PortsView : public IoPorts {
  public:
    explicit PortsView(IoPorts& ports) : ports_(ports) {}
    uint8_t inb(uint16_t port) override { return ports_.inb(port); }
    void outb(uint16_t port, uint8_t value) override { ports_.outb(port, value); }

  private:
    IoPorts& ports_;
};

// No card after all: says why once, when a program first reaches for the card.
class NoCardWithReason : public IoPorts {
  public:
    NoCardWithReason(std::string why, std::function<void(const std::string&)> say)
        : why_(std::move(why)), say_(std::move(say)), none_(makeNoCardPorts()) {}
    uint8_t inb(uint16_t port) override {
        tell();
        return none_->inb(port);
    }
    void outb(uint16_t port, uint8_t value) override {
        tell();
        none_->outb(port, value);
    }
    void tell() {
        if (told_) return;
        told_ = true;
        say_("fixture card not available (" + why_ + "): running without it");
    }

  private:
    std::string why_;
    std::function<void(const std::string&)> say_;
    std::unique_ptr<IoPorts> none_;
    bool told_ = false;
};

// A full-screen or stream terminal is taken over only when the program first shows something or
// looks for a key, so the messages of a failed start-up stay on the normal screen.
// One that cannot be taken over ends the program at once (onFailed): nothing it did could be seen.
class LazyTerminal : public Terminal {
  public:
    LazyTerminal(std::unique_ptr<Terminal> inner, std::function<void()> onStart, std::function<void()> onFailed)
        : inner_(std::move(inner)), onStart_(std::move(onStart)), onFailed_(std::move(onFailed)) {}
    void start() override {
        if (started_) return;
        started_ = true;
        if (onStart_) onStart_();
        inner_->start();
        if (inner_->failed() && onFailed_) onFailed_();
    }
    void refresh(TextScreen& screen) override {
        start();
        inner_->refresh(screen);
    }
    void pumpInput(Keyboard& keyboard) override {
        start();
        inner_->pumpInput(keyboard);
    }
    bool inputExhausted() const override { return inner_->inputExhausted(); }
    void bell() override {
        start();
        inner_->bell();
    }
    void stop(TextScreen& screen) override {
        if (started_) inner_->stop(screen);
    }
    bool failed() const override { return inner_->failed(); }

  private:
    std::unique_ptr<Terminal> inner_;
    std::function<void()> onStart_;
    std::function<void()> onFailed_;
    bool started_ = false;
};

bool g_rightsSettled = false;

// Which hosts the adapter numbers stand for: --adapter, else the station file's setting (read for
// the real bus only), else the default numbering (an empty list).
bool chooseAdapters(const StartupOptions& options, bool realBus, std::vector<AdapterListItem>& list,
                    std::string& error) {
    if (options.adapters) {
        if (parseAdapterList(*options.adapters, list, error)) return true;
        error = "--adapter=" + *options.adapters + ": " + error;
        return false;
    }
    if (!realBus || options.stationFile.empty()) return true;
    StationSettings station;
    if (!readStationFile(options.stationFile, station, error)) return false;
    if (!station.adapters || parseAdapterList(*station.adapters, list, error)) return true;
    error = options.stationFile + ":" + std::to_string(station.adaptersLine) + ": " + error;
    return false;
}

} // namespace

struct Platform::HeldNotes {
    // Before the terminal is taken over a note goes out at once; after, it waits for the end, when
    // every note goes out (again), below the screen the terminal leaves.
    void add(const std::string& text) {
        std::lock_guard lock(mutex);
        all.push_back(text);
        unseen.push_back(text);
        if (!holding) print(text);
    }
    void hold() {
        std::lock_guard lock(mutex);
        holding = held = true;
    }
    void flush() {
        std::lock_guard lock(mutex);
        if (held)
            for (const std::string& text : all)
                print(text);
        all.clear();
        holding = held = false;
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(unseen, {});
    }
    static void print(const std::string& text) {
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
    }
    std::mutex mutex;
    std::vector<std::string> all, unseen;
    bool holding = false;
    bool held = false;
};

namespace {

void restoreAtExit() {
    if (g_exitPlatform) g_exitPlatform->shutdown();
}

} // namespace

std::unique_ptr<Platform> Platform::create(const StartupOptions& options, ScreenKind kind,
                                           std::string& error) {
    std::unique_ptr<Platform> p(new Platform());
    p->options_ = options;
    p->chooseClock();
    if (!p->openTerminal(kind, error)) return nullptr;
    TraceBus::Sink traceSink;
    if (!p->openTrace(traceSink, error) || !p->chooseBus(error)) return nullptr;
    p->installManager(p->wrapTrace(std::move(traceSink)));
    p->endWithKeyScript();
    return p;
}

void Platform::chooseClock() {
    if (options_.virtualClock) {
        VirtualClockSettings settings;
        if (options_.bus == StartupOptions::Bus::Sim && !options_.benchFile.empty())
            sim::Bench::peekStartTime(options_.benchFile, settings.start);
        clock_ = makeVirtualClock(settings);
    } else {
        clock_ = makeRealClock();
    }
}

bool Platform::openTerminal(ScreenKind kind, std::string& error) {
    screen_ = std::make_unique<TextScreen>();
    text_ = std::make_unique<TextLib>(*screen_);
    keyboard_ = std::make_unique<Keyboard>(*clock_);

    // A line-mode program's screen is the text it printed, all of it: redirecting standard output
    // keeps that, where a 25-row dump would hold only its last rows.
    if (kind == ScreenKind::Stream && !options_.screenFile.empty()) {
        error = "--screen=FILE is for the full-screen programs; this one prints lines: redirect its "
                "standard output to keep them";
        return false;
    }
    const bool headless = !options_.keysFile.empty() || !options_.screenFile.empty();
    if (kind == ScreenKind::FullScreen) heldNotes_ = std::make_shared<HeldNotes>();
    if (headless) {
        terminal_ = makeHeadlessTerminal(*clock_, options_.keysFile, options_.screenFile, error);
        if (!terminal_) return false;
    } else {
        std::shared_ptr<HeldNotes> notes = heldNotes_;
        terminal_ = std::make_unique<LazyTerminal>(
            kind == ScreenKind::Stream ? makeStreamTerminal() : makeCursesTerminal(),
            [notes] {
                if (notes) notes->hold();
            },
            [this] { exit(kExitTerminalFailed); });
    }
    dos_ = std::make_unique<Dos>();
    Keyboard* keyboard = keyboard_.get();
    dos_->setConsoleInput([keyboard] { return keyboard->readKey(); },
                          [keyboard] { return keyboard->keyWaiting(); });
    return true;
}

bool Platform::openTrace(TraceBus::Sink& sink, std::string& error) {
    if (options_.traceFile.empty()) return true;
    // A user-named file like the key script and the screen file: opened with the user's rights.
    // Lines it cannot write are told once on standard error (after the full screen, if one is up).
    auto report = [notes = heldNotes_](const std::string& text) {
        if (notes)
            notes->add(text);
        else
            std::fprintf(stderr, "%s\n", text.c_str());
    };
    sink = TraceBus::openFile(options_.traceFile, error, report);
    return bool(sink);
}

bool Platform::chooseBus(std::string& error) {
    const bool simulated = options_.bus == StartupOptions::Bus::Sim;
    std::vector<AdapterListItem> adapterList;
    if (!chooseAdapters(options_, !simulated, adapterList, error)) return false;
    if (simulated) return openBench(error);
    openSgBus(std::move(adapterList));
    return true;
}

bool Platform::openBench(std::string& error) {
    bench_ = options_.benchFile.empty() ? sim::Bench::makeDefault(*clock_)
                                        : sim::Bench::load(options_.benchFile, *clock_, error);
    if (!bench_) return false;
    sim::Bench* bench = bench_.get();
    bus_ = std::make_unique<BusView>(bench->bus());
    IoPorts* fixture = bench->fixturePorts();
    if (options_.io == StartupOptions::Io::Card && fixture)
        ports_ = std::make_unique<PortsView>(*fixture);
    else
        ports_ = makeNoCardPorts();
    keyboard_->setHotKeyFilter([bench](uint16_t key) { return bench->handleHotKey(key); });
    return true;
}

void Platform::openSgBus(std::vector<AdapterListItem> adapterList) {
    SgBus::Options sgOptions;
    sgOptions.clock = clock_.get();
    sgOptions.adapterList = std::move(adapterList);
    if (heldNotes_) sgOptions.report = [notes = heldNotes_](const std::string& text) { notes->add(text); };
    // Nodes are opened at their first command, with the user's own access.
    auto sg = std::make_unique<SgBus>(sgOptions);
    if (!sg->adapters().empty()) {
        sg_ = sg.get();
        bus_ = std::move(sg);
    }
    if (options_.io != StartupOptions::Io::Card) {
        ports_ = makeNoCardPorts();
        return;
    }
    std::string whyNot;
    ports_ = makeCardPorts(whyNot);
    if (!ports_) {
        auto noCard = std::make_unique<NoCardWithReason>(whyNot, [notes = heldNotes_](const std::string& t) {
            if (notes)
                notes->add(t);
            else
                std::fprintf(stderr, "%s\n", t.c_str());
        });
        tellNoCard_ = [card = noCard.get()] { card->tell(); };
        ports_ = std::move(noCard);
    }
}

TraceBus* Platform::wrapTrace(TraceBus::Sink sink) {
    if (!bus_ || !sink) return nullptr;
    if (sg_) sg_->timeCommands(true); // the trace shows what each command took
    auto traced = std::make_unique<TraceBus>(std::move(bus_), *clock_, std::move(sink));
    TraceBus* trace = traced.get();
    bus_ = std::move(traced);
    return trace;
}

void Platform::installManager(TraceBus* trace) {
    if (!bus_) {
        // No SCSI host: no SCSIMGR$, and the CAM call answers that there is no adapter rather
        // than leaving the registers as they were.
        dos_->setInterrupt(cam::Interrupt, [](Registers& regs) {
            regs.ax = cam::NoAdapter;
            regs.carry = true;
        });
        return;
    }
    aspi_ = std::make_unique<AspiManager>(*dos_, *bus_, *clock_);
    if (trace) {
        aspi_->setEndObserver([trace](const RequestEnd& e) {
            trace->managerEnded({e.adapter, e.target, e.lun, e.srbStatus, e.hostStatus, e.timeLimit});
        });
        aspi_->setLocalAnswerObserver([trace](const BusRequest& q, const uint8_t* data, uint32_t moved) {
            trace->answeredByManager(q, data, moved);
        });
    }
    aspi_->install();
}

void Platform::endWithKeyScript() {
    // Not started here: the lazy terminal takes over at the first refresh or key look-up, so what a
    // program prints to standard output before its screen comes up stays readable.
    connectTerminal(*terminal_, *clock_, *screen_, text_.get(), *keyboard_);

    // A key script that has run out: a program waiting for a key ends at once; one that only asks
    // whether a key is waiting ends when nothing else has happened for a while.
    auto lastActivityUs = std::make_shared<int64_t>(-1);
    auto lastPosted = std::make_shared<uint64_t>(0);
    keyboard_->setExhaustedHandler(
        [this, lastActivityUs, lastPosted](bool waiting) {
            if (!terminal_->inputExhausted()) return false;
            if (waiting) return true;
            int64_t now = clock_->nowUs();
            uint64_t posted = aspi_ ? aspi_->requestsPosted() : 0;
            if (*lastActivityUs < 0 || posted != *lastPosted) {
                *lastActivityUs = now;
                *lastPosted = posted;
            }
            return now - *lastActivityUs >= kIdleEndUs;
        },
        [this] { exit(kExitKeysExhausted); });
}

void Platform::settleRights(int argc, char** argv) {
    if (g_rightsSettled) return;
    g_rightsSettled = true;
    // A copy: the options are taken out of argv for good later, by start().
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    int count = argc;
    StartupOptions options;
    std::string error;
    const bool valid =
        takeStartupOptions(count, args.data(), options, error) && !options.help && !options.version;
    if (valid && options.bus == StartupOptions::Bus::Sg && options.io == StartupOptions::Io::Card) {
        std::string whyNot; // told when the program first reaches for the card
        makeCardPorts(whyNot);
    }
    // CAP_SYS_RAWIO is not kept for the drives. The SG driver takes any command, WRITE BUFFER and
    // vendor commands included, on a node opened read-write; on a node open read only the
    // capability would let writing commands through to a device the user may only read; and any
    // change of capabilities after a node is open makes the driver refuse its reads and writes.
    dropPrivileges(false);
}

std::unique_ptr<Platform> Platform::start(int& argc, char** argv, ScreenKind kind, const char* program,
                                          const char* ownVersion, HelpScope help) {
    settleRights(argc, argv);
    StartupOptions options;
    std::string error;
    if (!takeStartupOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
    if (options.help) {
        if (kind == ScreenKind::Stream) help.screenFile = false;
        std::fputs(startupOptionsHelp(program, help).c_str(), stdout);
        std::exit(0);
    }
    if (options.version) {
        std::fputs(versionText(program, ownVersion).c_str(), stdout);
        std::exit(0);
    }
    std::unique_ptr<Platform> p = create(options, kind, error);
    if (!p) {
        std::fprintf(stderr, "%s: %s\n", program, error.c_str());
        std::exit(1);
    }
    g_exitPlatform = p.get();
    std::atexit(restoreAtExit);
    return p;
}

Platform::~Platform() {
    shutdown();
    if (g_exitPlatform == this) g_exitPlatform = nullptr;
    // The manager goes before the bus it posts to, the bus before the bench and the clock.
    aspi_.reset();
    bus_.reset();
}

void Platform::tellMissingCard() {
    if (tellNoCard_) tellNoCard_();
}

std::vector<std::string> Platform::takeStationNotes() {
    return heldNotes_ ? heldNotes_->take() : std::vector<std::string>{};
}

bool Platform::stationRefuses(uint8_t adapter, uint8_t target) {
    if (!sg_) return false;
    const SgBus::Access access = sg_->accessOf(adapter, target);
    return access == SgBus::Access::Refused || access == SgBus::Access::ReadOnly;
}

void Platform::refresh() {
    terminal_->refresh(*screen_);
}

void Platform::bell() {
    terminal_->bell();
}

void Platform::exit(int status) {
    shutdown();
    // A run whose screen nobody could see (or whose screen file is missing) did not end well.
    if (status == 0 && terminal_ && terminal_->failed()) status = kExitTerminalFailed;
    std::fflush(stdout);
    std::exit(status);
}

void Platform::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    if (terminal_ && screen_) terminal_->stop(*screen_);
    if (heldNotes_) heldNotes_->flush();
    if (bench_) bench_->save();
}

} // namespace platform
