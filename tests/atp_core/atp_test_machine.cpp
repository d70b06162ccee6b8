/*
 * Builds an in-memory machine with a virtual clock on which tests run the program, feeding it
 * scripted keys and reading back the screen text. A second fixture starts the program on that
 * machine with a log file of its own, which its destructor deletes.
 */
#include "tests/atp_core/atp_test_machine.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

namespace atp_test {

TestMachine::TestMachine()
    : clock(platform::makeVirtualClock()), text(video, platform::ColourRule::BlinkAbove15), keyboard(*clock),
      bus(clock.get()), aspi(dos, bus, *clock) {
    aspi.install();
    bus.addTarget(0, 6); // the drive, answering GOOD to everything
    dos.setConsoleInput([this] { return keyboard.readKey(); }, [this] { return keyboard.keyWaiting(); });
    // Running out of scripted keys ends in an exception, so a test that queues too few does not
    // hang.
    keyboard.setExhaustedHandler([](bool waiting) { return waiting; }, [] { throw KeysExhausted(); });
}

TestMachine::~TestMachine() = default;

atp::AtpMachine TestMachine::machine() {
    // The bell callback holds this object's address, so the object must outlive the returned
    // machine and stay in place.
    return atp::AtpMachine{*clock, video, text, keyboard, dos, ports, [this] { ++bells; }};
}

void TestMachine::keys(std::initializer_list<uint16_t> codes) {
    for (uint16_t c : codes)
        keyboard.push(c);
}

void TestMachine::typeText(const std::string& t) {
    for (char c : t)
        keyboard.push(platform::biosKeyForChar(c));
}

std::string TestMachine::row(int r) const {
    return cells(0, r, 80);
}

std::string TestMachine::cells(int col, int r, int count) const {
    std::string out;
    // Clipped at column 80: cells(78, r, 5) yields two characters.
    for (int c = col; c < col + count && c < 80; ++c)
        out.push_back(char(video.peek(c, r).ch));
    return out;
}

TestProgram::TestProgram() : p(m.machine()) {
    std::string name = ::testing::TempDir() + "atp_logXXXXXX";
    int fd = mkstemp(name.data());
    // Only the unique name is needed; the empty file stays.
    if (fd >= 0) close(fd);
    logPath = name;
    p.log.setPath(logPath);
    atp::AllocateBuffers(p);
    p.drive.OpenAspi(p.settings.initiatorId, p.settings.targetId);
}

TestProgram::~TestProgram() {
    std::remove(logPath.c_str());
    std::remove(atp::RecordPathFor(logPath).c_str());
}

std::string TestProgram::logText() const {
    std::ifstream in(logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

} // namespace atp_test
