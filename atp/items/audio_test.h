#pragma once
// Items 12 and 13 of the 22-item list: a pause that holds the run until the operator is ready, and
// three passages of the pressed reference disc played while the operator changes the volume and
// the channel routing of the drive's two audio output ports.
#include <array>
#include <cstdint>

#include "atp/core/item.h"

namespace atp {

struct AudioControl {
    uint16_t port0Channel = 1; // 0 muted, 1 left, 2 right
    uint16_t port0Volume = 255;
    uint16_t port1Channel = 2;
    uint16_t port1Volume = 255;
    uint16_t channelIndex = 4; // position in ChannelMap
};

struct ChannelPair {
    uint16_t port0;
    uint16_t port1;
};
inline constexpr std::array<ChannelPair, 9> ChannelMap = {
    {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {0, 2}, {2, 0}, {0, 0}}};

// The 20-byte parameter list of MODE SELECT with the CD audio control page 0Eh, filled from control.
std::array<uint8_t, 20> AudioPageFor(const AudioControl& control);

// One waiting key during play: 1 when the operator quits the test, else 0.
int AudioKeys(AtpProgram& p, AudioControl& control, int n, int passage);

int PauseTest(AtpProgram& p, int n, const ItemArgs& args);
int PlayTrackTest(AtpProgram& p, int n, const ItemArgs& args);

} // namespace atp
