/*
 * Checks the table of BIOS key codes and the key queue that programs read from. Keys enter by
 * push, directly or from an input pump, and pass a hot key filter before they are queued. readKey
 * waits by pumping and idling the clock, while keyWaiting only looks. When a script has run out,
 * handlers decide whether the wait ends.
 */
#include <gtest/gtest.h>

#include "platform/keyboard/keyboard.h"

namespace platform {
namespace {

TEST(KeyTable, UsKeyboardCodes) {
    struct Case {
        uint16_t got, want;
        const char* what;
    } cases[] = {
        {biosKeyForChar('I'), 0x1749, "I"},          {biosKeyForChar('i'), 0x1769, "i"},
        {biosKeyForChar('0'), 0x0B30, "0"},          {biosKeyForChar('1'), 0x0231, "1"},
        {biosKeyForChar(' '), key::Space, "Space"},  {biosKeyForChar('!'), 0x0221, "!"},
        {biosKeyForChar('"'), 0x2822, "\""},         {biosKeyForChar('\\'), 0x2B5C, "\\"},
        {biosKeyForChar('/'), 0x352F, "/"},          {biosKeyForChar('_'), 0x0C5F, "_"},
        {biosKeyForChar('Z'), 0x2C5A, "Z"},          {biosKeyForChar('\r'), key::Enter, "Enter"},
        {biosKeyForChar('\x1b'), key::Esc, "Esc"},   {biosKeyForChar('\x82'), 0x0082, "e acute"},
        {biosKeyForCtrl('C'), key::CtrlC, "Ctrl-C"}, {biosKeyForCtrl('s'), 0x1F13, "Ctrl-S"},
        {biosKeyForCtrl('D'), 0x2004, "Ctrl-D"},     {biosKeyForCtrl('G'), 0x2207, "Ctrl-G"},
        {biosKeyForCtrl('H'), 0x2308, "Ctrl-H"},     {biosKeyForCtrl('V'), 0x2F16, "Ctrl-V"},
        {biosKeyForCtrl('R'), 0x1312, "Ctrl-R"},     {biosKeyForCtrl('1'), 0, "Ctrl-1"},
        {biosKeyForAlt('E'), 0x1200, "Alt-E"},       {biosKeyForAlt('i'), 0x1700, "Alt-I"},
        {biosKeyForAlt('S'), 0x1F00, "Alt-S"},       {biosKeyForAlt('H'), 0x2300, "Alt-H"},
        {biosKeyForAlt('1'), 0x7800, "Alt-1"},       {biosKeyForAlt('9'), 0x8000, "Alt-9"},
        {biosKeyForAlt('0'), 0x8100, "Alt-0"},       {biosKeyForAlt('='), 0x8300, "Alt-="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
}

struct KeyboardTest : ::testing::Test {
    // Declared before the keyboard, which is built from it and destroyed first.
    std::unique_ptr<Clock> clock = makeVirtualClock();
    Keyboard keyboard{*clock};
};

// The pump runs before each idle, so a key from the fifth pump costs four idles. The read hook
// runs once for the whole call, not once a round.
TEST_F(KeyboardTest, ReadKeyIdlesAndPumpsUntilAKeyArrives) {
    int idles = 0;
    int pumps = 0;
    int reads = 0;
    clock->addIdleHook([&] { ++idles; });
    keyboard.setKeyReadHook([&] { ++reads; });
    keyboard.setInputPump([&] {
        if (++pumps == 5) keyboard.push(key::F1);
    });
    EXPECT_EQ(keyboard.readKey(), key::F1);
    EXPECT_EQ(pumps, 5);
    EXPECT_EQ(idles, 4);
    EXPECT_EQ(reads, 1);
}

TEST_F(KeyboardTest, KeyWaitingLeavesTheKeyAndFlushDropsIt) {
    EXPECT_FALSE(keyboard.keyWaiting());
    // An empty poll notes the time at which polling began to find nothing; a poll that finds a key
    // sets it back to -1.
    EXPECT_GE(keyboard.emptyPollingSinceUs(), 0);
    keyboard.push(key::CtrlPgUp);
    keyboard.push(key::CtrlBreak);
    EXPECT_TRUE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.emptyPollingSinceUs(), -1);
    EXPECT_EQ(keyboard.pending(), 2u);
    EXPECT_EQ(keyboard.readKey(), key::CtrlPgUp);
    keyboard.flush();
    EXPECT_FALSE(keyboard.keyWaiting());
}

TEST_F(KeyboardTest, HotKeysNeverReachTheProgram) {
    // The filter acts on push: a code it accepts is never queued, so pending counts only Enter.
    keyboard.setHotKeyFilter([](uint16_t code) { return code == 0x6800; });
    keyboard.push(0x6800);
    keyboard.push(key::Enter);
    EXPECT_EQ(keyboard.pending(), 1u);
    EXPECT_EQ(keyboard.readKey(), key::Enter);
}

TEST_F(KeyboardTest, ExhaustedInputEndsTheWait) {
    std::vector<bool> asked;
    int ended = 0;
    // The first handler is asked whether to end and learns if the program is waiting: false from
    // keyWaiting, true from readKey. The second does the ending. Here it returns, so readKey needs
    // a key to give back and answers Esc.
    keyboard.setExhaustedHandler(
        [&](bool waiting) {
            asked.push_back(waiting);
            return true;
        },
        [&] { ++ended; });
    EXPECT_FALSE(keyboard.keyWaiting());
    EXPECT_EQ(keyboard.readKey(), key::Esc); // the handler returned: no hang
    EXPECT_EQ(asked, (std::vector<bool>{false, true}));
    EXPECT_EQ(ended, 2);
}

TEST_F(KeyboardTest, ShiftStateStartsWithNumLock) {
    EXPECT_EQ(keyboard.shiftState(), shift::NumLock);
    // Setting replaces the whole state, so NumLock is gone: Ctrl 0x04 and left Shift 0x02 make
    // 0x06.
    keyboard.setShiftState(shift::Ctrl | shift::LeftShift);
    EXPECT_EQ(keyboard.shiftState(), 0x06);
}

} // namespace
} // namespace platform
