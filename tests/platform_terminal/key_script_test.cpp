/*
 * Parses key scripts from string literals, with no terminal or clock involved. One long script
 * checks the codes, waits and line numbers that parseKeyScript() stores, and a table of faulty
 * scripts checks that it returns false and says why.
 */
#include <gtest/gtest.h>

#include "platform/keyboard/keyboard.h"
#include "platform/terminal/key_script.h"

namespace platform {
namespace {

// Keeps only the codes, so that a whole script can be compared in one go; waits and lines are
// checked separately.
std::vector<uint16_t> codes(const KeyScript& script) {
    std::vector<uint16_t> out;
    for (const ScriptKey& k : script.keys)
        out.push_back(k.code);
    return out;
}

// Key names are accepted in any mix of case, a code may be written as 0x2E03 or 1C0Dh, and quoted
// text takes a backslash before a quote or another backslash. The quoted blank is a key, but
// blanks between items are not.
TEST(KeyScript, TextKeysWaitsAndComments) {
    KeyScript script;
    std::string error;
    ASSERT_TRUE(parseKeyScript("# start a run\n"
                               "\"Ab 1\" <Enter>\n"
                               "<wait 250> <F1> <Alt-E> <Ctrl-R>   # keys by name\n"
                               "<up><DOWN> <Left> <Right> <Home> <End> <PgUp> <PgDn> <Ins> <Del>\n"
                               "<KP0> <Ctrl-PgUp> <Ctrl-PgDn> <Ctrl-Break> <Bksp> <Tab> <Esc> <Space>\n"
                               "<F12> <Shift-F1> <Alt-F10> <Ctrl-C> <0x2E03> <1C0Dh> \"\\\"\\\\\"\n"
                               "<wait 40><wait 2>\n",
                               script, error))
        << error;
    EXPECT_EQ(codes(script),
              (std::vector<uint16_t>{
                  0x1E41,       0x3062,        key::Space,    0x0231,         key::Enter,     key::F1,
                  0x1200,       0x1312,        key::Up,       key::Down,      key::Left,      key::Right,
                  key::Home,    key::End,      key::PgUp,     key::PgDn,      key::Insert,    key::Delete,
                  key::Keypad0, key::CtrlPgUp, key::CtrlPgDn, key::CtrlBreak, key::Backspace, key::Tab,
                  key::Esc,     key::Space,    key::F12,      0x5400,         0x7100,         key::CtrlC,
                  0x2E03,       key::Enter,    0x2822,        0x2B5C}));
    // Index 5 is F1, after the four characters of "Ab 1" and Enter. A wait is stored with the key
    // that follows it, so Enter at index 4 has none.
    EXPECT_EQ(script.keys[5].waitMs, 250);
    // Lines count from 1, and the comment line counts too.
    EXPECT_EQ(script.keys[5].line, 3);
    EXPECT_EQ(script.keys[4].waitMs, 0);
    EXPECT_TRUE(script.keys[18].keypad0);
    // No key follows the last two waits, so they add up here: 40 + 2.
    EXPECT_EQ(script.trailingWaitMs, 42);
}

TEST(KeyScript, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        // Only a part of the message, which is why some cases leave out the line number.
        const char* says;
    } cases[] = {
        {"<Enter>\n\"abc", "line 2: text without its closing \""},
        {"<Enter>\n\n<Foo>", "line 3: unknown key <Foo>"},
        {"<wait x>", "line 1: <wait N> needs a number"},
        {"<wait>", "line 1: <wait N> needs a number"},
        {"Enter", "line 1: unexpected 'E'"},
        {"<Enter", "line 1: key name without its closing >"},
        {"<F13>", "unknown key <F13>"},
        {"\"\t\"", "no key types"},
    };
    for (const Case& c : cases) {
        KeyScript script;
        std::string error;
        EXPECT_FALSE(parseKeyScript(c.text, script, error)) << c.text;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

} // namespace
} // namespace platform
