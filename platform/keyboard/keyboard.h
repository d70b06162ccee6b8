#pragma once
// The BIOS keyboard: key codes are scan code << 8 | character code, as int 16h gives them (US PC
// keyboard). Keys come from a terminal (or a key script) through push(); the hot keys of the
// simulated bench are taken out before a program sees them.
#include <cstdint>
#include <deque>
#include <functional>

#include "platform/clock/clock.h"

namespace platform {

namespace key {
inline constexpr uint16_t Esc = 0x011B;
inline constexpr uint16_t Enter = 0x1C0D;
inline constexpr uint16_t Backspace = 0x0E08;
inline constexpr uint16_t Tab = 0x0F09;
inline constexpr uint16_t Space = 0x3920;
inline constexpr uint16_t Up = 0x4800;
inline constexpr uint16_t Down = 0x5000;
inline constexpr uint16_t Left = 0x4B00;
inline constexpr uint16_t Right = 0x4D00;
inline constexpr uint16_t Home = 0x4700;
inline constexpr uint16_t End = 0x4F00;
inline constexpr uint16_t PgUp = 0x4900;
inline constexpr uint16_t PgDn = 0x5100;
inline constexpr uint16_t Insert = 0x5200;  // also keypad 0 without Num Lock
inline constexpr uint16_t Keypad0 = 0x5230; // keypad 0 with Num Lock
inline constexpr uint16_t Delete = 0x5300;
inline constexpr uint16_t CtrlPgUp = 0x8400;
inline constexpr uint16_t CtrlPgDn = 0x7600;
inline constexpr uint16_t CtrlC = 0x2E03;
inline constexpr uint16_t CtrlBreak = 0x0000;
inline constexpr uint16_t F1 = 0x3B00, F2 = 0x3C00, F3 = 0x3D00, F4 = 0x3E00, F5 = 0x3F00, F6 = 0x4000,
                          F7 = 0x4100, F8 = 0x4200, F9 = 0x4300, F10 = 0x4400, F11 = 0x8500, F12 = 0x8600;
} // namespace key

// BIOS shift flags (0040:0017).
namespace shift {
inline constexpr uint8_t RightShift = 0x01, LeftShift = 0x02, Ctrl = 0x04, Alt = 0x08, ScrollLock = 0x10,
                         NumLock = 0x20, CapsLock = 0x40, Insert = 0x80;
}

// US keyboard table: the BIOS code of a printable character, of Ctrl+letter, of Alt+letter or digit.
// A character that has no key of its own (code page 437 above 7Fh) comes with scan code 0, as the
// BIOS gives Alt+keypad entries; 0 for what is no key at all.
uint16_t biosKeyForChar(char c);
uint16_t biosKeyForCtrl(char letter); // 'A'..'Z' (or 'a'..'z')
uint16_t biosKeyForAlt(char c);       // letters and digits, also - = [ ] ; ' ` \ , . /; character code 0
// The scan code of the main-keyboard key that types c (0 when none).
uint8_t scanCodeForChar(char c);

class Keyboard {
  public:
    explicit Keyboard(Clock& clock);

    // int 16h AH=00h: waits (Idle on every pass) and removes the key.
    uint16_t readKey();
    // int 16h AH=01h: whether a key waits; the key stays.
    bool keyWaiting();
    void flush();
    uint8_t shiftState() const { return shift_; }
    void setShiftState(uint8_t flags) { shift_ = flags; }

    // Keys arriving from the terminal or the key script.
    void push(uint16_t code);
    // Asked first for every pushed key; returns true when it took the key (bench hot keys).
    void setHotKeyFilter(std::function<bool(uint16_t)> filter) { filter_ = std::move(filter); }
    // Polls the terminal for input; called while looking for keys.
    void setInputPump(std::function<void()> pump) { pump_ = std::move(pump); }
    // Runs at the start of every readKey() (the wiring brings the terminal up to date there).
    void setKeyReadHook(std::function<void()> hook) { keyReadHook_ = std::move(hook); }
    // Keys waiting in the buffer.
    size_t pending() const { return queue_.size(); }
    // Clock time (nowUs) since which keyWaiting() has found no key in every call; -1 while a key
    // waits or no one asked. The wiring uses it to tell a long idle poll from a break check.
    int64_t emptyPollingSinceUs() const { return pollingSinceUs_; }
    // Called when no key can ever come (a key script ran out) and the program waits for one.
    // isExhausted(waiting) is asked when the queue is empty: waiting = true from readKey(), false
    // from keyWaiting() (the wiring then also asks that nothing else happened for a while, so that
    // break checks inside a long test do not end the program). When it says yes, onExhausted runs
    // (it writes the screen file and ends the program with status 3). Should it return, readKey()
    // gives Esc, so that a test without an exit handler cannot hang.
    void setExhaustedHandler(std::function<bool(bool waiting)> isExhausted,
                             std::function<void()> onExhausted);

  private:
    void pump();
    Clock& clock_;
    std::deque<uint16_t> queue_;
    uint8_t shift_ = shift::NumLock;
    std::function<bool(uint16_t)> filter_;
    std::function<void()> pump_;
    std::function<bool(bool)> isExhausted_;
    std::function<void()> onExhausted_;
    std::function<void()> keyReadHook_;
    int64_t pollingSinceUs_ = -1;
};

} // namespace platform
