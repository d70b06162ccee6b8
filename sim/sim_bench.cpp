/*
 * Puts the configured targets on a simulated SCSI bus and acts on them through timed operator
 * steps, hot keys and the fixture's buttons. The constructor attaches the targets first, because
 * the lot finds its drive through the bus; buildFixture() is a separate, later call. With a lot,
 * one drive model stays on the bus and takes on the settings of unit after unit: its power-on
 * callback records the unit, and its release callback brings in the next and times the start
 * button.
 */
#include "sim/sim_bench.h"

#include "platform/keyboard/keyboard.h"
#include "sim/fixture_seam.h"

namespace sim {

namespace {
// The bench's hot keys (BIOS codes), taken before a program sees them.
constexpr uint16_t KeyReferenceDisc = 0x4300; // F9
constexpr uint16_t KeyBlankCdr = 0x4400;      // F10
constexpr uint16_t KeyRecordedCdr = 0x8500;   // F11
constexpr uint16_t KeyEjectButton = 0x8600;   // F12
// Without a fixture F7 and F8 go on to the program, and so does Shift-F12 without a lot.
constexpr uint16_t KeyFixtureStart = 0x4100;  // F7, with a fixture
constexpr uint16_t KeyFixtureEject = 0x4200;  // F8, with a fixture
constexpr uint16_t KeyChangeDrive = 0x8800;   // Shift-F12, with a lot
} // namespace

// A disk at ID 0, a CD-ROM drive at 3 and a default target at 6, the ID that drive() takes when
// none is given.
BenchConfig BenchConfig::serviceBench() {
    BenchConfig config;
    TargetConfig disk;
    disk.model = TargetConfig::Model::Disk;
    config.targets[0] = disk;
    TargetConfig cdrom;
    cdrom.model = TargetConfig::Model::Cdrom;
    config.targets[3] = cdrom;
    config.targets[6] = TargetConfig{};
    return config;
}

SimBench::SimBench(platform::Clock& clock, const BenchConfig& config)
    : clock_(clock), config_(config), rng_(config.seed), bus_(clock) {
    for (uint8_t id = 0; id < config_.targets.size(); ++id) {
        if (!config_.targets[id]) continue;
        const TargetConfig& t = *config_.targets[id];
        switch (t.model) {
        case TargetConfig::Model::Krz47r:
            owned_.push_back(std::make_unique<Krz47r>(clock_, rng_, t.drive));
            break;
        case TargetConfig::Model::Disk:
            owned_.push_back(std::make_unique<Disk>(t.disk));
            break;
        case TargetConfig::Model::Cdrom:
            owned_.push_back(std::make_unique<Cdrom>(t.cdrom));
            break;
        }
        // The bus gets a plain pointer while owned_ keeps the target alive, so a target must stay
        // in owned_ as long as the bus is in use.
        bus_.attach(id, owned_.back().get());
        for (const BusFault& f : t.busFaults)
            bus_.addFault(id, f);
    }
    setUpLot();
    for (const OperatorStep& step : config_.operatorSteps)
        schedule(step);
}

void SimBench::setUpLot() {
    if (config_.lot.drives <= 0) return;
    // A fixture's drive goes before the lot's own setting. If the ID is negative, the first KRZ47R
    // counting up from ID 0 is taken.
    int id = config_.fixture ? config_.fixtureDrive : config_.lotDrive;
    for (int i = 0; i < 8 && id < 0; ++i)
        if (drive(static_cast<uint8_t>(i))) id = i;
    lotDrive_ = id >= 0 ? drive(static_cast<uint8_t>(id)) : nullptr;
    // With no KRZ47R at that ID lot_ stays null, and the rest of the class then treats the bench
    // as having no lot.
    if (!lotDrive_) return;
    // The settings must be read before the first nextUnit() replaces them, since they are the
    // model that the units are derived from.
    lot_ = std::make_unique<Lot>(config_.lot, lotDrive_->settings());
    // A lot drawn at random also times its drives afresh.
    if (config_.lot.randomSeed) rng_.reseed(lot_->seed());
    // Marks the unit's turn as begun; the release callback below ignores a drive that was not
    // powered since it was put in.
    lotDrive_->setOnPoweredOn([this] {
        lotUnitPowered_ = true;
        lot_->recordTruth(lotUnit_);
    });
    lotDrive_->setOnReleased([this] {
        // Its turn ends when the fixture lets go of it after it was powered at the station.
        if (!lotUnitPowered_) return;
        // The unit number must move on before scheduleStart() compares it with the lot's size.
        // After unit 500 of 500 it is 501, and no further start is timed.
        nextUnit(false);
        scheduleStart();
    });
    // In a fixture the drive waits for the fixture's power.
    nextUnit(lotDrive_->settings().powered && !config_.fixture);
}

// The count starts at 0, so the first call puts in unit 1. Going past the last unit is allowed:
// settingsFor() then gives a drive that does not answer.
void SimBench::nextUnit(bool powered) {
    ++lotUnit_;
    lotUnitPowered_ = false;
    lotDrive_->replaceUnit(lot_->settingsFor(lotUnit_, powered));
    // A unit put in with power on is marked and recorded here without relying on the power-on
    // callback. If that came as well, recordTruth() would drop the repeat.
    if (powered) {
        lotUnitPowered_ = true;
        lot_->recordTruth(lotUnit_);
    }
}

void SimBench::changeDrive() {
    // On the service bench the next drive comes with the bench's power; in a fixture it waits.
    if (lot_) nextUnit(!fixture_);
}

bool SimBench::openTruth(std::string& error) {
    if (!lot_) return true;
    // Opening for append tests that the file can be written, and creates it if need be, without
    // touching its contents. The lot writes through a handle of its own.
    std::FILE* f = std::fopen(config_.lot.truthFile.c_str(), "a");
    if (!f) {
        error = config_.lot.truthFile + ": cannot write the lot's truth file";
        return false;
    }
    std::fclose(f);
    // The constructor may already have recorded a powered first unit, so a failure from that
    // moment is reported here.
    if (!lot_->truthError().empty()) {
        error = lot_->truthError();
        return false;
    }
    return true;
}

SimBench::~SimBench() {
    // The scheduled events hold a pointer to this bench and must not run once it is gone.
    for (platform::Clock::EventId id : operatorEvents_)
        clock_.cancel(id);
    if (startEvent_) clock_.cancel(startEvent_);
}

bool SimBench::buildFixture(std::string& error) {
    if (!config_.fixture) return true;
    // The drive may be null here, when the config names none or the ID holds another kind of
    // target; judging that is left to the model's builder.
    Krz47r* d = config_.fixtureDrive >= 0 ? drive(static_cast<uint8_t>(config_.fixtureDrive)) : nullptr;
    fixture_ = buildFixtureModel(*config_.fixture, d, clock_, error);
    // The first start can be timed only now, because scheduleStart() does nothing without a
    // fixture.
    if (fixture_) scheduleStart();
    return fixture_ != nullptr;
}

void SimBench::scheduleStart() {
    if (!lot_ || !fixture_ || config_.lot.startButtonMs <= 0 || lotUnit_ > lot_->size()) return;
    // A newer start replaces one still waiting, so there is at most one press ahead. The delay
    // goes from milliseconds to microseconds: 1500 becomes 1500000.
    if (startEvent_) clock_.cancel(startEvent_);
    startEvent_ = clock_.scheduleAfter(config_.lot.startButtonMs * 1000, [this] {
        // Cleared before the press, so that a start timed as a result of it does not cancel the
        // event now running.
        startEvent_ = 0;
        fixture_->pressStartButton();
    });
}

Krz47r* SimBench::drive(uint8_t id) {
    // The cast gives null for a target of another kind, which is how callers tell KRZ47R drives
    // from the rest.
    return dynamic_cast<Krz47r*>(bus_.target(id));
}

const std::vector<CommandRecord>& SimBench::received(uint8_t id) {
    // Static, so the returned reference stays valid when the ID has no target.
    static const std::vector<CommandRecord> none;
    SimTarget* t = bus_.target(id);
    return t ? t->received() : none;
}

void SimBench::schedule(const OperatorStep& step) {
    const int64_t due = clock_.nowUs() + step.atMs * 1000;
    // The step is copied into the event, and its drive is looked up when the event is due; a step
    // whose target is not a KRZ47R is dropped.
    operatorEvents_.push_back(clock_.scheduleAt(due, [this, step] {
        Krz47r* d = drive(step.target);
        if (!d) return;
        switch (step.action) {
        case OperatorStep::Action::Insert:
            d->operatorInsert(step.disc);
            break;
        case OperatorStep::Action::EjectButton:
            d->pressEjectButton();
            break;
        case OperatorStep::Action::PowerOff:
            d->setPower(false);
            break;
        case OperatorStep::Action::PowerOn:
            d->setPower(true);
            break;
        case OperatorStep::Action::Remove:
            d->takeDisc();
            break;
        case OperatorStep::Action::CloseTray:
            d->closeTray();
            break;
        case OperatorStep::Action::ChangeDrive:
            changeDrive();
            break;
        }
    }));
}

// True means the key was used up here; on false it is left for the program.
bool SimBench::handleHotKey(uint16_t key) {
    if (fixture_ && key == KeyFixtureStart) {
        fixture_->pressStartButton();
        return true;
    }
    if (fixture_ && key == KeyFixtureEject) {
        fixture_->pressEjectButton();
        return true;
    }
    if (lot_ && key == KeyChangeDrive) {
        changeDrive();
        return true;
    }
    // Disc and eject keys go to the fixture's drive, or to ID 6 when none is named. If that is not
    // a KRZ47R, the lowest ID that has one is used.
    const uint8_t id = config_.fixtureDrive >= 0 ? static_cast<uint8_t>(config_.fixtureDrive) : 6;
    Krz47r* d = drive(id);
    if (!d) {
        for (uint8_t i = 0; i < 8 && !d; ++i)
            d = drive(i);
    }
    if (!d) return false;
    switch (key) {
    case KeyReferenceDisc:
        d->operatorInsert(config_.referenceDisc);
        return true;
    case KeyBlankCdr:
        d->operatorInsert(DiscKind::BlankCdr);
        return true;
    case KeyRecordedCdr:
        d->operatorInsert(DiscKind::RecordedCdr);
        return true;
    case KeyEjectButton:
        d->pressEjectButton();
        return true;
    default:
        return false;
    }
}

} // namespace sim
