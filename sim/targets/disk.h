#pragma once
// A plain disk (device type 00h) with 512-byte blocks: READ CAPACITY, READ/WRITE(6) and (10). Blocks
// never written read as a pattern made from their address; written blocks are kept.
#include <array>
#include <string>
#include <unordered_map>

#include "sim/core/sim_target.h"

namespace sim {

struct DiskSettings {
    std::string vendor = "QUANTA  ";
    std::string product = "LPS540S         ";
    std::string revision = "5900";
    uint32_t blocks = 1056768; // 516 MiB
    bool powered = true;
};

class Disk : public SimTarget {
  public:
    static constexpr uint32_t BlockSize = 512;
    explicit Disk(const DiskSettings& settings);
    bool answersSelection() override { return settings_.powered; }
    void setPower(bool on) { settings_.powered = on; }
    static void patternBlock(uint32_t lba, uint8_t* out);

  protected:
    const Row* findRow(uint8_t opcode) const override;

  private:
    void inquiry(Command& cmd);
    void nothing(Command&) {}
    void readCapacity(Command& cmd);
    void read6(Command& cmd);
    void read10(Command& cmd);
    void write6(Command& cmd);
    void write10(Command& cmd);
    void read(Command& cmd, uint32_t lba, uint32_t count);
    void write(Command& cmd, uint32_t lba, uint32_t count);
    DiskSettings settings_;
    std::unordered_map<uint32_t, std::array<uint8_t, BlockSize>> written_;
};

} // namespace sim
