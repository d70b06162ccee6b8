#pragma once
// A workbench program state over the simulated bench on the virtual clock, with a headless screen.
// Keys are given in two ways: typeAhead() puts a key into the buffer now (it is there when the
// program looks between commands), answer() keeps keys back until the program waits for one; the
// screen is taken at every such wait, so a window can be looked at while it was shown. A program
// that waits for a key none is left for fails the test instead of hanging.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/aspi/aspi_manager.h"
#include "platform/bus/test_bus.h"
#include "wiring/platform.h"
#include "workbench/xcdb.h"

namespace xcdb::test {

struct KeysRanOut {};
struct ProgramEnded {
    int status;
};

// The screen as it was while the program waited for a key: 25 rows of 80 characters.
struct Snapshot {
    std::vector<std::string> rows;
    std::vector<std::vector<uint8_t>> attrs;
    int cursorCol = 0, cursorRow = 0; // 1-based, whole screen
    bool cursorVisible = false;
    const std::string& row(int screenRow) const { return rows[size_t(screenRow - 1)]; }
    uint8_t attr(int col, int screenRow) const { return attrs[size_t(screenRow - 1)][size_t(col - 1)]; }
    bool contains(const std::string& text) const;
};

class WorkbenchTest : public ::testing::Test {
  protected:
    WorkbenchTest();
    ~WorkbenchTest() override;

    // Builds the platform (bench file text, empty: the built-in service bench), the program state
    // with its data buffer (FFh), the console and the main window, and opens the transport. A
    // second start() begins afresh.
    void start(InterfaceKind kind = InterfaceKind::Aspi, const std::string& benchText = "");
    // Puts the manager over a scripted bus (adapter "TEST ADAPTER"), reopened for the program.
    platform::TestBus& useTestBus(std::vector<platform::AdapterInfo> adapters = {{"TEST ADAPTER", 7}});

    void typeAhead(uint16_t key) { x().console.keyboard.push(key); }
    void answer(std::initializer_list<uint16_t> keys) { answers_.insert(answers_.end(), keys); }
    void answerText(const std::string& text); // one key per character, as the US keyboard gives it
    size_t answersLeft() const { return answers_.size(); }
    const std::vector<Snapshot>& waits() const { return waits_; }

    Snapshot screen() const;
    // A command entry made current: name, CDB, data size, direction; error stop on.
    CommandEntry& useCommand(int index, const char* name, std::initializer_list<uint8_t> cdb,
                             uint32_t dataSize, uint16_t direction);

    Xcdb& x() { return *x_; }
    platform::Platform& platform() { return *platform_; }
    const std::filesystem::path& folder() const { return folder_; }

  private:
    void release();
    std::filesystem::path folder_;
    std::unique_ptr<platform::Platform> platform_;
    std::unique_ptr<Xcdb> x_;
    std::unique_ptr<platform::TestBus> testBus_;
    std::unique_ptr<platform::AspiManager> testManager_;
    std::deque<uint16_t> answers_;
    std::vector<Snapshot> waits_;
};

} // namespace xcdb::test
