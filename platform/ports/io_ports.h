#pragma once
// The fixture card's I/O ports (0x300-0x303). The only seam between the fixture code and the
// hardware: the card through Linux port access, no card at all, or the simulated fixture.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class IoPorts {
  public:
    virtual ~IoPorts() = default;
    virtual uint8_t inb(uint16_t port) = 0;
    virtual void outb(uint16_t port, uint8_t value) = 0;
};

// No card: every input reads 0xFF, outputs go nowhere.
std::unique_ptr<IoPorts> makeNoCardPorts();
// The real card through ioperm() on 0x300-0x303. Gives nullptr with a reason when port access is
// refused; the caller then falls back to no card. Access is asked for at the first call only.
std::unique_ptr<IoPorts> makeCardPorts(std::string& whyNot);

} // namespace platform
