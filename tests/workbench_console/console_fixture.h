#pragma once
// A console over a fresh text memory, a virtual clock and a keyboard. keys() and type() are typed
// one at a time, each when the program reads a key with none waiting (so a flush before a wait does
// not eat them); a read with no key left throws NoMoreKeys, so a test sees where the program waited.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>

#include "platform/clock/clock.h"
#include "platform/keyboard/keyboard.h"
#include "platform/video/text_lib.h"
#include "platform/video/text_screen.h"
#include "workbench/console/console.h"

namespace xcdb::testing {

struct NoMoreKeys {};

class ConsoleTest : public ::testing::Test {
  protected:
    ConsoleTest()
        : clock(platform::makeVirtualClock()), text(screen), keyboard(*clock),
          console(screen, text, keyboard) {
        keyboard.setExhaustedHandler([](bool waiting) { return waiting; }, [] { throw NoMoreKeys{}; });
        keyboard.setKeyReadHook([this] {
            if (onRead) onRead();
            if (keyboard.pending() == 0 && !typed.empty()) {
                keyboard.push(typed.front());
                typed.pop_front();
            }
        });
        console.exitProgram = [this](int status) { exitStatus = status; };
        InitConsole(console);
    }

    void keys(std::initializer_list<uint16_t> codes) {
        for (uint16_t code : codes)
            typed.push_back(code);
    }
    void type(const char* chars) {
        for (; *chars; ++chars)
            typed.push_back(platform::biosKeyForChar(*chars));
    }
    // 1-based whole-screen cell.
    platform::Cell at(int col, int row) const { return screen.peek(col - 1, row - 1); }
    std::string rowText(int row, int col, int length) const {
        std::string s;
        for (int i = 0; i < length; ++i)
            s.push_back(char(at(col + i, row).ch));
        return s;
    }
    // Every cell a different character and attribute.
    void fillPattern() {
        for (int row = 0; row < 25; ++row)
            for (int col = 0; col < 80; ++col)
                screen.poke(col, row,
                            {uint8_t('!' + (row * 80 + col) % 90), uint8_t((row * 7 + col) & 0xFF)});
    }
    std::array<platform::Cell, 2000> snapshot() const {
        std::array<platform::Cell, 2000> cells;
        for (int i = 0; i < 2000; ++i)
            cells[i] = screen.peek(i % 80, i / 80);
        return cells;
    }

    std::unique_ptr<platform::Clock> clock;
    platform::TextScreen screen;
    platform::TextLib text;
    platform::Keyboard keyboard;
    Console console;
    std::deque<uint16_t> typed;
    std::function<void()> onRead; // runs at every key read, before the key is typed
    int exitStatus = -1;
};

} // namespace xcdb::testing
