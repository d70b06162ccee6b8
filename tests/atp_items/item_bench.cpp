/*
 * Runs a whole program on a simulated drive and lets a test feed it keys and read back what it
 * did. The constructor writes the bench text to a temporary file, creates the platform from it and
 * builds the program on that platform's devices. Keys go in through the platform's keyboard, while
 * screen text, log and commands are read out after an item ran. The command helpers share one
 * mark, firstCommand_, into the list of commands received by target 6.
 */
#include "tests/atp_items/item_bench.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "atp/core/startup.h"
#include "platform/keyboard/keyboard.h"

namespace items_test {

namespace {

std::string TempFile(const char* stem) {
    // mkstemp rewrites the X characters in place, so the name must be a writable string. The file
    // stays behind, empty and closed, to be reopened by name.
    std::string name = ::testing::TempDir() + stem + "XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd >= 0) close(fd);
    return name;
}

} // namespace

std::string ServiceBench(const std::string& extra) {
    return "seed = 1997\nstart = 1997-06-02T08:30:00\n[targets.6]\nmodel = \"KRZ47R\"\n" + extra;
}

std::string StationBench(const std::string& extra) {
    return "seed = 1997\nstart = 1997-06-02T08:30:00\n[fixture]\npressed = 5\nblank = 5\nrecorded = 5\n"
           "[targets.6]\nmodel = \"KRZ47R\"\n" +
           extra;
}

ItemBench::ItemBench(const std::string& benchText)
    : benchFile_(TempFile("atp_items_bench")), screenFile_(TempFile("atp_items_screen")),
      logFile_(TempFile("atp_items_log")) {
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // create reads it.
    std::ofstream(benchFile_) << benchText;
    platform::StartupOptions options;
    options.bus = platform::StartupOptions::Bus::Sim;
    options.benchFile = benchFile_;
    options.virtualClock = true;
    options.screenFile = screenFile_; // headless
    std::string error;
    platform_ = platform::Platform::create(options, platform::ScreenKind::FullScreen, error);
    if (!platform_) throw std::runtime_error(error);
    // The second callback throws, so an item that blocks on an empty queue ends the test instead
    // of hanging.
    platform_->keyboard().setExhaustedHandler([](bool waiting) { return waiting; },
                                              [] { throw NoMoreKeys(); });
    platform::Platform& pf = *platform_;
    program_ = std::make_unique<atp::AtpProgram>(
        atp::AtpMachine{pf.clock(), pf.screen(), pf.text(), pf.keyboard(), pf.dos(), pf.ports(), [] {}});
    program_->log.setPath(logFile_);
    atp::AllocateBuffers(*program_);
    program_->screen.InitScreen();
    program_->drive.OpenAspi(program_->settings.initiatorId, program_->settings.targetId);
    program_->fixture.FixtureInit();
}

ItemBench::~ItemBench() {
    // The program goes first because it was built on the platform's devices; the files are removed
    // after both.
    program_.reset();
    platform_.reset();
    for (const std::string& f : {benchFile_, screenFile_, logFile_, atp::RecordPathFor(logFile_)})
        std::remove(f.c_str());
}

void ItemBench::StartRun() {
    program_->fixture.FixtureClamp();
    program_->fixture.FixturePower(1);
}

void ItemBench::ClearAttentions() {
    uint8_t sense[255] = {};
    for (int i = 0; i < 4; ++i) {
        // The low four bits of byte 2 are the sense key, and 6 is UNIT ATTENTION. Two pending
        // attentions take three requests, the third ending the loop.
        if (program_->drive.RequestSense(program_->settings.targetId, sense) != 0 || (sense[2] & 0x0F) != 6)
            return;
    }
}

void ItemBench::Keys(std::initializer_list<uint16_t> codes) {
    for (uint16_t c : codes)
        platform_->keyboard().push(c);
}

std::string ItemBench::Cells(int col, int row, int count) const {
    std::string out;
    // Column 80 ends the row: 14 cells from column 70 give 10 characters.
    for (int c = col; c < col + count && c < 80; ++c)
        out.push_back(char(platform_->screen().peek(c, row).ch));
    return out;
}

std::string ItemBench::Result(int n) const {
    return Cells(atp::ResultColumn(n), atp::ResultRow(n), 14);
}

std::string ItemBench::Message(int back) const {
    std::string s = Cells(1, 22 - back, 64);
    // On a blank line find_last_not_of gives npos, and adding 1 wraps to 0, so the result is
    // empty.
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string ItemBench::Log() {
    program_->log.Close();
    std::ifstream in(logFile_);
    std::stringstream ss;
    ss << in.rdbuf();
    // An item alone leaves its values in the drive line, which only the run driver ends.
    return ss.str() + program_->log.Line();
}

std::string ItemBench::Opcodes() const {
    const auto& all = static_cast<sim::SimBench*>(platform_->bench())->received(6);
    std::string out;
    char hex[4];
    for (size_t i = firstCommand_; i < all.size(); ++i) {
        std::snprintf(hex, sizeof hex, "%02X ", all[i].cdb[0]);
        out += hex;
    }
    return out;
}

const sim::CommandRecord& ItemBench::Command(int i) const {
    return static_cast<sim::SimBench*>(platform_->bench())->received(6).at(firstCommand_ + size_t(i));
}

size_t ItemBench::CommandCount() const {
    return static_cast<sim::SimBench*>(platform_->bench())->received(6).size() - firstCommand_;
}

void ItemBench::ClearCommands() {
    // Only the mark moves; the bench keeps its older commands.
    firstCommand_ = static_cast<sim::SimBench*>(platform_->bench())->received(6).size();
}

} // namespace items_test
