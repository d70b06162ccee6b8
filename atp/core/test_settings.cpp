/*
 * Turns an item's speed argument into the matching fields of TestSettings, so one item operation
 * can serve several speeds. The seek getters pack loop count, maximum and average into a
 * SeekSettings by value; the spin and PKT getters give a single number. Nothing is changed or
 * checked here, so a 0 can come from an unknown speed as well as from a value the setup file left
 * at 0.
 */
#include "atp/core/test_settings.h"

namespace atp {

SeekSettings TestSettings::FullCD(int speed) const {
    switch (speed) {
    case 1:
        // The order must follow the members of SeekSettings; all three are int16_t, so a swap
        // would compile unnoticed.
        return {FullCDLoopX1, FullCDMaxX1, FullCDAveX1};
    case 2:
        return {FullCDLoopX2, FullCDMaxX2, FullCDAveX2};
    case 4:
        return {FullCDLoopX4, FullCDMaxX4, FullCDAveX4};
    default:
        return {};
    }
}

SeekSettings TestSettings::OneThirdCD(int speed) const {
    switch (speed) {
    case 1:
        return {OneThirdCDLoopX1, OneThirdCDMaxX1, OneThirdCDAveX1};
    case 2:
        return {OneThirdCDLoopX2, OneThirdCDMaxX2, OneThirdCDAveX2};
    case 4:
        return {OneThirdCDLoopX4, OneThirdCDMaxX4, OneThirdCDAveX4};
    default:
        return {};
    }
}

SeekSettings TestSettings::RndCD(int speed) const {
    switch (speed) {
    case 1:
        return {RndCDLoopX1, RndCDMaxX1, RndCDAveX1};
    case 2:
        return {RndCDLoopX2, RndCDMaxX2, RndCDAveX2};
    case 4:
        return {RndCDLoopX4, RndCDMaxX4, RndCDAveX4};
    default:
        return {};
    }
}

// Speed 4 ends in the default branch here, unlike in FullCD.
SeekSettings TestSettings::FullCDR(int speed) const {
    switch (speed) {
    case 1:
        return {FullCDRLoopX1, FullCDRMaxX1, FullCDRAveX1};
    case 2:
        return {FullCDRLoopX2, FullCDRMaxX2, FullCDRAveX2};
    default:
        return {};
    }
}

SeekSettings TestSettings::OneThirdCDR(int speed) const {
    switch (speed) {
    case 1:
        return {OneThirdCDRLoopX1, OneThirdCDRMaxX1, OneThirdCDRAveX1};
    case 2:
        return {OneThirdCDRLoopX2, OneThirdCDRMaxX2, OneThirdCDRAveX2};
    default:
        return {};
    }
}

SeekSettings TestSettings::RndCDR(int speed) const {
    switch (speed) {
    case 1:
        return {RndCDRLoopX1, RndCDRMaxX1, RndCDRAveX1};
    case 2:
        return {RndCDRLoopX2, RndCDRMaxX2, RndCDRAveX2};
    default:
        return {};
    }
}

// SpinUp(2) gives SpinUpX2, while SpinUp(3) gives 0.
int16_t TestSettings::SpinUp(int speed) const {
    return speed == 1 ? SpinUpX1 : speed == 2 ? SpinUpX2 : speed == 4 ? SpinUpX4 : 0;
}

int16_t TestSettings::SpinDown(int speed) const {
    return speed == 1 ? SpinDownX1 : speed == 2 ? SpinDownX2 : speed == 4 ? SpinDownX4 : 0;
}

// Only speeds 1 and 2 have fields, so 4 gives 0.
int16_t TestSettings::PKTSize(int speed) const {
    return speed == 1 ? PKTSizeX1 : speed == 2 ? PKTSizeX2 : 0;
}
int16_t TestSettings::PKTLoop(int speed) const {
    return speed == 1 ? PKTLoopX1 : speed == 2 ? PKTLoopX2 : 0;
}

} // namespace atp
