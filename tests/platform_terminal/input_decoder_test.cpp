/*
 * Checks how raw terminal bytes turn into BIOS key codes, with the scan code in the high byte and
 * the character in the low byte. Bytes go in through feed() with a time in milliseconds. What
 * could still be the start of a longer sequence is held until more bytes come or expire() is told
 * that enough time has passed. The tables run through the decode() helpers, while the tests of
 * holding itself drive a decoder directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/keyboard/keyboard.h"
#include "platform/terminal/input_decoder.h"

namespace platform {
namespace {

struct Chunk {
    int64_t atMs;
    std::string bytes;
};

// Feeds the chunks at their times, then lets time pass well beyond the cut-off.
std::vector<uint16_t> decode(const std::vector<Chunk>& chunks) {
    // A new decoder for each call, so no half-read sequence leaks from one case into the next.
    InputDecoder decoder;
    std::vector<uint16_t> keys;
    int64_t last = 0;
    for (const Chunk& c : chunks) {
        decoder.feed(c.bytes, c.atMs, keys);
        last = c.atMs;
    }
    // Without this a trailing lone Escape would stay held and be missing from the result. Nothing
    // is expired between chunks, so feed() itself has to settle old bytes when a later chunk
    // arrives.
    decoder.expire(last + 1000, keys);
    return keys;
}

std::vector<uint16_t> decode(const std::string& bytes) {
    return decode({{0, bytes}});
}

// A line feed right after a carriage return belongs to the same Enter, while two carriage returns
// are two. In sequences such as ESC [1;5D the number after the semicolon is the modifier: 2 is
// Shift, 3 is Alt and 5 is Ctrl. Characters beyond ASCII arrive as UTF-8 and become their code
// page 437 byte with scan code 0, and those without a place there yield no key.
TEST(InputDecoder, SequencesAndBytesToBiosKeys) {
    // Some literals are split after \x1b because a hex escape takes in every hex digit that
    // follows: "\x1be" would be read as one oversized character.
    struct Case {
        // Read as a C string, so a case cannot contain a zero byte.
        const char* bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"I", {0x1749}},
        {"i0 ", {0x1769, 0x0B30, key::Space}},
        {"\r", {key::Enter}},
        {"\n", {key::Enter}},
        {"\r\n", {key::Enter}},
        {"\r\r", {key::Enter, key::Enter}},
        {"\x7f", {key::Backspace}},
        {"\x08", {0x2308}},
        {"\t", {key::Tab}},
        {"\x03", {key::CtrlC}},
        {"\x12", {0x1312}}, // Ctrl-R
        {"\x13", {0x1F13}}, // Ctrl-S
        {"\x1c", {key::CtrlBreak}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {key::Up, key::Down, key::Right, key::Left}},
        {"\x1bOA\x1bOD", {key::Up, key::Left}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH\x1bOF",
         {key::Home, key::End, key::Home, key::End, key::Home, key::End}},
        {"\x1b[5~\x1b[6~", {key::PgUp, key::PgDn}},
        {"\x1b[5;5~\x1b[6;5~", {key::CtrlPgUp, key::CtrlPgDn}},
        {"\x1b[2~\x1b[3~", {key::Insert, key::Delete}},
        {"\x1bOp", {key::Keypad0}}, // keypad 0, Num Lock on
        {"\x1bOq\x1bOn\x1bOM", {0x4F31, 0x532E, key::Enter}},
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {key::F1, key::F2, key::F3, key::F4}},
        {"\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~", {key::F5, key::F6, key::F10, key::F11, key::F12}},
        {"\x1b[11~\x1b[[A\x1b[[E", {key::F1, key::F1, key::F5}},
        {"\x1b[1;2P\x1b[1;5P\x1b[1;3P", {0x5400, 0x5E00, 0x6800}}, // Shift-, Ctrl-, Alt-F1
        {"\x1b[24;5~", {0x8A00}},                                  // Ctrl-F12
        {"\x1b[1;5D\x1b[1;5C\x1b[1;5H\x1b[1;5F", {0x7300, 0x7400, 0x7700, 0x7500}},
        {"\x1b[1;3A", {0x9800}}, // Alt-Up
        {"\x1b[Z", {0x0F00}},
        {"\x1b[5^\x1b[6^\x1bOa\x1bOd\x1b[7~\x1b[8~",
         {key::CtrlPgUp, key::CtrlPgDn, 0x8D00, 0x7300, key::Home, key::End}},
        {"\x1b"
         "e\x1b"
         "E\x1b"
         "i\x1bs\x1bh",
         {0x1200, 0x1200, 0x1700, 0x1F00, 0x2300}}, // Alt letters
        {"\x1b"
         "1\x1b"
         "0",
         {0x7800, 0x8100}},
        {"\x1b\x7f", {0x0E00}},
        {"\x1b\x1b", {key::Esc, key::Esc}},
        {"\x1b[?1;2c", {}},     // a terminal's answer, not a key
        {"\x1b[200~", {}},      // unknown tilde key
        {"\xc3\xa9", {0x0082}}, // é is 82h in code page 437
        {"\xe2\x95\x94", {0x00C9}},
        {"\xe2\x82\xac", {}}, // the euro sign has no place in code page 437
        {"\x80z", {0x2C7A}},  // a stray continuation byte is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.bytes), c.keys) << testing::PrintToString(std::string(c.bytes));
}

TEST(InputDecoder, EscAloneOnlyAfterTheCutOff) {
    InputDecoder decoder;
    std::vector<uint16_t> keys;
    decoder.feed("\x1b", 1000, keys);
    // One millisecond before the cut-off the Escape is still held; at exactly the cut-off it
    // becomes a key.
    decoder.expire(1000 + InputDecoder::kEscCutOffMs - 1, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.holding());
    decoder.expire(1000 + InputDecoder::kEscCutOffMs, keys);
    EXPECT_EQ(keys, std::vector<uint16_t>{key::Esc});
    EXPECT_FALSE(decoder.holding());
}

// Time decides between readings of the same bytes. ESC and x 20 ms apart are Alt-X (2D00h), but
// 200 ms apart they are Escape and a plain x (2D78h). When time runs out, a bare ESC [ or ESC O
// falls back to the Alt key, whereas a sequence that already has parameters is dropped whole, so
// that "[1;5" is not typed as text.
TEST(InputDecoder, SplitSequencesAndLateBytes) {
    struct Case {
        const char* what;
        std::vector<Chunk> chunks;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"sequence split in time", {{0, "\x1b"}, {10, "["}, {20, "A"}}, {key::Up}},
        {"sequence trickling in", {{0, "\x1b"}, {40, "[1"}, {80, ";5"}, {120, "D"}}, {0x7300}},
        {"Esc, then a letter after the cut-off", {{0, "\x1b"}, {200, "x"}}, {key::Esc, 0x2D78}},
        {"Esc, then a letter within it", {{0, "\x1b"}, {20, "x"}}, {0x2D00}},
        {"Esc [ alone is Alt-[", {{0, "\x1b["}}, {0x1A00}},
        {"Esc O alone is Alt-O", {{0, "\x1bO"}}, {0x1800}},
        {"unfinished CSI is dropped", {{0, "\x1b[1;5"}, {300, "q"}}, {0x1071}},
        {"split UTF-8", {{0, "\xc3"}, {5, "\xa9"}}, {0x0082}},
        {"UTF-8 cut short", {{0, "\xc3"}, {500, "a"}}, {0x1E61}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.chunks), c.keys) << c.what;
}

// Whatever arrives, the decoder neither crashes nor holds bytes for ever.
TEST(InputDecoder, RandomBytesAlwaysDrain) {
    // A fixed seed makes a failing round repeatable.
    uint32_t state = 12345;
    for (int round = 0; round < 2000; ++round) {
        InputDecoder decoder;
        std::vector<uint16_t> keys;
        std::string bytes;
        const int n = 1 + round % 12;
        for (int i = 0; i < n; ++i) {
            state = state * 214013u + 2531011u;
            // Bits 16 to 23 are used because the low bits of such a generator repeat after short
            // periods.
            const uint8_t b = static_cast<uint8_t>(state >> 16);
            // Every third round consists only of ESC and '[', which piles up sequence starts far
            // more densely than random bytes would.
            bytes += static_cast<char>(round % 3 == 0 ? (b % 2 ? 0x1B : '[') : b);
        }
        decoder.feed(bytes, 0, keys);
        decoder.expire(10000, keys);
        decoder.expire(20000, keys);
        // Checked after two expirations, so input that needs a second one to drain passes as well.
        EXPECT_FALSE(decoder.holding());
    }
}

} // namespace
} // namespace platform
