/*
 * Sets up a complete workbench program for a test and scripts its user. start() builds the
 * platform, the program state, the console and the transport in that order, and has to run before
 * anything that uses x() or platform(). From then on each wait for a key passes through the
 * keyboard's exhausted handler, which stores a screen snapshot and hands out the next prepared
 * answer. useTestBus() can then replace the simulated bus with a scripted one.
 */
#include "tests/workbench_transport/workbench_fixture.h"

#include <fstream>
#include <unistd.h>

#include "workbench/console/console.h"
#include "workbench/transport/transport.h"

namespace xcdb::test {

namespace fs = std::filesystem;

// Looks at one row at a time, so text that wraps onto the next row is not found.
bool Snapshot::contains(const std::string& text) const {
    for (const std::string& r : rows)
        if (r.find(text) != std::string::npos) return true;
    return false;
}

WorkbenchTest::WorkbenchTest() {
    static int serial = 0;
    // The process id separates test programs running side by side, the serial number the fixtures
    // within one.
    folder_ = fs::temp_directory_path() /
              ("workbench_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    fs::create_directories(folder_);
}

WorkbenchTest::~WorkbenchTest() {
    release();
    // The overload with an error code is used because an exception must not leave a destructor.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

void WorkbenchTest::release() {
    // The program state refers to the platform, and the test manager to the platform and the test
    // bus, so these two go first.
    x_.reset();
    testManager_.reset();
    platform_.reset();
    testBus_.reset();
    answers_.clear();
    waits_.clear();
}

void WorkbenchTest::start(InterfaceKind kind, const std::string& benchText) {
    release();
    platform::StartupOptions options;
    options.bus = platform::StartupOptions::Bus::Sim;
    options.virtualClock = true;
    options.io = platform::StartupOptions::Io::None;
    options.keysFile = (folder_ / "keys.txt").string();
    std::ofstream(options.keysFile).flush();
    if (!benchText.empty()) {
        options.benchFile = (folder_ / "bench.toml").string();
        std::ofstream(options.benchFile) << benchText;
    }
    std::string error;
    platform_ = platform::Platform::create(options, platform::ScreenKind::FullScreen, error);
    ASSERT_NE(platform_, nullptr) << error;
    x_ = std::make_unique<Xcdb>(*platform_);
    // Throws instead of ending the process, so a test can catch the status and the remaining tests
    // still run.
    x_->console.exitProgram = [](int status) { throw ProgramEnded{status}; };
    x_->interfaceKind = kind;
    x_->DataBuffer = std::make_unique<uint8_t[]>(kDataBufferSize);
    std::fill_n(x_->DataBuffer.get(), kDataBufferSize, 0xFF);
    platform::Keyboard& keyboard = x_->console.keyboard;
    // With one answer left, the first wait takes a snapshot, pushes the key and returns false. The
    // next wait takes another snapshot and returns true, and the second callback throws.
    keyboard.setExhaustedHandler(
        [this, &keyboard](bool waiting) {
            if (!waiting) return false;
            waits_.push_back(screen());
            if (answers_.empty()) return true;
            keyboard.push(answers_.front());
            answers_.pop_front();
            return false;
        },
        [] { throw KeysRanOut{}; });
    InitConsole(x_->console);
    ASSERT_EQ(OpenWin(x_->console, 1, 1, 80, 25, 15, 0, 11, 0, " SCSI Workbench version 2.04 ", 15, 10), 0);
    ASSERT_EQ(OpenAspiManager(*x_), 1);
}

platform::TestBus& WorkbenchTest::useTestBus(std::vector<platform::AdapterInfo> adapters) {
    testBus_ = std::make_unique<platform::TestBus>(&platform_->clock());
    testBus_->setAdapters(std::move(adapters));
    testManager_ = std::make_unique<platform::AspiManager>(platform_->dos(), *testBus_, platform_->clock());
    testManager_->install();
    // Reopening makes AspiEntry name the new manager. EXPECT is used because ASSERT cannot return
    // from a function that has a result.
    EXPECT_EQ(OpenAspiManager(*x_), 1);
    return *testBus_;
}

void WorkbenchTest::answerText(const std::string& text) {
    for (char c : text)
        answers_.push_back(platform::biosKeyForChar(c));
}

Snapshot WorkbenchTest::screen() const {
    Snapshot s;
    const platform::TextScreen& screen = platform_->screen();
    for (int row = 0; row < platform::TextScreen::kRows; ++row) {
        std::string text;
        std::vector<uint8_t> attrs;
        for (int col = 0; col < platform::TextScreen::kColumns; ++col) {
            const platform::Cell cell = screen.peek(col, row);
            text.push_back(char(cell.ch));
            attrs.push_back(cell.attr);
        }
        s.rows.push_back(text);
        s.attrs.push_back(attrs);
    }
    // The screen counts from 0, the snapshot from 1.
    s.cursorCol = screen.cursorCol() + 1;
    s.cursorRow = screen.cursorRow() + 1;
    s.cursorVisible = screen.cursorVisible();
    return s;
}

CommandEntry& WorkbenchTest::useCommand(int index, const char* name, std::initializer_list<uint8_t> cdb,
                                        uint32_t dataSize, uint16_t direction) {
    CommandEntry& e = x_->commands[size_t(index)];
    e = CommandEntry{};
    std::snprintf(e.name, sizeof e.name, "%-24s", name);
    int i = 0;
    for (uint8_t b : cdb)
        e.cdbBytes[i++] = b;
    e.cdbLen = int16_t(cdb.size());
    e.dataSize = dataSize;
    e.direction = direction;
    e.errorStop = 1;
    // The count only grows: index 4 with 2 commands makes it 5, while a lower index leaves it
    // alone.
    if (x_->commandCount <= index) x_->commandCount = int16_t(index + 1);
    x_->currentCommand = int16_t(index);
    return e;
}

} // namespace xcdb::test
