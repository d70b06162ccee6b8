/*
 * Checks sgHostStatus, which folds three results of one request, the ioctl's errno, the host code
 * and the driver code, into a single host adapter status. Each table row sets the three inputs and
 * the status expected for them, and one loop runs them all, so another mapping needs only another
 * row.
 */
#include "platform/bus/sg_bus.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace platform {
namespace {

TEST(SgStatus, OneTableFromDriverToHostAdapterStatus) {
    struct Case {
        int error;
        uint16_t host, driver;
        uint8_t expected;
    };
    // The row with host 0x01 and driver 0x08 fixes the precedence: 0x08 alone stays Ok, but beside
    // a host code the host code decides.
    const Case cases[] = {
        {0, 0x00, 0x00, host_status::Ok},
        {0, 0x00, 0x08, host_status::Ok},                   // DRIVER_SENSE: the status tells
        {0, 0x01, 0x08, host_status::SelectionTimeout},     // DID_NO_CONNECT: removed target (LSI)
        {0, 0x04, 0x00, host_status::SelectionTimeout},     // DID_BAD_TARGET: removed target (virtio)
        {0, 0x0F, 0x00, host_status::SelectionTimeout},     // DID_TRANSPORT_FAILFAST
        {0, 0x02, 0x00, host_status::UnexpectedBusFree},    // DID_BUS_BUSY
        {0, 0x08, 0x00, host_status::UnexpectedBusFree},    // DID_RESET
        {0, 0x0E, 0x00, host_status::UnexpectedBusFree},    // DID_TRANSPORT_DISRUPTED
        {0, 0x06, 0x00, host_status::PhaseSequenceFailure}, // DID_PARITY
        {0, 0x03, 0x00, host_status::TimedOut},             // DID_TIME_OUT
        {0, 0x00, 0x06, host_status::TimedOut},             // DRIVER_TIMEOUT
        {0, 0x05, 0x00, host_status::Failure},              // DID_ABORT
        {0, 0x07, 0x00, host_status::Failure},              // DID_ERROR
        {0, 0x13, 0x00, host_status::Failure},              // anything newer
        {0, 0x00, 0x04, host_status::Failure},              // DRIVER_ERROR
        {ENODEV, 0, 0, host_status::SelectionTimeout},
        {ENXIO, 0, 0, host_status::SelectionTimeout},
        {ETIMEDOUT, 0, 0, host_status::TimedOut},
        {EPERM, 0, 0, host_status::Failure},
        {EIO, 0, 0, host_status::Failure},
        {ENOMEM, 0x00, 0x00, host_status::Failure}, // the ioctl's own error comes first
    };
    // EXPECT_EQ lets the loop go on after a mismatch; the message prints the codes in decimal, so
    // host 0x13 shows as 19.
    for (const Case& c : cases)
        EXPECT_EQ(sgHostStatus(c.error, c.host, c.driver), c.expected)
            << "errno " << c.error << " host " << c.host << " driver " << c.driver;
}

} // namespace
} // namespace platform
