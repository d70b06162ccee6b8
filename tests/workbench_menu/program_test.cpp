// The whole program, run as the operator starts it: from a folder holding scsi.cmd, on the simulated
// bench and the virtual clock, keys from a script, the last screen written to a file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("xcdb_program_" + std::to_string(getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    void useExampleCommandFile() {
        fs::copy_file(fs::path(__FILE__).parent_path().parent_path().parent_path() / "examples" / "scsi.cmd",
                      dir / "scsi.cmd");
    }
    // Runs XCDB with `args` and the key script; gives the exit status, standard output in `out` and
    // the screen file's 25 text lines in `screen`.
    int run(const std::string& args, const std::string& keys) {
        std::ofstream(dir / "keys.txt") << keys;
        std::string command = "cd '" + dir.string() +
                              "' && '" XCDB_PROGRAM "' --bus=sim --clock=virtual --keys=keys.txt"
                              " --screen=screen.txt " +
                              args + " > out.txt 2> err.txt < /dev/null";
        int status = std::system(command.c_str());
        std::ifstream outFile(dir / "out.txt");
        out.assign(std::istreambuf_iterator<char>(outFile), {});
        screen.clear();
        std::ifstream screenFile(dir / "screen.txt");
        std::string line;
        while (screen.size() < 25 && std::getline(screenFile, line))
            screen.push_back(line);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string row(int r) const { return r - 1 < int(screen.size()) ? screen[r - 1] : ""; }

    fs::path dir;
    std::string out;
    std::vector<std::string> screen;
};

TEST_F(ProgramTest, CommandListShowsTheExampleFile) {
    useExampleCommandFile();
    // Enter picks the target the scan ended on, Down Enter opens " Commands "; the script then runs
    // out while the list waits for a key.
    EXPECT_EQ(run("", "<Enter> <Down> <Enter>"), 3);
    ASSERT_EQ(screen.size(), 25u);
    EXPECT_NE(row(1).find(" SCSI Workbench version 2.04 "), std::string::npos);
    EXPECT_NE(row(2).find(" Commands "), std::string::npos);
    EXPECT_NE(row(3).find("Test Unit Ready"), std::string::npos);
    EXPECT_NE(row(5).find("Inquiry"), std::string::npos);
    EXPECT_NE(row(3).find("Read(10) LBA 0"), std::string::npos); // the second column
    EXPECT_NE(row(24).find("F1:HELP"), std::string::npos);
}

// The command file's errors come before the main window: they stay on the normal screen.
TEST_F(ProgramTest, CommandFileErrorsReachTheNormalScreen) {
    EXPECT_EQ(run("", ""), 1);
    EXPECT_EQ(out, "Error : Cannot open 'scsi.cmd'.\n");
    EXPECT_NE(row(24).find("Error : Cannot open 'scsi.cmd'."), std::string::npos);
    fs::create_directory(dir / "scsi.cmd");
    EXPECT_EQ(run("", ""), 1);
    EXPECT_EQ(out, "Error : Cannot open 'scsi.cmd'.\n");
    fs::remove(dir / "scsi.cmd");
    std::ofstream(dir / "scsi.cmd") << std::string(181, '\n');
    EXPECT_EQ(run("", ""), 1);
    EXPECT_EQ(out, "Error : Illegal format 'scsi.cmd'.\n");
}

// Where no screen can be shown the program ends at once instead of running on unseen.
TEST_F(ProgramTest, TerminalThatCannotBeTakenOverEndsTheProgram) {
    useExampleCommandFile();
    const std::string command = "cd '" + dir.string() + "' && TERM=dumb timeout 20 '" XCDB_PROGRAM
                                "' --bus=sim --clock=virtual > out.txt 2> err.txt < /dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::ifstream err(dir / "err.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(err), {}), "cannot take over the terminal (TERM=dumb)\n");
}

TEST_F(ProgramTest, ScreenFileThatCannotBeWrittenIsAFailure) {
    useExampleCommandFile();
    fs::create_directory(dir / "screen.txt"); // in the way of the screen file
    EXPECT_EQ(run("", "<Enter> <Up> <Enter>"), 1);
    std::ifstream err(dir / "err.txt");
    EXPECT_NE(std::string(std::istreambuf_iterator<char>(err), {}).find("cannot write the screen file screen.txt"),
              std::string::npos);
}

TEST_F(ProgramTest, MainMenuAndExit) {
    useExampleCommandFile();
    EXPECT_EQ(run("/s", "<Enter>"), 3);
    EXPECT_NE(row(3).find(" Select Target ID "), std::string::npos);
    EXPECT_NE(row(15).find(" Exit             "), std::string::npos);
    EXPECT_EQ(run("", "<Enter> <Up> <Enter>"), 0);
    for (int r = 1; r <= 25; ++r)
        EXPECT_EQ(row(r).find_first_not_of(' '), std::string::npos) << r;
    EXPECT_EQ(run("/c", "<Enter> <Ctrl-C>"), 0);
    EXPECT_EQ(row(1).find_first_not_of(' '), std::string::npos);
}

TEST_F(ProgramTest, MissingCommandFileEndsWithStatusOne) {
    EXPECT_EQ(run("", ""), 1);
    EXPECT_EQ(row(24).substr(0, 33), " Error : Cannot open 'scsi.cmd'. ");
}

TEST_F(ProgramTest, UsageEndsAtOnce) {
    EXPECT_EQ(run("/c /?", ""), 0);
    EXPECT_EQ(out, "\nusage: XCDB [/c:I/F CAM /a:I/F ASPI]\n");
    EXPECT_TRUE(screen.empty()); // the platform was never started
}

} // namespace
