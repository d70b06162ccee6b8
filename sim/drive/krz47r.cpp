#include "sim/drive/krz47r.h"

#include <algorithm>
#include <cstring>

#include "sim/core/bytes.h"
#include "sim/core/identity.h"
#include "sim/drive/firmware_image.h"

namespace sim {

using platform::DataDirection;

Krz47r::Krz47r(platform::Clock& clock, Rng& rng, const Krz47rSettings& settings)
    : clock_(clock), rng_(rng), settings_(settings), timing_(rng) {
    fitUnit(settings);
}

void Krz47r::replaceUnit(const Krz47rSettings& settings) {
    fitUnit(settings);
}

// Sets up the first unit and each replacement alike, so a new state member needs its reset here as
// well as an initial value in the class.
void Krz47r::fitUnit(const Krz47rSettings& settings) {
    settings_ = settings;
    timing_.setSlow(settings.faults.slow);
    timing_.setUnit(settings.timing);
    revision_ = paddedText(settings.revision, 4);
    date_ = paddedText(settings.date, 11);
    // factoryFlash() builds its image from revision_ and date_, so both must be set before this.
    flash_ = factoryFlash();
    eeprom_.assign(EepromWords, 0xFFFF);
    download_ = {};
    downloaded_ = {};
    bootBlockOnly_ = reprogramming_ = reprogramFails_ = false;
    reprogramStartUs_ = reprogramEndUs_ = 0;
    reprogramBuffer_ = 0;
    page22_ = {};
    page22_[0] = 0x40;
    page22_[3] = 0x08;
    audioPorts_ = {1, 0xFF, 2, 0xFF, 0, 0, 0, 0};
    audio_ = AudioOutput{};
    writeEnable_ = 0;
    packetSize_ = 0;
    writeParameters_ = false;
    writes_ = 0;
    loading_ = false;
    preventRemoval_ = false;
    motorOn_ = false;
    motorReadyUs_ = 0;
    spinSpeed_ = selectedSpeed_ = 4;
    speedCode_ = 0xFF;
    head_ = cacheStart_ = cacheEnd_ = 0;
    disc_.reset();
    if (settings.disc != DiscKind::None) {
        auto it = settings.discProfiles.find(settings.disc);
        disc_ = std::make_unique<Disc>(settings.disc,
                                       it != settings.discProfiles.end() ? it->second : DiscProfile{});
    }
    tray_ = settings.trayOpen ? Tray::Open : Tray::Closed;
    // A new unit: whatever the old one was doing ends as after a power loss.
    powered_ = false;
    ++epoch_;
    clearUnitAttentions();
    if (settings.powered) {
        // A bench that starts with the drive powered starts with it up and settled: a program
        // started now sees the power-on conditions but does not wait for the boot.
        powered_ = true;
        const int64_t t = now();
        answersFromUs_ = t;
        raiseUnitAttention(sense::PowerOnReset);
        if (!settings.faults.noMediumChangedAtPowerOn) raiseUnitAttention(sense::MediumMayHaveChanged);
        // The disc counts as loaded at once: loading_ stays false and motorReadyUs_ is 0, so the
        // first access has no spin-up to wait for. With the neverReady fault it goes through
        // startLoading() instead and stays there, because advance() does not finish such a load.
        if (disc_ && tray_ == Tray::Closed && !settings.faults.neverReady) {
            motorOn_ = true;
            spinSpeed_ = selectedSpeed_;
        } else if (disc_ && tray_ == Tray::Closed) {
            startLoading(t);
        }
    }
}

void Krz47r::released() {
    if (onReleased_) onReleased_();
}

Krz47r::~Krz47r() = default;

std::vector<uint8_t> Krz47r::factoryFlash() {
    const std::string key = revision_ + "|" + date_;
    if (factoryFlash_.empty() || key != factoryKey_) {
        std::vector<uint8_t> flash(FlashSize, 0xFF);
        const std::vector<uint8_t> image = firmware::makeImage(firmware::SmallData, revision_, date_);
        std::copy(image.begin() + firmware::HeaderSize, image.end(), flash.begin());
        factoryFlash_ = std::move(flash);
        factoryKey_ = key;
    }
    return factoryFlash_;
}

// ---- power, tray, disc ------------------------------------------------------------------------

void Krz47r::powerOnSequence(int64_t t) {
    // t is the moment the power came on, which may lie before the present time when advance()
    // catches up with a past event. All due times here are therefore counted from t and not from
    // the clock.
    powered_ = true;
    ++epoch_;
    answersFromUs_ = t + TimingModel::PowerOnUs;
    clearUnitAttentions();
    raiseUnitAttention(sense::PowerOnReset);
    if (!settings_.faults.noMediumChangedAtPowerOn) raiseUnitAttention(sense::MediumMayHaveChanged);
    motorOn_ = false;
    selectedSpeed_ = spinSpeed_ = 4;
    speedCode_ = 0xFF;
    preventRemoval_ = false;
    packetSize_ = 0;
    writeEnable_ = 0;
    writeParameters_ = false;
    std::fill(downloaded_.begin(), downloaded_.end(), false);
    loading_ = false;
    // Loading is counted from the end of the boot, not from t. The speed was set back to 4 above
    // because startLoading() takes the spin-up time from it.
    if (disc_ && tray_ == Tray::Closed) startLoading(answersFromUs_);
}

void Krz47r::setPower(bool on) {
    // Without this, a flash write whose end had already passed would be treated below as cut off
    // by the power loss.
    sync();
    if (on == powered_) return;
    if (on) {
        powerOnSequence(now());
        if (onPoweredOn_) onPoweredOn_();
        return;
    }
    if (reprogramming_) {
        // The flash was half written: only the boot block is left.
        reprogramming_ = false;
        bootBlockOnly_ = true;
        std::fill(flash_.begin() + firmware::BootBlockData, flash_.end(), 0xFF);
    }
    powered_ = false;
    ++epoch_;
    motorOn_ = false;
    loading_ = false;
    // advance() moves no tray without power, so a tray caught on its way is put at its end
    // position here. A closed one can then load at the next power-on.
    if (tray_ == Tray::Opening) tray_ = Tray::Open;
    if (tray_ == Tray::Closing) tray_ = Tray::Closed;
    clearUnitAttentions();
}

bool Krz47r::trayOpen() const {
    // The tray reaches Open only when advance() runs, so even this const query has to bring the
    // state up to date. A tray still opening gives false.
    const_cast<Krz47r*>(this)->sync();
    return tray_ == Tray::Open;
}

// Needs a fully open, empty tray and a real kind; otherwise nothing changes and the result is
// false. The disc is built new from its profile, so blocks written to a disc that takeDisc()
// removed do not come back with it.
bool Krz47r::placeDisc(DiscKind kind) {
    sync();
    if (tray_ != Tray::Open || disc_ || kind == DiscKind::None) return false;
    auto it = settings_.discProfiles.find(kind);
    disc_ = std::make_unique<Disc>(kind, it != settings_.discProfiles.end() ? it->second : DiscProfile{});
    return true;
}

DiscKind Krz47r::takeDisc() {
    sync();
    if (tray_ != Tray::Open || !disc_) return DiscKind::None;
    const DiscKind k = disc_->kind();
    disc_.reset();
    return k;
}

void Krz47r::closeTray() {
    sync();
    if (!powered_) {
        // Pushed in by hand without power: the disc is inside and loads at power-on.
        if (tray_ == Tray::Open) tray_ = Tray::Closed;
        return;
    }
    if (tray_ != Tray::Open) return;
    tray_ = Tray::Closing;
    trayDoneUs_ = now() + timing_.trayCloseUs();
    clock_.noteChangeAt(trayDoneUs_); // the tray's end is worked out when asked, not scheduled
}

void Krz47r::pressEjectButton() {
    sync();
    if (!powered_ || bootBlockOnly_) return;
    if (tray_ == Tray::Open) return closeTray();
    // Prevented removal blocks only the opening; an open tray can still be closed with the button
    // above.
    if (tray_ == Tray::Closed && !preventRemoval_) ejectNow(now());
}

void Krz47r::operatorInsert(DiscKind kind) {
    sync();
    // The tray is put to Open without any movement time, since placeDisc() accepts a disc only
    // there, and prevented removal is not consulted. With DiscKind::None placeDisc() refuses and
    // the tray closes empty.
    motorOn_ = false;
    loading_ = false;
    tray_ = Tray::Open;
    disc_.reset();
    placeDisc(kind);
    closeTray();
}

int64_t Krz47r::ejectNow(int64_t t) {
    int64_t d = 0;
    if (motorOn_) d += timing_.spinDownUs(spinSpeed_);
    motorOn_ = false;
    loading_ = false;
    d += timing_.trayOpenUs() + timing_.ejectExtraUs();
    tray_ = Tray::Opening;
    trayDoneUs_ = t + d;
    clock_.noteChangeAt(trayDoneUs_);
    return d;
}

void Krz47r::startLoading(int64_t fromUs) {
    loading_ = true;
    // A new disc needs its own write set-up.
    writeParameters_ = false;
    writeEnable_ = 0;
    packetSize_ = 0;
    // Keeps a speed of 0 from reaching the spin-up time.
    selectedSpeed_ = std::max(selectedSpeed_, 1);
    loadReadyUs_ = fromUs + timing_.spinUpUs(selectedSpeed_) + TimingModel::TocReadUs;
    head_ = 0;
    // An empty range makes the first read of the new disc go to the medium instead of matching
    // blocks cached from the last one.
    cacheStart_ = cacheEnd_ = 0;
}

// Each step uses its own due time instead of t, so a late call gives the same times as a punctual
// one. The order matters: a tray that has closed starts the load, and the load check further down
// can finish it in the same call if enough time has passed.
void Krz47r::advance(int64_t t) {
    // The failure falls halfway: a write from 10 s to 30 s breaks off at 20 s. It must be tested
    // before the normal end, or a call after 30 s would complete the write that was meant to fail.
    if (reprogramming_ && reprogramFails_ && t >= (reprogramStartUs_ + reprogramEndUs_) / 2) {
        // The power dipped in the middle of the flash write.
        reprogramming_ = false;
        bootBlockOnly_ = true;
        std::fill(flash_.begin() + firmware::BootBlockData, flash_.end(), 0xFF);
        powerOnSequence((reprogramStartUs_ + reprogramEndUs_) / 2);
    }
    if (reprogramming_ && t >= reprogramEndUs_) {
        reprogramming_ = false;
        // Buffer 1 replaces the whole flash along with the revision and date, and ends the
        // boot-block state. The flash is filled with FFh first, so a 256 KiB image leaves no
        // remains of a larger one above it. Any other buffer replaces just the boot block and
        // leaves the revision, the date and that state as they are.
        if (reprogramBuffer_ == 1) {
            firmware::ImageInfo info;
            std::string why;
            firmware::parseHeader(download_.data(), info, why);
            std::fill(flash_.begin(), flash_.end(), 0xFF);
            std::copy_n(download_.begin() + firmware::HeaderSize, info.dataSize, flash_.begin());
            revision_ = info.revision;
            date_ = info.date;
            bootBlockOnly_ = false;
        } else {
            std::copy_n(download_.begin() + firmware::HeaderSize, firmware::BootBlockData, flash_.begin());
        }
        // The new firmware starts as after a power-on.
        const bool wasLoaded = loaded();
        powerOnSequence(reprogramEndUs_);
        // Takes back the boot delay that powerOnSequence() added: the drive answers as soon as the
        // write ends.
        answersFromUs_ = reprogramEndUs_;
        // A disc that was loaded stays so and needs no second load, but its motor is off, so the
        // next access pays for the spin-up.
        if (wasLoaded) {
            loading_ = false;
            motorOn_ = false;
        }
    }
    if (!powered_) return;
    if ((tray_ == Tray::Opening || tray_ == Tray::Closing) && t >= trayDoneUs_) {
        if (tray_ == Tray::Opening) {
            tray_ = Tray::Open;
        } else {
            tray_ = Tray::Closed;
            if (disc_) startLoading(trayDoneUs_);
        }
    }
    if (loading_ && !settings_.faults.neverReady && t >= loadReadyUs_) {
        loading_ = false;
        motorOn_ = true;
        // Loading included the spin-up, so the motor is ready from that moment and accessUs() adds
        // no wait for it.
        motorReadyUs_ = loadReadyUs_;
        spinSpeed_ = selectedSpeed_;
        raiseUnitAttention(sense::MediumMayHaveChanged);
    }
}

bool Krz47r::reprogramming() const {
    // The flag is cleared only when advance() runs; comparing with the clock ends the state on
    // time without a sync.
    return reprogramming_ && now() < reprogramEndUs_;
}

bool Krz47r::answersSelection() {
    sync();
    if (!powered_ || settings_.faults.noAnswer) return false;
    const int64_t t = now();
    if (t < answersFromUs_) return false;
    // Until the start time is reached the drive still answers, although a write is already
    // planned.
    if (reprogramming_ && t >= reprogramStartUs_) return false;
    return true;
}

void Krz47r::busReset() {
    sync();
    raiseUnitAttention(sense::PowerOnReset);
}

// The order ranks the reasons: missing firmware hides everything else, and a disc on its way in is
// becoming ready. An empty tray that is closing has no medium. A stopped motor is not a reason,
// since accessUs() spins it up when needed.
Sense Krz47r::notReadySense() const {
    if (bootBlockOnly_) return sense::FirmwareMissing;
    if (disc_ && (tray_ == Tray::Closing || loading_)) return sense::BecomingReady;
    if (!disc_ || tray_ != Tray::Closed) return sense::NoMedium;
    return sense::NoSense;
}

void Krz47r::vendorSense(uint8_t opcode, uint8_t* out) const {
    out[0] = opcode;
    // A moving tray counts as out. A loaded disc with the motor running gives 05h; one still
    // loading with the motor off gives 0Ch.
    out[1] = static_cast<uint8_t>((motorOn_ ? 0x01 : 0) | (tray_ != Tray::Closed ? 0x02 : 0) |
                                  (disc_ ? 0x04 : 0) | (loading_ ? 0x08 : 0) | (bootBlockOnly_ ? 0x10 : 0));
    out[2] = static_cast<uint8_t>(selectedSpeed_);
    out[3] = 0;
    putBe32(out + 4, head_);
}

// ---- dispatch ---------------------------------------------------------------------------------

const SimTarget::Row* Krz47r::findRow(uint8_t opcode) const {
    using D = DataDirection;
    using R = Ready;
    // The Medium mark matters to the handlers: seek10() uses disc_ without testing it, so its row
    // must not become Any. startStop() is marked Any, as it has to work without a disc, and makes
    // its own check before a plain start.
    static const std::array<Row, 21> table{{
        {0x00, D::None, R::Medium, handler(&Krz47r::testUnitReady)},
        {0x01, D::None, R::Medium, handler(&Krz47r::rezero)},
        {0x03, D::In, R::Any, handler(&Krz47r::requestSense)},
        {0x08, D::In, R::Medium, handler(&Krz47r::read6)},
        {0x12, D::In, R::Any, handler(&Krz47r::inquiry)},
        {0x15, D::Out, R::Any, handler(&Krz47r::modeSelect)},
        {0x1A, D::In, R::Any, handler(&Krz47r::modeSense)},
        {0x1B, D::None, R::Any, handler(&Krz47r::startStop)},
        {0x1D, D::None, R::Any, handler(&Krz47r::sendDiagnostic)},
        {0x1E, D::None, R::Any, handler(&Krz47r::preventAllow)},
        {0x25, D::In, R::Medium, handler(&Krz47r::readCapacity)},
        {0x28, D::In, R::Medium, handler(&Krz47r::read10)},
        {0x2A, D::Out, R::Medium, handler(&Krz47r::write10)},
        {0x2B, D::None, R::Medium, handler(&Krz47r::seek10)},
        {0x3B, D::Out, R::Any, handler(&Krz47r::writeBuffer)},
        {0x43, D::In, R::Medium, handler(&Krz47r::readToc)},
        {0x47, D::None, R::Medium, handler(&Krz47r::playAudioMsf)},
        {0xD6, D::Out, R::Any, handler(&Krz47r::eepromWrite)},
        {0xD7, D::In, R::Any, handler(&Krz47r::memoryRead)},
        {0xD8, D::In, R::Medium, handler(&Krz47r::readCdda)},
        {0xF6, D::None, R::Medium, handler(&Krz47r::recoverTrack)},
    }};
    const Row* row = lookUp(table, opcode);
    // An opcode that is not in the full table gives null in the boot-block state too; only known
    // ones are narrowed down here.
    if (row && bootBlockOnly_) {
        // The boot block knows only what it needs to take a new firmware.
        static const std::array<Row, 5> boot{{
            {0x00, D::None, R::Medium, handler(&Krz47r::testUnitReady)},
            {0x03, D::In, R::Any, handler(&Krz47r::requestSense)},
            {0x12, D::In, R::Any, handler(&Krz47r::inquiry)},
            {0x3B, D::Out, R::Any, handler(&Krz47r::writeBuffer)},
            {0xD7, D::In, R::Any, handler(&Krz47r::memoryRead)},
        }};
        const Row* b = lookUp(boot, opcode);
        if (b) return b;
        // Known commands that the boot block lacks are sent to testUnitReady(), which fails them
        // with the missing-firmware sense. No data phase is declared, whatever the command
        // normally has. The row is static because its address is returned.
        static const Row notReady{0x00, D::None, R::Medium, handler(&Krz47r::testUnitReady)};
        return &notReady;
    }
    return row;
}

// ---- identity and unit commands ------------------------------------------------------------

void Krz47r::inquiry(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    if (c[1] & 0x01) {
        // Vital product data: the list of pages and the unit serial number.
        uint8_t v[4 + 16] = {settings_.deviceType, c[2], 0, 0};
        if (c[2] == 0x00) {
            v[3] = 2;
            v[4] = 0x00;
            v[5] = 0x80;
        } else if (c[2] == 0x80) {
            const std::string serial = settings_.serial.substr(0, 16);
            v[3] = static_cast<uint8_t>(serial.size());
            std::memcpy(v + 4, serial.data(), serial.size());
        } else {
            return cmd.fail(sense::InvalidFieldInCdb);
        }
        // The reply is cut to the allocation length, but the length byte keeps the full size:
        // serial "Z47R0001" makes 12 bytes, and a request for 10 gets 10 with byte 3 still 8.
        const uint32_t n = std::min<uint32_t>(c[4], 4u + v[3]);
        std::memcpy(cmd.in(n), v, n);
        return;
    }
    if (c[2] != 0) return cmd.fail(sense::InvalidFieldInCdb);
    uint8_t d[96];
    std::memset(d, 0, sizeof d);
    const std::string rev = bootBlockOnly_ ? std::string("BOOT") : revision_;
    const std::string date = bootBlockOnly_ ? std::string("BOOT BLOCK ") : date_;
    standardInquiry({settings_.deviceType, true, settings_.vendor, settings_.product, rev}, sizeof d, d);
    // These fields go in after standardInquiry(), which is handed the whole buffer. paddedText()
    // gives exactly the copied length, so a short setting is not read past its end.
    std::memcpy(d + 36, paddedText(date, 11).data(), 11);
    d[47] = ' ';
    std::memcpy(d + 48, paddedText(settings_.mechacon, 7).data(), 7);
    const uint32_t n = std::min<uint32_t>(c[4], sizeof d);
    std::memcpy(cmd.in(n), d, n);
}

void Krz47r::testUnitReady(Command& cmd) {
    if (bootBlockOnly_) cmd.fail(sense::FirmwareMissing);
}

void Krz47r::startStop(Command& cmd) {
    const uint8_t* c = cmd.cdb();
    const bool immed = c[1] & 0x01;
    const bool start = c[4] & 0x01;
    const bool loEj = c[4] & 0x02;
    const int64_t t = cmd.nowUs();
    int64_t d = 0;
    if (loEj && !start) {
        if (preventRemoval_) return cmd.fail(sense::RemovalPrevented);
        if (tray_ == Tray::Closed) d = ejectNow(t);
    } else if (loEj && start) {
        if (tray_ == Tray::Open) {
            d = timing_.trayCloseUs();
            tray_ = Tray::Closing;
            trayDoneUs_ = t + d;
            clock_.noteChangeAt(trayDoneUs_);
        }
    } else if (start) {
        const Sense nr = notReadySense();
        if (nr.key != 0) return cmd.fail(nr);
        if (!motorOn_) {
            d = timing_.spinUpUs(selectedSpeed_);
            motorOn_ = true;
            spinSpeed_ = selectedSpeed_;
            motorReadyUs_ = t + d;
        }
    } else if (motorOn_) {
        d = timing_.spinDownUs(spinSpeed_);
        motorOn_ = false;
    }
    cmd.durationUs = immed ? TimingModel::CommandUs : TimingModel::CommandUs + d;
}

void Krz47r::preventAllow(Command& cmd) {
    preventRemoval_ = cmd.cdb()[4] & 0x01;
}

void Krz47r::sendDiagnostic(Command& cmd) {
    if (!(cmd.cdb()[1] & 0x04)) return; // only the self test does anything
    cmd.durationUs = TimingModel::SelfTestUs;
    if (settings_.faults.selfTestFails) cmd.fail(sense::DiagnosticFailure);
}

// ---- head movement ------------------------------------------------------------------------------

int64_t Krz47r::accessUs(Command& cmd, uint32_t lba, uint32_t blocks, bool forceAccess, int speed) {
    // Adds up motor wait, speed change, seek, latency and transfer, and updates the motor, head
    // and cache as it goes, so call it once per access. A motor that was off starts directly at
    // the selected speed and pays no speed change.
    const int64_t t = cmd.nowUs();
    int64_t d = 0;
    if (!motorOn_) {
        d += timing_.spinUpUs(selectedSpeed_);
        motorOn_ = true;
        spinSpeed_ = selectedSpeed_;
    } else if (t < motorReadyUs_) {
        d += motorReadyUs_ - t;
    }
    if (spinSpeed_ != selectedSpeed_) {
        d += TimingModel::SpeedChangeUs;
        spinSpeed_ = selectedSpeed_;
    }
    motorReadyUs_ = t + d;
    // The whole range must be cached. Reading 16 blocks at 1000 leaves the head at 1016 and caches
    // 1000 to 1047; 16 more at 1016 then cost nothing here, while 16 at 1040 would end past the
    // cache and need a seek.
    const bool cached = !forceAccess && lba >= cacheStart_ && lba + blocks <= cacheEnd_;
    if (!cached && blocks > 0) {
        if (lba != head_) d += timing_.seekUs(head_, lba, speed) + timing_.latencyUs(lba, speed);
        d += static_cast<int64_t>(blocks) * TimingModel::blockUs(speed);
        head_ = lba + blocks;
        cacheStart_ = lba;
        cacheEnd_ = lba + blocks + 32; // read-ahead
    }
    return d;
}

void Krz47r::rezero(Command& cmd) {
    // With 0 blocks accessUs() covers only the motor and leaves head_ alone, so the seek is
    // measured from the old position whichever of the two calls runs first.
    cmd.durationUs += accessUs(cmd, 0, 0, true, selectedSpeed_) + timing_.seekUs(head_, 0, selectedSpeed_);
    head_ = 0;
}

void Krz47r::seek10(Command& cmd) {
    const uint32_t lba = be32(cmd.cdb() + 2);
    if (lba >= disc_->readableEnd()) return cmd.failAt(sense::LbaOutOfRange, lba);
    cmd.durationUs +=
        accessUs(cmd, lba, 0, true, selectedSpeed_) + timing_.seekUs(head_, lba, selectedSpeed_);
    // The cached range is kept, so blocks read before the seek can still be served without moving
    // the head back.
    head_ = lba;
}

} // namespace sim
