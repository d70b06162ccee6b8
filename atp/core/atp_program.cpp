/*
 * Builds and tears down the shared program state, and carries console text and keys. Construction
 * wires drive output to ConsoleOut and screen messages to the run record.
 */
#include "atp/core/atp_program.h"

#include <cstdio>

namespace atp {

AtpProgram::AtpProgram(const AtpMachine& m, platform::Platform* p)
    : machine(m), platform(p), screen(m.video, m.text, m.keyboard, m.bell), drive(m.dos, m.clock, screen),
      fixture(m.ports, m.clock, drive), list22(ItemList22), list24(ItemList24) {
    // The static buffers get far addresses once; the data buffers when they are allocated.
    m.dos.farMemory().map(SectorBuffer.data(), SectorBuffer.size());
    m.dos.farMemory().map(ModeBuffer.data(), ModeBuffer.size());
    // Both callbacks capture this, so the object must stay where it was built; copying is deleted.
    drive.setOutput([this](const std::string& text) { ConsoleOut(*this, text); });
    screen.setMessageTap([this](int col, std::string_view text) { record.AddMessage(col, text); });
}

AtpProgram::~AtpProgram() {
    platform::FarMemory& far = machine.dos.farMemory();
    far.unmap(SectorBuffer.data());
    far.unmap(ModeBuffer.data());
    // Unmapped here because the members free their memory only after this body.
    if (WriteBuffer) far.unmap(WriteBuffer.get());
    if (ReadBuffer) far.unmap(ReadBuffer.get());
}

void ConsoleOut(AtpProgram& p, const std::string& text) {
    if (p.stdoutIsScreen && p.screenTaken) {
        p.heldOutput += text;
        return;
    }
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

int ConsoleKey(AtpProgram& p) {
    uint8_t ch = p.machine.dos.consoleReadNoEcho();
    if (ch != 0) return ch;
    // F1 gives 0, then 59, so the result is 15104, above any plain character code.
    return p.machine.dos.consoleReadNoEcho() * 256;
}

} // namespace atp
