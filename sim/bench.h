#pragma once
// The simulated bench: a SCSI bus with the KRZ47R drive and other targets, the discs, the
// operator, the fixture's mechanics behind the card's ports, and faults, from a bench file (TOML)
// or the built-in service bench (KRZ47R at ID 6, a disk at ID 0, a CD-ROM drive at ID 3, no
// fixture). Reached by the programs only through ScsiBus and IoPorts.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/bus/scsi_bus.h"
#include "platform/clock/clock.h"
#include "platform/ports/io_ports.h"

namespace sim {

class Bench {
  public:
    virtual ~Bench() = default;
    // The built-in service bench.
    static std::unique_ptr<Bench> makeDefault(platform::Clock& clock);
    // A bench file; nullptr with a message naming the line when it is bad.
    static std::unique_ptr<Bench> load(const std::string& file, platform::Clock& clock, std::string& error);
    // The virtual clock's start time, when the bench file sets one (read before the clock is made).
    static bool peekStartTime(const std::string& file, platform::LocalDateTime& start);

    virtual platform::ScsiBus& bus() = 0;
    // The fixture's card, or nullptr when the bench has no fixture.
    virtual platform::IoPorts* fixturePorts() = 0;
    // Bench hot keys (F9-F12); true when the key was taken.
    virtual bool handleHotKey(uint16_t biosKey) = 0;
    // Writes the state file, if the bench keeps one.
    virtual void save() = 0;
};

} // namespace sim
