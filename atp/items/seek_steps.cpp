#include "atp/items/seek_steps.h"

#include "atp/core/atp_program.h"

namespace atp {

int CheckSectorSum(AtpProgram& p) {
    const uint8_t* b = p.SectorBuffer.data();
    // Summed wide and cut to 16 bits at the end: the same sum, and one the compiler can vectorise.
    uint32_t sum = 0;
    for (int k = 0; k < 1023; ++k)
        sum += uint32_t(b[2 * k]) + 256u * b[2 * k + 1];
    return uint16_t(sum) == uint16_t(b[2046] + 256 * b[2047]) ? 0 : -1;
}

int CheckSectorAddress(AtpProgram& p, uint32_t address) {
    const uint8_t* b = p.SectorBuffer.data();
    // Bytes 10h 27h 00h hold 10000, which matches address 9999.
    const uint32_t held = uint32_t(b[0]) + 256u * b[1] + 65536u * b[2];
    return held == address + 1 ? 0 : -1;
}

void RandomPause(AtpProgram& p, int limit) {
    // The limit must not be 0, since it is the divisor.
    p.drive.DelayMs(int16_t(p.random.next() % limit));
}

} // namespace atp
