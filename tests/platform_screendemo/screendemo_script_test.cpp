// The demo in a scripted run: keys from a script, the screen file at the end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/platform_screendemo/run_command.h"

namespace {

// A file that cannot be opened gives an empty string, so a missing screen file shows up as a
// failed search.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct ScriptedRun {
    std::string dir;
    ScriptedRun() {
        // mkdtemp overwrites the X's in place, so it needs the string's writable buffer.
        std::string name = ::testing::TempDir() + "krz-demo-XXXXXX";
        dir = mkdtemp(name.data()) ? name : ::testing::TempDir();
    }
    ~ScriptedRun() { demo_test::runCommand("rm -rf " + dir); }
    int run(const std::string& keys) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the demo reads it.
        std::ofstream(dir + "/keys") << keys;
        return demo_test::runCommand(std::string(SCREENDEMO_PATH) + " --clock=virtual --keys=" + dir +
                                     "/keys --screen=" + dir + "/screen")
            .status;
    }
    std::string screen() { return readFile(dir + "/screen"); }
};

TEST(ScreenDemoScripted, EndsOnEscWithTheKeysInTheScreenFile) {
    ScriptedRun r;
    EXPECT_EQ(r.run("\"I\" <Alt-E> <wait 200> <Ctrl-Break> <Esc>\n"), 0);
    const std::string screen = r.screen();
    // A key shows as a word, then its high and low bytes: 1749h is 17/49, where 49h is ASCII I.
    EXPECT_NE(screen.find("1749h 17/49"), std::string::npos) << screen;
    EXPECT_NE(screen.find("1200h 12/00"), std::string::npos);
    EXPECT_NE(screen.find("0000h 00/00 Ctrl-Break"), std::string::npos);
    EXPECT_NE(screen.find("Time 08:30:00."), std::string::npos); // the virtual clock's start
}

TEST(ScreenDemoScripted, ScriptRunningOutEndsWithStatus3) {
    ScriptedRun r;
    // No Esc in the script, so the run ends with 3 instead of 0, yet the screen file is still
    // written.
    EXPECT_EQ(r.run("<F1>"), 3);
    EXPECT_NE(r.screen().find("3B00h 3B/00 F1"), std::string::npos);
}

TEST(ScreenDemoScripted, BadScriptIsRefused) {
    ScriptedRun r;
    EXPECT_EQ(r.run("<NoSuchKey>"), 1);
}

} // namespace
