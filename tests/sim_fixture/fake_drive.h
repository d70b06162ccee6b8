#pragma once
// A drive as the fixture sees it from outside: power, a tray that takes a second to travel, the
// disc on it. Stands in for the drive model so the mechanics can be checked on their own.
#include "platform/clock/clock.h"
#include "sim/drive_link.h"

namespace fixture_test {

class FakeDrive final : public sim::DriveLink {
  public:
    static constexpr int64_t TrayTravelUs = 1000000;

    explicit FakeDrive(platform::Clock& clock) : clock_(clock) {}
    ~FakeDrive() override {
        if (event_) clock_.cancel(event_);
    }

    void setPower(bool on) override {
        powered_ = on;
        ++powerSwitches;
    }
    bool powered() const override { return powered_; }
    bool trayOpen() const override { return open_; }
    sim::DiscKind disc() const override { return disc_; }
    bool placeDisc(sim::DiscKind kind) override {
        if (!open_ || moving_ || disc_ != sim::DiscKind::None) return false;
        disc_ = kind;
        return true;
    }
    sim::DiscKind takeDisc() override {
        if (!open_ || moving_) return sim::DiscKind::None;
        const sim::DiscKind d = disc_;
        disc_ = sim::DiscKind::None;
        return d;
    }
    void closeTray() override {
        if (open_ && !moving_) move(false);
    }
    void pressEjectButton() override {
        if (powered_ && !moving_) move(!open_);
    }
    // START STOP UNIT with the eject bit.
    void ejectByCommand() {
        if (powered_ && !open_ && !moving_) move(true);
    }
    // Sets the tray and disc at once (a drive put into the fixture like that).
    void setTray(bool open, sim::DiscKind disc) {
        open_ = open;
        disc_ = disc;
    }

    int powerSwitches = 0;

  private:
    void move(bool toOpen) {
        moving_ = true;
        open_ = !toOpen; // the tray counts as where it was until it arrives
        event_ = clock_.scheduleAfter(TrayTravelUs, [this, toOpen] {
            event_ = 0;
            moving_ = false;
            open_ = toOpen;
        });
    }

    platform::Clock& clock_;
    bool powered_ = true;
    bool open_ = false;
    bool moving_ = false;
    sim::DiscKind disc_ = sim::DiscKind::None;
    platform::Clock::EventId event_ = 0;
};

} // namespace fixture_test
