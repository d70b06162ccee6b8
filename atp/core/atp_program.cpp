#include "atp/core/atp_program.h"

namespace atp {

AtpProgram::AtpProgram(const AtpMachine& m, platform::Platform* p)
    : machine(m),
      platform(p),
      screen(m.video, m.text, m.keyboard, m.bell),
      drive(m.dos, m.clock, screen),
      fixture(m.ports, m.clock, drive),
      list22(ItemList22),
      list24(ItemList24) {
    // The static buffers get far addresses once; the data buffers when they are allocated.
    m.dos.farMemory().map(SectorBuffer.data(), SectorBuffer.size());
    m.dos.farMemory().map(ModeBuffer.data(), ModeBuffer.size());
}

AtpProgram::~AtpProgram() {
    platform::FarMemory& far = machine.dos.farMemory();
    far.unmap(SectorBuffer.data());
    far.unmap(ModeBuffer.data());
    if (WriteBuffer) far.unmap(WriteBuffer.get());
    if (ReadBuffer) far.unmap(ReadBuffer.get());
}

int ConsoleKey(AtpProgram& p) {
    uint8_t ch = p.machine.dos.consoleReadNoEcho();
    if (ch != 0) return ch;
    return p.machine.dos.consoleReadNoEcho() * 256;
}

} // namespace atp
