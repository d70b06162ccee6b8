// XCDB itself on the service bench: the flows a technician starts from the command list, run with a
// key script; each script ends while the screen to look at waits for a key (exit status 3).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Screen rows that hold `text`, 1-based; empty when none does.
std::vector<int> rowsWith(const std::vector<std::string>& screen, const std::string& text) {
    std::vector<int> rows;
    for (size_t i = 0; i < screen.size(); ++i)
        if (screen[i].find(text) != std::string::npos) rows.push_back(int(i) + 1);
    return rows;
}

class ProgramFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("xcdb_flow_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        fs::copy_file(fs::path(EXAMPLES_DIR) / "scsi.cmd", dir_ / "scsi.cmd");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The screen file's 25 text rows after a run with `keys`; the exit status in `status`.
    std::vector<std::string> run(const std::string& keys, int& status) {
        std::ofstream(dir_ / "keys.txt") << keys;
        const std::string command = "cd '" + dir_.string() +
                                    "' && '" XCDB_PROGRAM
                                    "' --bus=sim --clock=virtual --keys=keys.txt --screen=screen.txt"
                                    " > out.txt 2> err.txt < /dev/null";
        const int raw = std::system(command.c_str());
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        std::vector<std::string> screen;
        std::ifstream file(dir_ / "screen.txt");
        std::string line;
        while (screen.size() < 25 && std::getline(file, line))
            screen.push_back(line);
        return screen;
    }

    fs::path dir_;
};

// From the main menu into the command list and onto "Inquiry" (third entry).
constexpr const char* kToInquiry = "<Enter> <Down> <Enter> <Down> <Down> ";
// "Memory Map" is entry 31: second column, row 12.
constexpr const char* kToMemoryMap =
    "<Enter> <Down> <Enter> <Right> <Down> <Down> <Down> <Down> <Down> <Down> "
    "<Down> <Down> <Down> <Down> <Down> ";

TEST_F(ProgramFlowTest, ScanShowsTheBenchTargets) {
    int status = 0;
    const auto screen = run("", status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rowsWith(screen, " Target ID ").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "--- HDD "), std::vector<int>{4});
    EXPECT_EQ(rowsWith(screen, "--- CD-ROM    NEXA"), std::vector<int>{10});
    EXPECT_EQ(rowsWith(screen, "--- CD-ROM    TAVO     CD-R KRZ47R      1.08 ---"), std::vector<int>{16});
}

TEST_F(ProgramFlowTest, InquiryShowsItsResultAndTheEditorItsData) {
    int status = 0;
    auto screen = run(std::string(kToInquiry) + "<Enter>", status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rowsWith(screen, " Result Data ").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "CD-R KRZ47R").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "Hit Any Key !").size(), 1u);

    // Close the result window, leave the list, View/Edit Data.
    screen = run(std::string(kToInquiry) + "<Enter> <wait 500> <Enter> <Esc> <Down> <Down> <Enter>", status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rowsWith(screen, " Data ").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "0000000000 ").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "TAVO").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "00000000F0 ").size(), 1u);
}

TEST_F(ProgramFlowTest, TestUnitReadyShowsAWindow) {
    int status = 0;
    // No disc in the drive: the answer is CHECK CONDITION and the run shows the sense data.
    const auto screen = run("<Enter> <Down> <Enter> <Enter>", status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rowsWith(screen, " Execute ").size(), 1u);
    EXPECT_EQ(rowsWith(screen, " Sense Data ").size(), 1u);
}

TEST_F(ProgramFlowTest, MemoryMapShowsTheFirmwareImage) {
    int status = 0;
    const auto screen = run(std::string(kToMemoryMap) + "<Enter> <Enter>", status);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(rowsWith(screen, "Memory Map").size(), 1u) << "the Execute window names the entry";
    EXPECT_EQ(rowsWith(screen, " Mapping Memory ").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "KRZ47R FIRMWARE").size(), 1u);
    EXPECT_EQ(rowsWith(screen, "00000000F0 ").size(), 1u);
}

} // namespace
