// The fixture card through Linux port access. Only the card's four ports are opened; any other
// port reads as no card and writes go nowhere, so a wrong port number cannot touch other hardware.
// Port access is asked for once, at start-up while the program still has the right to it; later
// calls give the same answer (the kernel keeps the access for the process and its threads).
#include <cerrno>
#include <cstring>

#include "platform/ports/io_ports.h"
#include "platform/ports/privileges.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KRZ_HAVE_PORT_IO 1
#endif

namespace platform {

namespace {

constexpr uint16_t kCardBase = 0x300;
constexpr uint16_t kCardPorts = 4;

bool onCard(uint16_t port) {
    return port >= kCardBase && port < kCardBase + kCardPorts;
}

#ifdef KRZ_HAVE_PORT_IO
class CardPorts final : public IoPorts {
  public:
    uint8_t inb(uint16_t port) override { return onCard(port) ? ::inb(port) : 0xFF; }
    void outb(uint16_t port, uint8_t value) override {
        if (onCard(port)) ::outb(value, port);
    }
};
#endif

} // namespace

std::unique_ptr<IoPorts> makeCardPorts(std::string& whyNot) {
#ifdef KRZ_HAVE_PORT_IO
    static const std::string refused = [] {
        RawIoScope rawIo; // a file-capability install has the right only in its permitted set
        if (ioperm(kCardBase, kCardPorts, 1) == 0) return std::string();
        const int err = errno;
        std::string why = "no access to the I/O ports 0x300-0x303 of the fixture card: ";
        why += std::strerror(err);
        if (err == EPERM) why += " (the program needs the CAP_SYS_RAWIO capability)";
        return why;
    }();
    if (!refused.empty()) {
        whyNot = refused;
        return nullptr;
    }
    return std::make_unique<CardPorts>();
#else
    whyNot = "no I/O port access on this processor";
    return nullptr;
#endif
}

} // namespace platform
