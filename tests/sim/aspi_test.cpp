// The drive model reached the way the programs reach it: request blocks posted to the ASPI-style
// manager, which hands them to the simulated bus.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/dos/dos.h"
#include "sim/drive/firmware_image.h"
#include "tests/sim/harness.h"

using namespace simtest;

namespace {

// Members are built in the order they are declared, and the constructor relies on it: the manager
// takes dos, the bench's bus and the clock, so all three must exist before it. The request block
// and the buffer are mapped in the constructor body, when every member is ready.
class Station {
  public:
    explicit Station(const sim::BenchConfig& config = sim::BenchConfig::serviceBench())
        : h(config), manager(dos, h.bench->bus(), *h.clock) {
        srbFar = dos.farMemory().map(srb, sizeof srb);
        bufferFar = dos.farMemory().map(buffer.data(), buffer.size());
    }
    // The body of a destructor runs before the members go, so dos can still take both mappings
    // back.
    ~Station() {
        dos.farMemory().unmap(srb);
        dos.farMemory().unmap(buffer.data());
    }
    // Execute SCSI I/O with flags 00h (direction by the command) or 18h (no data), sense length 26.
    uint8_t post(std::initializer_list<uint8_t> cdb, uint32_t length) {
        // Clearing the block also resets the status in byte 1, which the wait below reads, and
        // wipes the sense of the previous request.
        std::memset(srb, 0, sizeof srb);
        srb[0] = 0x02;
        srb[3] = length ? 0x00 : 0x18;
        srb[8] = 6;
        platform::putLe32(srb + 10, length);
        srb[14] = 26;
        platform::putLe32(srb + 15, bufferFar);
        // This length also decides where the sense lands: it follows the CDB, at byte 70 for a
        // 6-byte command and at 74 for a 10-byte one.
        srb[23] = static_cast<uint8_t>(cdb.size());
        std::copy(cdb.begin(), cdb.end(), srb + 64);
        manager.post(srbFar);
        // Status 0 means pending. Idling the clock lets the simulated bus get on with the request.
        while (srb[1] == 0)
            h.clock->Idle();
        return srb[1];
    }
    // Valid only after a post that ended in CHECK CONDITION; the next post clears it.
    uint8_t senseKey() const { return srb[64 + srb[23] + 2] & 0x0F; }
    uint8_t asc() const { return srb[64 + srb[23] + 12]; }

    platform::Dos dos;
    Harness h;
    platform::AspiManager manager;
    uint8_t srb[128] = {};
    // 32772 bytes hold the largest transfer here, a 4-byte header and 32768 bytes of firmware.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(32772);
    platform::FarPtr srbFar = 0, bufferFar = 0;
};

} // namespace

TEST(Aspi, PowerOnSenseAndInquiryThroughTheManager) {
    Station s;
    ASSERT_EQ(s.post({0x03, 0, 0, 0, 0xFF, 0}, 26), 0x01);
    EXPECT_EQ(s.buffer[2] & 0x0F, 6);
    EXPECT_EQ(s.buffer[12], 0x29);
    // Each REQUEST SENSE takes one pending condition: first the power-on (29h), then the medium
    // change (28h). What stays is not ready without a disc (3Ah).
    s.post({0x03, 0, 0, 0, 0xFF, 0}, 26);
    EXPECT_EQ(s.buffer[12], 0x28);
    s.post({0x03, 0, 0, 0, 0xFF, 0}, 26);
    EXPECT_EQ(s.buffer[2], 0x02);
    EXPECT_EQ(s.buffer[12], 0x3A);
    ASSERT_EQ(s.post({0x12, 0, 0, 0, 0xFF, 0}, 255), 0x01);
    EXPECT_EQ(std::string(s.buffer.begin() + 8, s.buffer.begin() + 36), "TAVO    CD-R KRZ47R     1.08");
    // A CHECK CONDITION brings its sense behind the CDB.
    EXPECT_EQ(s.post({0x00, 0, 0, 0, 0, 0}, 0), 0x04);
    // Byte 25 is the target's status, CHECK CONDITION; byte 24 is the host adapter's.
    EXPECT_EQ(s.srb[25], 0x02);
    EXPECT_EQ(s.senseKey(), 2);
    EXPECT_EQ(s.asc(), 0x3A);
}

TEST(Aspi, FirmwareDownloadOfTheUpdaterThroughTheManager) {
    Station s;
    const auto image = sim::firmware::makeImage(sim::firmware::SmallData, "2.01", "1997/06/30");
    // Two sense requests use up both unit attentions, so that they do not answer the first WRITE
    // BUFFER.
    s.post({0x03, 0, 0, 0, 0xFF, 0}, 26);
    s.post({0x03, 0, 0, 0, 0xFF, 0}, 26);
    s.buffer[0] = 'y';
    std::copy_n(image.begin(), 26, s.buffer.begin() + 4);
    // 30 bytes are the 4-byte header and the first 26 bytes of the image.
    ASSERT_EQ(s.post({0x3B, 0x01, 0x00, 0, 0, 0, 0, 0, 30, 0}, 30), 0x01);
    for (uint32_t offset = 30; offset < image.size() - 30; offset += 32768) {
        std::fill_n(s.buffer.begin(), 4, 0);
        std::copy_n(image.begin() + offset, 32768, s.buffer.begin() + 4);
        // The length in the CDB, 008004h, is 32772 and counts the header too.
        ASSERT_EQ(s.post({0x3B, 0x01, 0x00, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset),
                          0x00, 0x80, 0x04, 0},
                         32772),
                  0x01)
            << offset;
    }
    ASSERT_EQ(s.post({0x3B, 0x05, 0x01, 0, 0, 0, 0, 0, 0, 0}, 0), 0x01);
    std::vector<uint32_t> offsets;
    for (const auto& c : s.h.bench->received(6))
        if (c.cdb[0] == 0x3B) offsets.push_back(c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5]);
    // Eight blocks run from 30 in steps of 32768, the last at 30 + 7 * 32768 = 229406. The closing
    // 0 is the command of mode 05h, which has the same opcode.
    EXPECT_EQ(offsets,
              (std::vector<uint32_t>{0, 30, 32798, 65566, 98334, 131102, 163870, 196638, 229406, 0}));
    // The updater waits 17 s without addressing the drive, then asks twice and identifies it.
    s.h.waitMs(17000);
    s.post({0x03, 0, 0, 0, 0xFF, 0}, 26);
    s.post({0x03, 0, 0, 0, 0xFF, 0}, 26);
    ASSERT_EQ(s.post({0x12, 0, 0, 0, 0xFF, 0}, 255), 0x01);
    EXPECT_EQ(std::string(s.buffer.begin() + 32, s.buffer.begin() + 47), "2.011997/06/30 ");
}

TEST(Aspi, PoweredOffDriveIsASelectionTimeOut) {
    Station s;
    s.h.drive().setPower(false);
    s.post({0x00, 0, 0, 0, 0, 0}, 0);
    // Host status 11h is the selection time-out. The target status says nothing here, as no target
    // answered.
    EXPECT_EQ(s.srb[24], 0x11);
}
