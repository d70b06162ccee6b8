/*
 * Checks that without a card ports 300h to 303h read FFh even after a write, and that asking for a
 * card gives either ports or a reason naming that range.
 */
#include <gtest/gtest.h>

#include "platform/ports/io_ports.h"

namespace platform {
namespace {

TEST(Ports, NoCardReadsAllOnes) {
    auto ports = makeNoCardPorts();
    ports->outb(0x300, 0x12);
    for (uint16_t port = 0x300; port <= 0x303; ++port)
        EXPECT_EQ(ports->inb(port), 0xFF);
}

TEST(Ports, CardGivesPortsOrAReason) {
    std::string why;
    auto ports = makeCardPorts(why);
    if (ports) {
        EXPECT_TRUE(why.empty());
        EXPECT_EQ(ports->inb(0x60), 0xFF); // not a card port: never read
    } else {
        EXPECT_NE(why.find("0x300-0x303"), std::string::npos) << why;
    }
}

} // namespace
} // namespace platform
