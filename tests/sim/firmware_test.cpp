// The firmware download: WRITE BUFFER mode 1 transfers, the mode 5 commit, reprogramming, refusals
// and the boot-block state after a power loss.
#include <gtest/gtest.h>

#include <string>

#include "sim/drive/firmware_image.h"
#include "tests/sim/harness.h"

using namespace simtest;
namespace fw = sim::firmware;

namespace {

// Sends an image the way the updater does: the 30-byte header transfer (4 bytes in front, file
// bytes 0-25), then 32,772-byte blocks (4 zero bytes and 32,768 file bytes) from offset 30, then the
// commit. Returns the commit's reply; stops early when a transfer fails.
Reply download(Harness& h, const std::vector<uint8_t>& image, uint8_t bufferId, size_t dropBlock = SIZE_MAX) {
    // One buffer serves all transfers: 4 bytes in front and up to 32,768 bytes of the file behind
    // them.
    std::vector<uint8_t> buf(32772);
    buf[0] = 'y';
    // Just 26 bytes fit behind the 4 in front. File bytes 26 to 29 are not sent at all, since the
    // blocks start at offset 30.
    std::copy_n(image.begin(), 26, buf.begin() + 4);
    Reply r = h.out(6, {0x3B, 0x01, 0x00, 0, 0, 0, 0, 0, 30, 0},
                    std::vector<uint8_t>(buf.begin(), buf.begin() + 30));
    if (!r.good()) return r;
    // For buffer 1 this is the size of the data behind the 30-byte header, which must be a
    // multiple of 32,768 because each pass copies a full block. For example, 65,536 bytes give
    // offsets 30 and 32,798, and the second block ends exactly at the end of the file. For the
    // other buffer the limit 0x401E (16,414) lets one block through.
    const uint32_t end = bufferId == 1 ? uint32_t(image.size() - 30) : 0x401E;
    size_t block = 0;
    for (uint32_t offset = 30; offset < end; offset += 32768, ++block) {
        std::fill_n(buf.begin(), 4, 0);
        std::copy_n(image.begin() + offset, 32768, buf.begin() + 4);
        // A dropped block still moves the offset on, so the drive sees a gap and not a shifted
        // image. The default SIZE_MAX matches no block.
        if (block == dropBlock) continue;
        r = h.out(6,
                  {0x3B, 0x01, 0x00, uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), 0x00, 0x80,
                   0x04, 0},
                  buf);
        if (!r.good()) return r;
    }
    // The buffer id appears in the commit alone; the transfers above carry 0 in that byte.
    return h.run(6, {0x3B, 0x05, bufferId, 0, 0, 0, 0, 0, 0, 0});
}

std::string revision(Harness& h) {
    Reply r = h.run(6, {0x12, 0, 0, 0, 0xFF, 0}, 255);
    // A failed INQUIRY gives a text that matches no revision, and the bytes below are not touched.
    if (!r.good()) return "?";
    // Fifteen characters: the four of the revision and the eleven after it, such as "2.01" and
    // "1997/06/30 ".
    return std::string(r.data.begin() + 32, r.data.begin() + 47);
}

} // namespace

TEST(Firmware, DownloadCommitsAndTheDriveComesBackWithTheNewRevision) {
    for (uint32_t size : {fw::SmallData, fw::LargeData}) {
        Harness h;
        h.settle();
        const auto image = fw::makeImage(size, "2.01", "1997/06/30");
        ASSERT_EQ(image.size(), size + 30);
        Reply commit = download(h, image, 1);
        ASSERT_TRUE(commit.good()) << int(commit.key()) << " " << int(commit.asc());
        // The transfers the drive saw: the header at 0 (30 bytes), then blocks from 30 on.
        const auto& log = h.bench->received(6);
        std::vector<uint32_t> offsets;
        for (const auto& c : log)
            if (c.cdb[0] == 0x3B && c.cdb[1] == 1)
                offsets.push_back(c.cdb[3] << 16 | c.cdb[4] << 8 | c.cdb[5]);
        // One header transfer plus one for each full block of data.
        ASSERT_EQ(offsets.size(), size / 32768 + 1);
        EXPECT_EQ(offsets[0], 0u);
        EXPECT_EQ(offsets[1], 30u);
        EXPECT_EQ(offsets.back(), 30u + (size / 32768 - 1) * 32768u);
        // Reprogramming: no answer to selection, then the new identity after a power-on reset.
        EXPECT_EQ(h.run(6, {0x00, 0, 0, 0, 0, 0}).host(), 0x11);
        h.waitMs(17000);
        EXPECT_EQ(h.sense(), std::make_pair(6, 0x29));
        // Read between the two attentions, as INQUIRY neither reports nor clears one.
        EXPECT_EQ(revision(h), "2.011997/06/30 ");
        EXPECT_EQ(h.sense(), std::make_pair(6, 0x28));
        // The image data is now in the flash ROM at 00800000h.
        for (uint32_t at : {0u, 0x40u, size - 1}) {
            const uint32_t a = 0x00800000 + at;
            Reply m = h.run(6,
                            {0xD7, 0x06, 0xFF, 0, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8),
                             uint8_t(a), 0, 0, 0, 0},
                            128);
            // Fatal on a short reply, because the byte asked for is at index 11.
            ASSERT_EQ(m.data.size(), 128u);
            EXPECT_EQ(m.data[11], image[30 + at]);
        }
    }
}

TEST(Firmware, BadOrIncompleteImagesAreRefusedAndTheOldFirmwareKept) {
    auto image = fw::makeImage(fw::SmallData, "2.01", "1997/06/30");
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        size_t drop;
        uint8_t asc;
    };
    auto corrupt = image;
    // Skips the 30-byte header and changes one data byte, so the header is still accepted and the
    // sum no longer fits.
    corrupt[30 + 1000] ^= 0x55;
    auto notAnImage = image;
    // Spoils the first byte of the header; the drive then answers as for a missing block, with a
    // sequence error.
    notAnImage[0] = 'X';
    const Case cases[] = {
        {"a block missing", image, 3, 0x2C},
        {"wrong sum", corrupt, SIZE_MAX, 0x26},
        {"no header", notAnImage, SIZE_MAX, 0x2C},
    };
    for (const Case& c : cases) {
        Harness h;
        h.settle();
        Reply commit = download(h, c.image, 1, c.drop);
        EXPECT_EQ(commit.status(), 2) << c.what;
        EXPECT_EQ(commit.key(), 5) << c.what;
        EXPECT_EQ(commit.asc(), c.asc) << c.what;
        // Longer than the 17 s a reprogramming gets in the other tests, so the old revision proves
        // that none took place.
        h.waitMs(20000);
        EXPECT_EQ(revision(h), "1.081997/04/21 ") << c.what;
    }
    sim::Krz47rFaults refuse;
    // The drive now refuses the good image with the code of a wrong sum.
    refuse.imageRefused = true;
    Harness h(benchWith(sim::DiscKind::None, refuse));
    h.settle();
    EXPECT_EQ(download(h, image, 1).asc(), 0x26);
    // A commit for buffer 3 is an invalid field in the command block.
    EXPECT_EQ(h.run(6, {0x3B, 0x05, 0x03, 0, 0, 0, 0, 0, 0, 0}).asc(), 0x24);
}

TEST(Firmware, PowerLostWhileReprogrammingLeavesTheBootBlockUntilANewDownload) {
    const auto image = fw::makeImage(fw::SmallData, "2.01", "1997/06/30");
    // The power is lost in two ways: by switching the drive off and on, or by the configured fault
    // without the test's help.
    for (bool byFault : {false, true}) {
        sim::Krz47rFaults f;
        f.powerLossWhileReprogramming = byFault;
        Harness h(benchWith(sim::DiscKind::None, f));
        h.settle();
        ASSERT_TRUE(download(h, image, 1).good());
        // Three seconds into the reprogramming, so the switch below interrupts it.
        h.waitMs(3000);
        if (!byFault) {
            h.drive().setPower(false);
            h.drive().setPower(true);
        }
        h.waitMs(17000);
        EXPECT_TRUE(h.drive().bootBlockOnly());
        EXPECT_EQ(revision(h), "BOOTBOOT BLOCK ");
        // These three calls also clear the attentions; otherwise the read below would fail with
        // 0x29 and the first transfer of the new download would too.
        EXPECT_EQ(h.sense(), std::make_pair(6, 0x29));
        EXPECT_EQ(h.sense(), std::make_pair(6, 0x28));
        EXPECT_EQ(h.sense(), std::make_pair(2, 0x80));
        // In this state a read fails with 0x80 while INQUIRY and the download commands still work.
        Reply read = h.run(6, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 2048);
        EXPECT_EQ(read.asc(), 0x80);
        // A new download brings the drive back.
        ASSERT_TRUE(download(h, image, 1).good());
        h.waitMs(17000);
        h.sense();
        EXPECT_FALSE(h.drive().bootBlockOnly()) << byFault;
        EXPECT_EQ(revision(h), "2.011997/06/30 ");
    }
}

TEST(Firmware, BootBlockDownloadSendsOneBlock) {
    Harness h;
    h.settle();
    const auto image = fw::makeImage(fw::LargeData, "2.01", "1997/06/30");
    // Buffer 2 makes download() stop after the first block, although the image is a large one.
    ASSERT_TRUE(download(h, image, 2).good());
    h.waitMs(17000);
    h.sense();
    EXPECT_EQ(revision(h), "1.081997/04/21 "); // the firmware itself is unchanged
    // The block did reach the flash: byte 5 of the data, behind the 30-byte header, is at its
    // place while the revision stays the old one.
    EXPECT_EQ(h.drive().memoryByte(0x00800000 + 5), image[30 + 5]);
}
