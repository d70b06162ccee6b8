#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

// Run in a child process: dropping is for good.
TEST(Ports, DropPrivilegesGoesBackToTheSudoUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("SUDO_UID", "65534", 1);
        setenv("SUDO_GID", "65534", 1);
        dropPrivileges();
        _exit(getuid() == 65534 && geteuid() == 65534 && getegid() == 65534 ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace platform
