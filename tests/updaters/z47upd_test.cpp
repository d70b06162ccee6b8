// Z47UPD against the simulated drive: the exact download of both image sizes in both flash modes,
// the operator's view of a completed update, and every refusal and failure with status 1.
#include <array>

#include "tests/updaters/scenario_fixture.h"

namespace updaters::test {
namespace {

// The refusal tests match this text at the start of the output and skip std::strlen(kBanner)
// characters to reach the message. Even a run without arguments prints it.
constexpr const char* kBanner =
    "+------------------------------------------------------------------------------+\n"
    "|        Flash ROM updater for TAVO KRZ47R series      Ver 1.00                |\n"
    "|                                                                              |\n"
    "+------------------------------------------------------------------------------+\n";

// The spaces count: vendor is padded to 8 characters and product to 16, and callers pass the date
// with its trailing space. A completed update prints this block twice, first with the old
// revision, then with the new one.
std::string identification(const char* revision, const char* date) {
    return std::string("Now.....\n"
                       "Target is: TAVO    CD-R KRZ47R     \n"
                       "Version  : ") +
           revision + "\nDate     : " + date + "\nMechacon : MC 2.10\n";
}

std::string progressBar() {
    std::string bar = "0%       25%       50%       75%     Complete\n"
                      "---------+---------+---------+---------+\n";
    // Each draw ends with a carriage return, so the next, longer one overwrites it. The steps are
    // 2, 2 and 3 stars in turn: 1, 3, 5, 8 and so on. The 17th and last draw has 38 stars under a
    // ruler 40 columns wide.
    for (int n : {1, 3, 5, 8, 10, 12, 15, 17, 19, 22, 24, 26, 29, 31, 33, 36, 38})
        bar += std::string(size_t(n), '*') + "\r";
    return bar + "\n";
}

class Z47updTest : public UpdaterScenario {};

TEST_F(Z47updTest, UpdatesTheFirmwareWithA256KImage) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    answer('y');
    const int64_t start = clock_->nowUs();
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 0);
    EXPECT_GE(clock_->nowUs() - start, 16000000) << "the 17-second wait";

    // 256 KiB in 32 KiB pieces makes 8 data blocks. With the header block in front and a closing
    // command without data, the drive gets 10 WRITE BUFFER commands.
    EXPECT_EQ(writeBuffers(), download(8, 1));
    // Compares the complete screen, so order and wording both count. The escape sequences hide the
    // cursor before the bar and show it again afterwards; without the second one the operator's
    // cursor would stay hidden.
    EXPECT_EQ(out_.text(),
              std::string(kBanner) + identification("1.08", "1997/04/21 ") +
                  "Do you want to UPDATE ?[y/n]y\n"
                  "\nNow, Firmware is updating.\n"
                  "Please wait untill your drive's LED goes to GREEN.\n\n"
                  "!!Caution!!\nIf you turn off the power during drive's LED is amber,program will be "
                  "destroyed.\n"
                  "\x1b[?25l" +
                  progressBar() + "\x1b[?25h" + "\n Update was successfully completed !!!\n\n" +
                  identification("2.00", "1997/11/05 "));
    EXPECT_EQ(err_.text(), "");
    EXPECT_EQ(bells, 0);

    // The flash holds the image data byte for byte.
    const std::vector<uint8_t> file =
        sim::firmware::makeImage(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    const std::vector<uint8_t> flash = bench_->drive()->persistent().flash;
    ASSERT_GE(flash.size(), sim::firmware::SmallData);
    // The file's first 30 bytes are its header and are not programmed, so flash offset 0 holds
    // file byte 30.
    EXPECT_TRUE(std::equal(file.begin() + 30, file.end(), flash.begin()));
}

TEST_F(Z47updTest, HeaderBlockCarriesTheFourBytesInFront) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    // A capital Y is accepted too, and the header block must carry the key as typed, not folded to
    // lower case.
    answer('Y');
    ASSERT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 0);
    const std::vector<uint8_t> file =
        sim::firmware::makeImage(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    std::vector<WatchingBus::Seen> wb;
    std::vector<uint8_t> inquiry;
    for (const auto& s : watching_->seen) {
        if (s.cdb[0] == 0x3B) wb.push_back(s);
    }
    ASSERT_EQ(wb.size(), 10u);
    // The answer and INQUIRY bytes 1-3 (removable medium, versions), then header bytes 0-25.
    ASSERT_EQ(wb[0].dataOut.size(), 30u);
    EXPECT_EQ(wb[0].dataOut[0], 'Y');
    // The block is 4 + 26 = 30 bytes long. File bytes 26 to 29 go into no block, since the data
    // blocks start at file byte 30.
    EXPECT_TRUE(std::equal(file.begin(), file.begin() + 26, wb[0].dataOut.begin() + 4));
    // Data blocks: four zero bytes, then the file from the block's offset.
    for (int k = 1; k <= 8; ++k) {
        ASSERT_EQ(wb[k].dataOut.size(), 32772u);
        EXPECT_EQ(std::vector<uint8_t>(wb[k].dataOut.begin(), wb[k].dataOut.begin() + 4),
                  std::vector<uint8_t>(4, 0));
        // Block 1 starts at file byte 30 and block 2 at 32798; block 8 starts at 229406 and ends
        // at 262174, the end of a 256 KiB image.
        const size_t from = 30 + 32768 * size_t(k - 1);
        EXPECT_TRUE(std::equal(file.begin() + from, file.begin() + from + 32768, wb[k].dataOut.begin() + 4))
            << k;
    }
    EXPECT_TRUE(wb[9].dataOut.empty());
}

TEST_F(Z47updTest, ExactTransfersInBothModes) {
    struct Case {
        uint32_t dataSize;
        const char* mode; // nullptr: argument absent
        std::vector<Transfer> expected;
        const char* updating;
    };
    // The mode chooses what is written. Absent or 1 sends the whole firmware, so a 512 KiB image
    // takes 16 data blocks; 2 or 0 sends the boot block, which is one data block whatever the
    // image size.
    const Case cases[] = {
        {sim::firmware::SmallData, nullptr, download(8, 1), "\nNow, Firmware is updating.\n"},
        {sim::firmware::LargeData, "1", download(16, 1), "\nNow, Firmware is updating.\n"},
        {sim::firmware::SmallData, "2", download(1, 2), "\nNow, BootBlock is updating.\n"},
        {sim::firmware::LargeData, "2", download(1, 2), "\nNow, BootBlock is updating.\n"},
        {sim::firmware::LargeData, "0", download(1, 2), "\nNow, BootBlock is updating.\n"},
    };
    for (const Case& c : cases) {
        // An update changes the drive, and the comparison is exact, so each case needs a new bench
        // that holds no transfers of the case before.
        bench_.reset();
        startBench();
        const std::string path = image(c.dataSize, "2.10", "1998/01/20 ");
        answer('y');
        std::vector<std::string> args{"Z47UPD", path, "6"};
        if (c.mode) args.push_back(c.mode);
        const size_t before = out_.text().size();
        EXPECT_EQ(run(Z47UPD, args), 0) << c.dataSize << " mode " << (c.mode ? c.mode : "-");
        EXPECT_EQ(writeBuffers(), c.expected) << c.dataSize << " mode " << (c.mode ? c.mode : "-");
        EXPECT_NE(out_.text().find(c.updating, before), std::string::npos);
    }
    // A 512 KiB firmware update ends with the new revision.
    EXPECT_NE(out_.text().rfind(identification("2.10", "1998/01/20 ")), std::string::npos);
}

TEST_F(Z47updTest, RefusalsEndWithStatus1AndABeep) {
    const std::string good = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    // A 256 KiB image file has 30 + 262144 = 262174 bytes; this one is a byte too long.
    const std::string odd = fileOf(262175, "odd.bin");
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"no arguments", {"Z47UPD"}, "Usage :  Z47UPD <binary file> <Target SCSI ID>\n"},
        {"one argument", {"Z47UPD", good}, "Usage :  Z47UPD <binary file> <Target SCSI ID>\n"},
        {"four arguments",
         {"Z47UPD", good, "6", "1", "x"},
         "Usage :  Z47UPD <binary file> <Target SCSI ID>\n"},
        {"missing file", {"Z47UPD", (dir_ / "none.bin").string(), "6"}, "Cannot Open Binary File\n"},
        {"size mismatch", {"Z47UPD", odd, "6"}, "Binary File size mismatch\n"},
        {"no target", {"Z47UPD", good, "5"}, "Target was not detected\n"},
    };
    for (const Case& c : cases) {
        const size_t before = out_.text().size();
        const int bellsBefore = bells;
        EXPECT_EQ(run(Z47UPD, c.args), 1) << c.what;
        const std::string text = out_.text().substr(before);
        EXPECT_EQ(text.substr(0, std::strlen(kBanner)), kBanner) << c.what;
        EXPECT_EQ(text.substr(std::strlen(kBanner)), c.message) << c.what;
        EXPECT_EQ(bells, bellsBefore + 1) << c.what;
    }
    EXPECT_EQ(writeBuffers().size(), 0u);
}

// The four runs share one bench and one bell counter. That is why 4 beeps are expected, and why
// one look at the transfers after the loop covers all the keys.
TEST_F(Z47updTest, AnswerOtherThanYSendsNothing) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    for (char key : {'n', 'N', ' ', 'q'}) {
        answer(key);
        EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    }
    EXPECT_EQ(writeBuffers().size(), 0u);
    EXPECT_EQ(bells, 4);
    const std::string text = out_.text();
    // The newline in front ends the Mechacon line of the identification; the q is the program's
    // echo of the last key.
    const std::string last = "\nDo you want to UPDATE ?[y/n]q\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

// 0x12 is INQUIRY, so the run fails before it has anything to identify. The step that failed goes
// to the screen and the reason to the error output. Unlike a Check Condition, a Busy status is
// followed by no REQUEST SENSE report.
TEST_F(Z47updTest, InquiryFailureIsExplained) {
    config.targets[6]->busFaults.push_back(sim::BusFault{sim::BusFault::Kind::Busy, 0x12, 1});
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    EXPECT_EQ(out_.text().substr(std::strlen(kBanner)), "Inquiry Fail\n\n");
    EXPECT_EQ(err_.text(), "Busy\n");
}

// Takes the same way out as a Busy answer. The tabs inside the expected text are part of the
// message.
TEST_F(Z47updTest, BusPhaseFailureIsExplained) {
    config.targets[6]->busFaults.push_back(sim::BusFault{sim::BusFault::Kind::PhaseFailure, 0x12, 1});
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    EXPECT_EQ(out_.text().substr(std::strlen(kBanner)), "Inquiry Fail\n\n");
    EXPECT_EQ(err_.text(),
              "The Target device has entered a SCSI phase\t\t\t\t\t\t\tthat the HBA considers invalid\n");
}

TEST_F(Z47updTest, WriteBufferFailureStopsTheDownload) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    startBench();
    watching_->failWriteBuffer = 4; // the third data block
    answer('y');
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    const std::vector<Transfer> all = download(8, 1);
    // failWriteBuffer counts the header block as 1, so 4 is the third data block. The header and
    // two data blocks arrive, and after the failure neither another block nor the closing command
    // is sent.
    EXPECT_EQ(writeBuffers(), std::vector<Transfer>(all.begin(), all.begin() + 3))
        << "the failed one never arrived";
    EXPECT_EQ(err_.text(), "Check Condition\n");
    const std::string text = out_.text();
    // 7 is the length of the searched text with its newline, so the comparison covers all the
    // output after the answer.
    EXPECT_EQ(text.substr(text.find("[y/n]y\n") + 7),
              "Write Buffer Fail\n\nISSUE REQUEST SENSE\n\n"
              "         Senskey        : 0x04  (Hardware Error.)\n"
              "  Additional Sensecode  : 0x44  (Internal Controller Error.)\n"
              " Additional Information : 0x00000000\n");
    EXPECT_EQ(bells, 1);
}

// The drive has this command on record although it answered Busy, so 1 transfer is counted. In the
// test above, the failed command never reached the drive and is not counted.
TEST_F(Z47updTest, HeaderBlockFailure) {
    config.targets[6]->busFaults.push_back(sim::BusFault{sim::BusFault::Kind::Busy, 0x3B, 1});
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    answer('y');
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    EXPECT_EQ(writeBuffers().size(), 1u);
    EXPECT_NE(out_.text().find("[y/n]y\nWrite Buffer Fail\n\n"), std::string::npos);
    EXPECT_EQ(err_.text(), "Busy\n");
}

// All 10 commands arrive and the drive refuses the closing one. Receiving the data has not
// replaced the firmware: the drive still has revision 1.08 afterwards.
TEST_F(Z47updTest, RefusedCommitIsReported) {
    config.targets[6]->drive.faults.imageRefused = true;
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    answer('y');
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    EXPECT_EQ(writeBuffers(), download(8, 1));
    const std::string text = out_.text();
    EXPECT_NE(text.find("Mode5 Write Buffer Fail\n\nISSUE REQUEST SENSE\n\n"
                        "         Senskey        : 0x05  (Illegal Request.)\n"
                        "  Additional Sensecode  : 0x26  (Invalid Field In Parameter List.)\n"),
              std::string::npos);
    // The line about updating may appear only once the closing command is accepted. The banner
    // says "updater", not "updating", so searching the whole output works.
    EXPECT_EQ(text.find("updating"), std::string::npos);
    EXPECT_EQ(err_.text(), "Check Condition\n");
    EXPECT_EQ(bench_->drive()->persistent().revision, "1.08");
}

TEST_F(Z47updTest, ImageThatShrinksAfterTheSizeCheckSendsNoMore) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    bool cut = false;
    // The file is cut while the operator reads the question.
    keyboard_.setInputPump([&] {
        // The pump runs while the program waits for a key, when the file has already passed the
        // size check. The flag makes it act once, or each further call would push another key.
        if (cut) return;
        cut = true;
        std::filesystem::resize_file(path, 100000);
        keyboard_.push(platform::biosKeyForChar('y'));
    });
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    const std::vector<Transfer> all = download(8, 1);
    // 100000 bytes hold the 30-byte header and 3 blocks, which end at byte 98334. The remaining
    // 1666 bytes are less than a block, and nothing of them is sent.
    EXPECT_EQ(writeBuffers(), std::vector<Transfer>(all.begin(), all.begin() + 4))
        << "header and 3 whole blocks";
    const std::string text = out_.text();
    const std::string last = "[y/n]y\nRead Binary File was failed\n";
    EXPECT_EQ(text.substr(text.size() - last.size()), last);
    // Four commands in all means no closing command either, so the drive is never told to program
    // a partial image.
    EXPECT_EQ(commandsOf(0x3B), 4u);
    EXPECT_EQ(bells, 1);
}

// After the wait only a ready drive is a completed update; one still becoming ready gets more
// time, and the screen says that the program waits for it. A drive that never becomes ready is a
// failure that says whether the firmware was written: so when the drive gives its new revision and
// a standard condition.
TEST_F(Z47updTest, DriveMustBeReadyAfterTheWait) {
    constexpr const char* kWaiting = "Waiting for the drive to become ready (up to 20 seconds)...\n";
    constexpr const char* kWritten = "The firmware was written: only the drive's readiness failed\n";
    struct Case {
        const char* what;
        int notReadyAnswers; // TEST UNIT READY answers replaced by `sense`
        std::array<uint8_t, 3> sense;
        int status;
        bool waits;           // the waiting line is shown
        const char* expected; // in the output after the bar
    };
    // The sense bytes are key, code and qualifier. 20 answers lasting 10 s mean a poll about every
    // half second, so 1000 answers outlast the 20 seconds. No disc (02/3A) counts as ready at
    // once, without the waiting line. Codes from 0x80 up are vendor specific and prove nothing
    // about the firmware, so the last case expects the boot block warning instead of kWritten.
    const Case cases[] = {
        {"ready at once", 0, {0, 0, 0}, 0, false, "\n Update was successfully completed !!!\n"},
        {"becoming ready for 10 s", 20, {0x02, 0x04, 0x01}, 0, true, "\n Update was successfully completed !!!\n"},
        {"unit attention first", 1, {0x06, 0x29, 0x00}, 0, true, "\n Update was successfully completed !!!\n"},
        {"no disc", 1000, {0x02, 0x3A, 0x00}, 0, false, "\n Update was successfully completed !!!\n"},
        {"never ready", 1000, {0x02, 0x04, 0x01}, 1, true,
         "Drive is not ready after the update\n\nISSUE REQUEST SENSE\n\n"
         "         Senskey        : 0x02  (Not Ready.)\n"},
        {"never ready: the firmware was written", 1000, {0x02, 0x04, 0x01}, 1, true, kWritten},
        {"hardware error", 1000, {0x04, 0x44, 0x00}, 1, true, kWritten},
        {"vendor condition", 1000, {0x02, 0x80, 0x00}, 1, true,
         "The drive may run its boot block only: the firmware may not have been written; update it again\n"},
    };
    for (const Case& c : cases) {
        bench_.reset();
        startBench();
        int replaced = 0;
        watching_->answer = [&](const platform::BusRequest& r) -> std::optional<platform::BusCompletion> {
            // Replaces answers to TEST UNIT READY (opcode 0x00) until the case's number is used
            // up. With nullopt the request goes on to the simulated drive, so INQUIRY and the
            // download work as usual.
            if (r.cdb[0] != 0x00 || replaced >= c.notReadyAnswers) return std::nullopt;
            ++replaced;
            return checkCondition(c.sense[0], c.sense[1], c.sense[2]);
        };
        const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
        answer('y');
        const size_t before = out_.text().size();
        const int bellsBefore = bells;
        const int64_t start = clock_->nowUs();
        EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), c.status) << c.what;
        const std::string text = out_.text().substr(before);
        // Only the last draw has 38 stars, so the searches from here on skip everything printed
        // before the end of the bar.
        const size_t bar = text.find(std::string(38, '*') + "\r");
        ASSERT_NE(bar, std::string::npos) << c.what;
        EXPECT_NE(text.find(c.expected, bar), std::string::npos) << c.what << "\n" << text;
        EXPECT_EQ(text.find(kWaiting, bar) != std::string::npos, c.waits) << c.what << "\n" << text;
        // The status doubles as the expected number of beeps: 0 for a completed update, 1 for a
        // failure.
        EXPECT_EQ(bells - bellsBefore, c.status) << c.what;
        if (c.status != 0) {
            EXPECT_EQ(text.find("successfully"), std::string::npos) << c.what;
            // Polled for the extra time, then the identification as the drive gives it.
            EXPECT_GE(clock_->nowUs() - start, (16 + kReadyPollSeconds) * 1000000LL) << c.what;
            EXPECT_NE(text.find(identification("2.00", "1997/11/05 ")), std::string::npos) << c.what;
        }
    }
}

// The new revision alone does not say that the firmware was written: the drive of the bench gives
// its own when it lost the firmware. The readiness poll judges.
TEST_F(Z47updTest, PowerLossWhileReprogrammingIsAFailure) {
    config.targets[6]->drive.faults.powerLossWhileReprogramming = true;
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    answer('y');
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    const std::string text = out_.text();
    EXPECT_EQ(text.find("successfully"), std::string::npos);
    EXPECT_NE(text.find("Drive is not ready after the update\n"), std::string::npos) << text;
    // The Mechacon line is included to fix the order: the warning comes directly after the
    // identification that is read again.
    EXPECT_NE(text.find("Mechacon : MC 2.10\nThe drive may run its boot block only: the firmware may not have been "
                        "written; update it again\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("firmware was written"), std::string::npos) << text;
    EXPECT_EQ(bells, 1);
}

// A boot block written into a drive that has no firmware leaves it never ready: that is no sign
// of a firmware that was not written.
TEST_F(Z47updTest, BootBlockUpdateOfADriveWithoutFirmware) {
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    startBench();
    sim::Krz47rPersistent state = bench_->drive()->persistent();
    state.bootBlockOnly = true;
    bench_->drive()->restore(state);
    answer('y');
    // The boot block is sent as asked, yet the status is 1, because the result depends on the
    // drive becoming ready and not on the transfers alone.
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6", "2"}), 1);
    EXPECT_EQ(writeBuffers(), download(1, 2));
    const std::string text = out_.text();
    EXPECT_NE(text.find("Drive is not ready after the update\n"), std::string::npos) << text;
    EXPECT_NE(text.find("The boot block was written: only the drive's readiness failed (a drive without its "
                        "firmware is never ready: update the firmware next)\n"),
              std::string::npos)
        << text;
    // This run never tried to write the firmware, so neither wording of a failed firmware write
    // may appear.
    EXPECT_EQ(text.find("firmware was not written"), std::string::npos) << text;
    EXPECT_EQ(text.find("may not have been written"), std::string::npos) << text;
}

// Device text never reaches the terminal as it is: controls and bytes above 7Fh show as '?'.
TEST_F(Z47updTest, IdentificationShowsControlsAsStandIns) {
    // These are 8 characters, the full vendor field. ESC, BEL and C3h become one '?' each, so the
    // field keeps its width, and [2J stays as plain text without the ESC that made it a command.
    config.targets[6]->drive.vendor = "TA\x1b[2J\x07\xC3";
    // Split in two because a hex escape takes in all the hex digits that follow: in one literal,
    // the 0 would become part of \x9B.
    config.targets[6]->drive.revision = std::string("1\x9B") + "0\x7F";
    const std::string path = image(sim::firmware::SmallData, "2.00", "1997/11/05 ");
    answer('n');
    EXPECT_EQ(run(Z47UPD, {"Z47UPD", path, "6"}), 1);
    const std::string text = out_.text();
    EXPECT_NE(text.find("Target is: TA?[2J??CD-R KRZ47R     \nVersion  : 1?0?\n"), std::string::npos) << text;
}

} // namespace
} // namespace updaters::test
