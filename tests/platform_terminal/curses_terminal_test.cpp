// The curses terminal drawing into a file, as a terminal of a known type would receive it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/terminal/terminal.h"

namespace platform {
namespace {

// Flushes first, so that bytes still in the stream's buffer are read back too. The seek to the end
// makes later drawing append instead of overwriting, and C requires such a repositioning between
// reading and writing one stream. The result is the whole file since the start, so a caller after
// new output must cut off what it has seen.
std::string contents(FILE* f) {
    std::fflush(f);
    std::string out;
    std::rewind(f);
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fseek(f, 0, SEEK_END);
    return out;
}

struct CursesToFile {
    FILE* out = std::tmpfile();
    FILE* in = std::fopen("/dev/null", "r");
    std::unique_ptr<Terminal> terminal;
    CursesToFile(int rows, int cols, const char* type = "xterm-256color") {
        // The size travels through the environment, which belongs to the whole process, so both
        // variables are set before the terminal is made and each new object overwrites them.
        setenv("LINES", std::to_string(rows).c_str(), 1);
        setenv("COLUMNS", std::to_string(cols).c_str(), 1);
        CursesOptions options;
        options.output = out;
        options.input = in;
        options.termType = type;
        options.guard = false;
        terminal = makeCursesTerminal(options);
        terminal->start();
    }
    ~CursesToFile() {
        // The terminal was handed both streams, so it goes before they are closed.
        terminal.reset();
        std::fclose(out);
        std::fclose(in);
    }
};

TEST(CursesTerminal, DrawsLineCharactersAsUnicodeAndPrintsTheLastScreen) {
    CursesToFile t(25, 80);
    TextScreen screen;
    screen.poke(0, 0, Cell{0xC9, 0x1E});
    screen.poke(1, 0, Cell{0xCD, 0x1E});
    screen.poke(10, 5, Cell{'Q', 0x8C});
    t.terminal->refresh(screen);
    const std::string drawn = contents(t.out);
    EXPECT_NE(drawn.find("╔═"), std::string::npos);
    EXPECT_NE(drawn.find('Q'), std::string::npos);
    EXPECT_FALSE(screen.anyDirty());
    const size_t before = drawn.size();
    t.terminal->stop(screen);
    const std::string last = contents(t.out).substr(before);
    // The last screen on the normal screen: colours as SGR, 25 lines.
    EXPECT_NE(last.find("\x1b[0;33;44;1m╔═"), std::string::npos);
    // Attribute 8Ch is blink (80h), background 0 and bright red (0Ch), hence 31, 40, 1 and 5.
    // Likewise 1Eh is bright yellow on blue, hence 33, 44 and 1.
    EXPECT_NE(last.find("\x1b[0;31;40;1;5mQ"), std::string::npos);
    size_t lines = 0;
    for (size_t pos = last.find("\x1b[0m\r\n"); pos != std::string::npos;
         pos = last.find("\x1b[0m\r\n", pos + 1))
        ++lines;
    EXPECT_EQ(lines, 25u);
}

// A terminal that cannot place the cursor shows no screen: the program must hear of it.
TEST(CursesTerminal, TerminalWithoutCursorAddressingCannotBeTakenOver) {
    ::testing::internal::CaptureStderr();
    // The constructor already calls start(), so the capture has to begin before this line.
    CursesToFile t(25, 80, "dumb");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "cannot take over the terminal (TERM=dumb)\n");
    EXPECT_TRUE(t.terminal->failed());
    TextScreen screen;
    t.terminal->refresh(screen);
    t.terminal->stop(screen);
    // Carriage returns are allowed, and an empty file passes as well.
    EXPECT_EQ(contents(t.out).find_first_not_of("\r"), std::string::npos) << "nothing drawn";
    // A failed terminal must not spoil the next one in the same process.
    CursesToFile good(25, 80);
    EXPECT_FALSE(good.terminal->failed());
}

TEST(CursesTerminal, TooSmallShowsAMessageInsteadOfTheScreen) {
    // One row short of the 25 that the screen needs.
    CursesToFile t(24, 80);
    TextScreen screen;
    screen.poke(0, 0, Cell{'Z', 0x07});
    t.terminal->refresh(screen);
    const std::string drawn = contents(t.out);
    EXPECT_NE(drawn.find("needs a terminal of 80 x 25"), std::string::npos);
    EXPECT_NE(drawn.find("80 x 24"), std::string::npos);
    EXPECT_TRUE(screen.anyDirty()); // kept for when the terminal is large enough
}

} // namespace
} // namespace platform
