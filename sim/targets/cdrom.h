#pragma once
// A CD-ROM drive (device type 05h) holding the pressed reference disc KPTD-77: TEST UNIT READY,
// INQUIRY, READ CAPACITY, READ(10) and READ TOC; unit attention 29h after power-on.
#include <memory>
#include <string>

#include "sim/core/sim_target.h"
#include "sim/disc/disc.h"

namespace sim {

struct CdromSettings {
    std::string vendor = "NEXA    ";
    std::string product = "CD-ROM DRIVE:84 ";
    std::string revision = "1.0A";
    bool powered = true;
    bool disc = true;
};

class Cdrom : public SimTarget {
  public:
    explicit Cdrom(const CdromSettings& settings);
    bool answersSelection() override { return settings_.powered; }

  protected:
    const Row* findRow(uint8_t opcode) const override;
    Sense notReadySense() const override { return disc_ ? sense::NoSense : sense::NoMedium; }

  private:
    void nothing(Command&) {}
    void inquiry(Command& cmd);
    void readCapacity(Command& cmd);
    void read10(Command& cmd);
    void readToc(Command& cmd);
    CdromSettings settings_;
    std::unique_ptr<Disc> disc_;
};

} // namespace sim
