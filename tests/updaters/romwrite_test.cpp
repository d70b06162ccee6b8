// ROMWRITE against the simulated drive: the 256 KiB image only, no identification shown, no question,
// no wait; the failures as in Z47UPD.
#include "tests/updaters/scenario_fixture.h"

namespace updaters::test {
namespace {

// Compared as a whole, so every space and row counts. It ends without a blank line: the refusals'
// messages follow it directly, while a successful run puts an empty line first, which the tests
// add themselves.
constexpr const char* kBanner =
    "+------------------------------------------------------------------------------+\n"
    "|        Flash ROM updater for KRZ47R                  Ver 3.01                |\n"
    "|                                                                              |\n"
    "|                         Ver 1.20 at 1994. 7.12 Check binary file size        |\n"
    "|                         Ver 1.21 at 1994. 9.27 Correct spell miss.           |\n"
    "|                         Ver 3.01 at 1996. 7.16 for KRZ47R.                   |\n"
    "+------------------------------------------------------------------------------+\n";
// The part both modes share; the line naming what is updated differs and is added by each test.
constexpr const char* kUpdating =
    "Please wait untill your drive's LED goes to GREEN.\n\n"
    "!!Caution!!\nIf you turn off the power during drive's LED is amber,program will be "
    "destroyed.\n";

class RomwriteTest : public UpdaterScenario {};

TEST_F(RomwriteTest, DownloadsUnattendedAndEndsAtTheCommit) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    answer('y'); // stays unread: ROMWRITE asks nothing
    const int64_t start = clock_->nowUs();
    EXPECT_EQ(run(ROMWRITE, {"ROMWRITE", path, "6"}), 0);
    // Simulated time in microseconds, so the limit is 3 s on the virtual clock however slow the
    // machine is.
    EXPECT_LT(clock_->nowUs() - start, 3000000) << "no wait for the reprogramming";
    EXPECT_TRUE(keyboard_.keyWaiting());
    // Ten transfers: the 30-byte header, eight blocks from offset 30 up to 30 + 7 * 32768 =
    // 229406, then the mode 5 commit with ID 1.
    EXPECT_EQ(writeBuffers(), download(8, 1));
    EXPECT_EQ(commandsOf(0x12), 1u) << "one INQUIRY, shown nowhere";
    EXPECT_EQ(out_.text(), std::string(kBanner) + "\nNow, Firmware is updating.\n" + kUpdating);
    EXPECT_EQ(err_.text(), "");
    // The program has returned while the drive is still at work.
    EXPECT_TRUE(bench_->drive()->reprogramming());
    // The header block's leading bytes are those of the REQUEST SENSE before it.
    const auto& header = *std::find_if(watching_->seen.begin(), watching_->seen.end(),
                                       [](const WatchingBus::Seen& s) { return s.cdb[0] == 0x3B; });
    EXPECT_EQ(header.dataOut[0], 0x70);
}

TEST_F(RomwriteTest, BootBlockModeSendsOneBlock) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    EXPECT_EQ(run(ROMWRITE, {"ROMWRITE", path, "6", "2"}), 0);
    // The fourth argument, 2, cuts the data to the one block at offset 30 and makes the commit's
    // buffer ID 2.
    EXPECT_EQ(writeBuffers(), download(1, 2));
    EXPECT_EQ(out_.text(), std::string(kBanner) + "\nNow, BootBlock is updating.\n" + kUpdating);
}

TEST_F(RomwriteTest, RefusalsEndWithStatus1AndABeep) {
    // Both images lie in one folder, so each needs its own name or the second would overwrite the
    // first.
    const std::string large = image(sim::firmware::LargeData, "2.00", "1997/11/05 ", "large.bin");
    const std::string small = image(sim::firmware::SmallData, "2.00", "1997/11/05 ", "small.bin");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"no arguments", {"ROMWRITE"}, "Usage :  ROMWRITE <binary file> <Target SCSI ID>\n"},
        {"missing file", {"ROMWRITE", (dir_ / "none.bin").string(), "6"}, "Cannot Open Binary File\n"},
        {"512 KiB image", {"ROMWRITE", large, "6"}, "Binary File size mismatch\n"},
        {"512 KiB image, boot block", {"ROMWRITE", large, "6", "2"}, "Binary File size mismatch\n"},
        {"no target", {"ROMWRITE", small, "4"}, "Target was not detected\n"},
    };
    for (const Case& c : cases) {
        // Output and beeps pile up over the runs of a test, so each case looks only at what it
        // added.
        const size_t before = out_.text().size();
        const int bellsBefore = bells;
        EXPECT_EQ(run(ROMWRITE, c.args), 1) << c.what;
        EXPECT_EQ(out_.text().substr(before), std::string(kBanner) + c.message) << c.what;
        EXPECT_EQ(bells, bellsBefore + 1) << c.what;
    }
    // run() keeps a bench that exists, so this one record covers all the cases.
    EXPECT_EQ(writeBuffers().size(), 0u);
}

TEST_F(RomwriteTest, FailuresOfTheDownload) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    // Started by hand because the watching bus does not exist before; run() then leaves it in
    // place.
    startBench();
    // The header is number 1 and the data blocks are 2 to 9; the commit would be 10.
    watching_->failWriteBuffer = 9; // the last data block
    EXPECT_EQ(run(ROMWRITE, {"ROMWRITE", path, "6"}), 1);
    // The failed block is answered on the way and never reaches the drive, which leaves the header
    // and seven blocks.
    EXPECT_EQ(writeBuffers().size(), 8u);
    EXPECT_NE(out_.text().find(std::string(kBanner) + "Write Buffer Fail\n\nISSUE REQUEST SENSE\n\n"),
              std::string::npos);

    // The bench takes its config when built, so a new one is needed; it also brings an empty
    // record and a watching bus that fails nothing.
    config.targets[6]->drive.faults.imageRefused = true;
    startBench();
    const size_t before = out_.text().size();
    EXPECT_EQ(run(ROMWRITE, {"ROMWRITE", path, "6"}), 1);
    // The whole image and the commit go out; the refusal shows only at the commit.
    EXPECT_EQ(writeBuffers(), download(8, 1));
    // 24 is the length of the message with its newline; what follows is not compared.
    EXPECT_EQ(out_.text().substr(before, std::strlen(kBanner) + 24),
              std::string(kBanner) + "Mode5 Write Buffer Fail\n");
    // One beep for each of the two runs, as a new bench does not reset the count.
    EXPECT_EQ(bells, 2);
}

} // namespace
} // namespace updaters::test
