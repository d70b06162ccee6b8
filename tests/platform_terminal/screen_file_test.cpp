/*
 * Checks the code page 437 table in both directions and the text form of a whole screen built on
 * it. renderScreenFile() puts out all rows as UTF-8 text first and then all rows as attributes in
 * hex.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/terminal/cp437.h"
#include "platform/terminal/terminal.h"

namespace platform {
namespace {

TEST(Cp437, LineCharactersBlocksAndArrows) {
    struct Case {
        uint8_t ch;
        char32_t u;
    } cases[] = {{0xC9, U'╔'}, {0xBB, U'╗'},      {0xC8, U'╚'}, {0xBC, U'╝'}, {0xCD, U'═'}, {0xBA, U'║'},
                 {0xCC, U'╠'}, {0xB9, U'╣'},      {0xCB, U'╦'}, {0xCA, U'╩'}, {0xCE, U'╬'}, {0xDB, U'█'},
                 {0xB0, U'░'}, {0x10, U'►'},      {0x1E, U'▲'}, {0x1A, U'→'}, {0x1B, U'←'}, {0x41, U'A'},
                 {0x00, U' '}, {0xFF, U'\u00A0'}, {0x82, U'é'}, {0xE1, U'ß'}};
    for (const Case& c : cases) {
        EXPECT_EQ(cp437ToUnicode(c.ch), c.u) << int(c.ch);
        uint8_t back = 0;
        // Code 0 is shown as a blank, which has its own code 20h, so the way back is not expected
        // to return 0.
        if (c.ch != 0) {
            EXPECT_TRUE(unicodeToCp437(c.u, back));
            EXPECT_EQ(back, c.ch);
        }
    }
}

TEST(ScreenFile, TextLinesThenAttributeLines) {
    TextScreen screen;
    screen.poke(0, 0, Cell{0xC9, 0x1E});
    screen.poke(79, 24, Cell{'z', 0x8F});
    const std::string file = renderScreenFile(screen);
    std::istringstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // 25 text lines and 25 attribute lines.
    ASSERT_EQ(lines.size(), 50u);
    EXPECT_EQ(lines[0], "╔" + std::string(79, ' '));
    EXPECT_EQ(lines[24], std::string(79, ' ') + "z");
    // Two hex digits for each of 80 cells. The text lines have no such fixed byte length, since a
    // line character takes three bytes in UTF-8.
    EXPECT_EQ(lines[25].size(), 160u);
    EXPECT_EQ(lines[25].substr(0, 4), "1E07");
    // Offset 156 is where the last two cells start: an untouched one with 07 and the 'z' with 8F.
    EXPECT_EQ(lines[49].substr(156), "078F");
    EXPECT_EQ(file.back(), '\n');
}

} // namespace
} // namespace platform
