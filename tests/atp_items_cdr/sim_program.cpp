/*
 * Wires an item program to a simulated bench: clock, screen, keyboard, ASPI manager and drive
 * model. The constructor builds these in the order they depend on each other and ends by opening
 * ASPI for the program. The remaining methods let the drive settle and turn screen cells, log file
 * and received commands into strings to compare.
 */
#include "tests/atp_items_cdr/sim_program.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "atp/core/startup.h"

namespace atp_test {

namespace {

std::unique_ptr<platform::Clock> ClockFor(const sim::BenchConfig& config) {
    platform::VirtualClockSettings settings;
    if (config.start) settings.start = *config.start;
    return platform::makeVirtualClock(settings);
}

sim::BenchConfig Parse(std::string_view text) {
    sim::BenchConfig config;
    std::string error;
    // Throwing stops a test with a faulty bench text before anything runs on a half-filled
    // configuration.
    if (!sim::parseBenchText(text, "test bench", config, error)) throw std::runtime_error(error);
    return config;
}

} // namespace

// The text is parsed twice: here for the clock's start time, since keyboard and bench need the
// clock, and again for the bench itself.
SimProgram::SimProgram(std::string_view benchText)
    : clock(ClockFor(Parse(benchText))),
      text(video, platform::ColourRule::BlinkAbove15),
      keyboard(*clock),
      ports(platform::makeNoCardPorts()) {
    bench = std::make_unique<sim::SimBench>(*clock, Parse(benchText));
    aspi = std::make_unique<platform::AspiManager>(dos, bench->bus(), *clock);
    aspi->install();
    // The first function passes the waiting flag through; the second throws, so an item waiting
    // for a missing key ends the test instead of hanging.
    keyboard.setExhaustedHandler([](bool waiting) { return waiting; }, [] { throw NoMoreKeys(); });
    program = std::make_unique<atp::AtpProgram>(
        atp::AtpMachine{*clock, video, text, keyboard, dos, *ports, [] {}});
    char name[] = "/tmp/atp_cdr_logXXXXXX";
    int fd = mkstemp(name);
    // mkstemp has created the file and filled in the name; the log opens it by path, so the
    // descriptor is not needed.
    if (fd >= 0) close(fd);
    logPath = name;
    program->log.setPath(logPath);
    atp::AllocateBuffers(*program);
    program->fixture.FixtureInit(); // no card: the fixture counts as absent
    program->drive.OpenAspi(program->settings.initiatorId, program->settings.targetId);
}

SimProgram::~SimProgram() {
    // The program uses the log file and the other members, so it goes before the file is removed.
    program.reset();
    std::remove(logPath.c_str());
}

void SimProgram::settle(int ms) {
    program->drive.DelayMs(int16_t(ms));
    // Take the unit attentions of power-on and of the disc out of the way, as earlier items would.
    uint8_t sense[32] = {};
    for (int i = 0; i < 4; ++i) {
        program->drive.RequestSense(program->settings.targetId, sense);
        // Sense key 6 is unit attention. The first other key ends the loop, and four requests are
        // the limit.
        if ((sense[2] & 0x0F) != 6) break;
    }
}

std::string SimProgram::cells(int col, int row, int count) const {
    std::string out;
    // Cells beyond column 79 are left out, so the string can be shorter than count.
    for (int c = col; c < col + count && c < 80; ++c) out.push_back(char(video.peek(c, row).ch));
    return out;
}

std::string SimProgram::lastMessage(int back) const {
    std::string s = cells(1, 22 - back, 64);
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string SimProgram::logText() const {
    std::ifstream in(logPath);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string SimProgram::opcodes() const {
    std::string out;
    char hex[4];
    for (const auto& r : bench->received(6)) {
        std::snprintf(hex, sizeof hex, "%02X ", r.cdb[0]);
        out += hex;
    }
    return out;
}

} // namespace atp_test
