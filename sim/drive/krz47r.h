#pragma once
// The KRZ47R CD-R drive: identity, power-on and disc sense sequences, the commands the line's
// programs send, the mode pages, the timing model (sim/drive/timing_model.h), the firmware download
// into its flash ROM, and the faults a bench file can give it. Its power, tray, disc and eject
// button are reached from outside the bus through DriveLink.
//
// Boot-block state (power lost while the flash was reprogrammed): the drive answers INQUIRY (revision
// "BOOT", date "BOOT BLOCK "), REQUEST SENSE, TEST UNIT READY and every other command with NOT READY,
// ASC 80h (vendor: firmware missing), except WRITE BUFFER and the memory read D7h, until a firmware
// download has been committed.
//
// Memory seen through D7h: RAM 000000h-007FFFh (reads 00h), flash ROM 00800000h-0087FFFFh (the image
// data as downloaded; FFh beyond a 256 KiB image), EEPROM 00A00000h-00A001FFh (256 16-bit words, high
// byte first); FFh elsewhere. The 128-byte reply holds the address in bytes 0-3 and memory from that
// address on from byte 11.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock/clock.h"
#include "sim/core/rng.h"
#include "sim/core/sim_target.h"
#include "sim/disc/disc.h"
#include "sim/drive/timing_model.h"
#include "sim/drive_link.h"

namespace sim {

struct Krz47rFaults {
    bool neverReady = false;               // a loaded disc never becomes ready
    bool noMediumChangedAtPowerOn = false; // power-on gives UNIT ATTENTION 29h only
    bool imageRefused = false;             // every firmware commit is refused
    bool powerLossWhileReprogramming = false;
    bool selfTestFails = false;
    bool noAnswer = false;     // the drive never answers selection (dead electronics, loose cable)
    int writeErrorAt = 0;      // the n-th WRITE(10) of the unit fails with a write error (0: none)
    bool verifyError = false;  // every read of written blocks gives one byte wrong
    bool badSubcode = false;   // the subcode reader damages the R-W packs it reads
    SlowFaults slow;
};

// The drive's audio output as an operator would hear it: the passage the last PLAY AUDIO started
// (block addresses, end exclusive) and the output ports' channel and volume bytes of page 0Eh
// (port 0 channel, volume, port 1 channel, volume, ports 2 and 3 likewise).
struct AudioOutput {
    int64_t startLba = -1;
    int64_t endLba = -1;
    std::array<uint8_t, 8> ports{};
    int passagesPlayed = 0;
};

struct Krz47rSettings {
    uint8_t deviceType = 0x05;
    std::string vendor = "TAVO    ";
    std::string product = "CD-R KRZ47R     ";
    std::string revision = "1.08";
    std::string date = "1997/04/21 ";
    std::string mechacon = "MC 2.10";
    bool powered = true;
    DiscKind disc = DiscKind::None; // in the drive at start (tray closed, loaded)
    bool trayOpen = false;
    std::string serial = "Z47R0001"; // unit serial number (INQUIRY page 80h)
    UnitTiming timing;
    Krz47rFaults faults;
    std::map<DiscKind, DiscProfile> discProfiles;
};

// What a state file keeps of a drive between runs.
struct Krz47rPersistent {
    std::string revision;
    std::string date;
    bool bootBlockOnly = false;
    std::vector<uint8_t> flash;   // 512 KiB
    std::vector<uint16_t> eeprom; // 256 words
};

class Krz47r : public SimTarget, public DriveLink {
  public:
    static constexpr uint32_t FlashBase = 0x00800000;
    static constexpr uint32_t FlashSize = 0x80000;
    static constexpr uint32_t EepromBase = 0x00A00000;
    static constexpr uint32_t EepromWords = 256;
    static constexpr uint32_t RamSize = 0x8000;

    Krz47r(platform::Clock& clock, Rng& rng, const Krz47rSettings& settings);
    ~Krz47r() override;
    // Another unit of the model takes this one's place on the bus (the next drive of a lot): all
    // state starts afresh from these settings; a command in flight ends as after a power loss.
    void replaceUnit(const Krz47rSettings& settings);
    const Krz47rSettings& settings() const { return settings_; }

    // SimTarget
    bool answersSelection() override;
    void busReset() override;
    uint64_t powerEpoch() const override { return epoch_; }

    // DriveLink
    void setPower(bool on) override;
    bool powered() const override { return powered_; }
    bool trayOpen() const override;
    DiscKind disc() const override { return disc_ ? disc_->kind() : DiscKind::None; }
    bool placeDisc(DiscKind kind) override;
    DiscKind takeDisc() override;
    void closeTray() override;
    void pressEjectButton() override;
    void released() override;

    // Runs when the fixture has let go of the unit after its turn (power off, unclamped).
    void setOnReleased(std::function<void()> f) { onReleased_ = std::move(f); }
    // Runs when the unit's power comes on.
    void setOnPoweredOn(std::function<void()> f) { onPoweredOn_ = std::move(f); }

    // The operator's hand without a fixture: whatever is in the drive comes out, this disc goes in
    // and the tray closes (loading follows).
    void operatorInsert(DiscKind kind);

    // State for tests and the state file.
    const Disc* currentDisc() const { return disc_.get(); }
    std::string revision() const { return revision_; }
    std::string firmwareDate() const { return date_; }
    bool bootBlockOnly() const {
        const_cast<Krz47r*>(this)->sync();
        return bootBlockOnly_;
    }
    bool reprogramming() const;
    int speedFactor() const { return selectedSpeed_; }
    bool motorOn() const { return motorOn_; }
    Krz47rPersistent persistent() const;
    void restore(const Krz47rPersistent& p);
    uint8_t memoryByte(uint32_t address) const;
    AudioOutput audioOutput() const {
        AudioOutput out = audio_;
        out.ports = audioPorts_;
        return out;
    }

  protected:
    const Row* findRow(uint8_t opcode) const override;
    void advance(int64_t nowUs) override;
    Sense notReadySense() const override;
    // Sense bytes 18-25: the failed opcode, the mechanism state (bit 0 motor on, 1 tray out, 2 disc
    // in, 3 loading, 4 boot block only), the speed factor, 0, and the head's block address.
    void vendorSense(uint8_t opcode, uint8_t* out) const override;

  private:
    enum class Tray : uint8_t { Closed, Opening, Open, Closing };
    int64_t now() const { return clock_.nowUs(); }
    void sync() { advance(now()); }
    bool loaded() const { return disc_ && tray_ == Tray::Closed && !loading_; }
    void startLoading(int64_t fromUs);
    int64_t ejectNow(int64_t nowUs);
    void powerOnSequence(int64_t nowUs);
    // Time to bring the head to lba and read blocks there (spin-up, speed change, seek, latency,
    // transfer); moves the head.
    int64_t accessUs(Command& cmd, uint32_t lba, uint32_t blocks, bool forceAccess, int speed);
    std::vector<uint8_t> factoryFlash();
    void fitUnit(const Krz47rSettings& settings);
    bool writeSetUp() const { return writeParameters_ && writeEnable_ == 1 && packetSize_ != 0; }

    // Commands (krz47r.cpp, krz47r_media.cpp, krz47r_modes.cpp, krz47r_firmware.cpp).
    void inquiry(Command& cmd);
    void testUnitReady(Command& cmd);
    void startStop(Command& cmd);
    void preventAllow(Command& cmd);
    void sendDiagnostic(Command& cmd);
    void rezero(Command& cmd);
    void seek10(Command& cmd);
    void read6(Command& cmd);
    void read10(Command& cmd);
    void readBlocks(Command& cmd, uint32_t lba, uint32_t count, bool fua);
    void readCapacity(Command& cmd);
    void readToc(Command& cmd);
    void readCdda(Command& cmd);
    void playAudioMsf(Command& cmd);
    void write10(Command& cmd);
    void recoverTrack(Command& cmd);
    void modeSense(Command& cmd);
    void modeSelect(Command& cmd);
    uint32_t buildPage(uint8_t page, int pc, uint8_t* out) const;
    void writeBuffer(Command& cmd);
    void commitImage(Command& cmd, uint8_t bufferId);
    void eepromWrite(Command& cmd);
    void memoryRead(Command& cmd);

    platform::Clock& clock_;
    Rng& rng_;
    Krz47rSettings settings_;
    TimingModel timing_;

    // Power and firmware.
    bool powered_ = false;
    uint64_t epoch_ = 0;
    int64_t answersFromUs_ = 0;
    std::string revision_;
    std::string date_;
    bool bootBlockOnly_ = false;
    bool reprogramming_ = false;
    int64_t reprogramStartUs_ = 0;
    int64_t reprogramEndUs_ = 0;
    bool reprogramFails_ = false;
    uint8_t reprogramBuffer_ = 0;
    std::vector<uint8_t> flash_;
    // The last factory contents made: the units of a lot mostly share revision and date.
    std::string factoryKey_;
    std::vector<uint8_t> factoryFlash_;
    std::vector<uint16_t> eeprom_;
    // The download buffer and where it was written: held only while a download is under way.
    std::vector<uint8_t> download_;
    std::vector<bool> downloaded_;

    // Tray and disc.
    Tray tray_ = Tray::Closed;
    int64_t trayDoneUs_ = 0;
    std::unique_ptr<Disc> disc_;
    bool loading_ = false;
    int64_t loadReadyUs_ = 0;
    bool preventRemoval_ = false;

    // Mechanism.
    bool motorOn_ = false;
    int64_t motorReadyUs_ = 0;
    int spinSpeed_ = 4;
    int selectedSpeed_ = 4;
    uint8_t speedCode_ = 0xFF;
    uint32_t head_ = 0;
    uint32_t cacheStart_ = 0;
    uint32_t cacheEnd_ = 0;

    // Mode pages.
    std::array<uint8_t, 8> audioPorts_{1, 0xFF, 2, 0xFF, 0, 0, 0, 0};
    AudioOutput audio_;
    std::array<uint8_t, 30> page22_{};
    uint8_t writeEnable_ = 0;
    uint32_t packetSize_ = 0;
    bool writeParameters_ = false; // page 22h written with packet writing (C0h) since the disc came
    int writes_ = 0;               // WRITE(10) commands of this unit (for the write error fault)
    std::function<void()> onReleased_;
    std::function<void()> onPoweredOn_;
};

} // namespace sim
