#include "platform/ports/io_ports.h"

namespace platform {

namespace {

// An empty ISA slot: the data lines float high.
class NoCardPorts final : public IoPorts {
  public:
    uint8_t inb(uint16_t) override { return 0xFF; }
    void outb(uint16_t, uint8_t) override {}
};

} // namespace

std::unique_ptr<IoPorts> makeNoCardPorts() {
    return std::make_unique<NoCardPorts>();
}

} // namespace platform
