#pragma once
// What the bench's mechanics (the fixture, the bench hot keys, a scripted operator) can do to a
// drive from outside the SCSI bus: its power, its tray and the disc on it, its eject button.
#include <cstdint>

namespace sim {

enum class DiscKind : uint8_t {
    None,
    PressedReference, // KPTD-77, one data track
    PressedAudio,     // VMKT-33, 23 tracks
    BlankCdr,
    RecordedCdr, // the recorded reference CD-R
};

class DriveLink {
  public:
    virtual ~DriveLink() = default;
    virtual void setPower(bool on) = 0;
    virtual bool powered() const = 0;
    // The tray is out (after an eject by command or by the eject button).
    virtual bool trayOpen() const = 0;
    // The disc on the tray or inside the drive, None when there is none.
    virtual DiscKind disc() const = 0;
    // Puts a disc onto the open tray; false when the tray is closed or already holds a disc.
    virtual bool placeDisc(DiscKind kind) = 0;
    // Takes the disc off the open tray; gives what was there (None when nothing, or tray closed).
    virtual DiscKind takeDisc() = 0;
    // Pushes the tray in: the drive loads what lies on it (spin-up, TOC, unit attention).
    virtual void closeTray() = 0;
    // The drive's own eject button: opens a closed tray, closes an open one.
    virtual void pressEjectButton() = 0;
    // The fixture has let go of the drive: power off and unclamped, its turn at the station is over.
    virtual void released() {}
};

} // namespace sim
