#pragma once
// Every setup value of atpZ47, named after its setup key ("SpinDown(x1)" -> SpinDownX1,
// "1/3CDLoop(x2)" -> OneThirdCDLoopX2, "I/FTime" -> IFTime), plus the two SCSI IDs.
// All fields start at zero; a key the setup file does not name keeps that zero.
#include <array>
#include <bitset>
#include <cstdint>

namespace atp {

inline constexpr int kItemCount = 24;
inline constexpr int kSetupKeyCount = 71;
inline constexpr int kInquiryTextRoom = 21; // room for 20 characters and the end
inline constexpr int kVendorWidth = 8, kProductWidth = 16, kRevisionWidth = 4;

// Loop count and limits of one seek item.
struct SeekSettings {
    int16_t loop = 0;
    int16_t max = 0;
    int16_t ave = 0;
};

struct TestSettings {
    int16_t ExecMode = 0;
    int16_t DataSave = 0;
    std::array<bool, kItemCount> itemOff{}; // OffItem, index = item number - 1
    char Vendor[kInquiryTextRoom] = {};
    char Product[kInquiryTextRoom] = {};
    char Revision[kInquiryTextRoom] = {};

    int16_t SpinDownX1 = 0, SpinDownX2 = 0, SpinDownX4 = 0;
    int16_t SpinUpX1 = 0, SpinUpX2 = 0, SpinUpX4 = 0;

    int16_t FullCDLoopX1 = 0, FullCDMaxX1 = 0, FullCDAveX1 = 0;
    int16_t FullCDLoopX2 = 0, FullCDMaxX2 = 0, FullCDAveX2 = 0;
    int16_t FullCDLoopX4 = 0, FullCDMaxX4 = 0, FullCDAveX4 = 0;
    int16_t OneThirdCDLoopX1 = 0, OneThirdCDMaxX1 = 0, OneThirdCDAveX1 = 0;
    int16_t OneThirdCDLoopX2 = 0, OneThirdCDMaxX2 = 0, OneThirdCDAveX2 = 0;
    int16_t OneThirdCDLoopX4 = 0, OneThirdCDMaxX4 = 0, OneThirdCDAveX4 = 0;
    int16_t RndCDLoopX1 = 0, RndCDMaxX1 = 0, RndCDAveX1 = 0;
    int16_t RndCDLoopX2 = 0, RndCDMaxX2 = 0, RndCDAveX2 = 0;
    int16_t RndCDLoopX4 = 0, RndCDMaxX4 = 0, RndCDAveX4 = 0;

    int16_t AudioL = 0, AudioR = 0, AudioM = 0;
    int16_t Eject = 0;
    int16_t TestSubDT = 0;
    int16_t LastEject = 0;
    int16_t Pause10c = 0;
    int16_t PKTSizeX1 = 0, PKTLoopX1 = 0, PKTSizeX2 = 0, PKTLoopX2 = 0;

    int16_t FullCDRLoopX1 = 0, FullCDRMaxX1 = 0, FullCDRAveX1 = 0;
    int16_t FullCDRLoopX2 = 0, FullCDRMaxX2 = 0, FullCDRAveX2 = 0;
    int16_t OneThirdCDRLoopX1 = 0, OneThirdCDRMaxX1 = 0, OneThirdCDRAveX1 = 0;
    int16_t OneThirdCDRLoopX2 = 0, OneThirdCDRMaxX2 = 0, OneThirdCDRAveX2 = 0;
    int16_t RndCDRLoopX1 = 0, RndCDRMaxX1 = 0, RndCDRAveX1 = 0;
    int16_t RndCDRLoopX2 = 0, RndCDRMaxX2 = 0, RndCDRAveX2 = 0;

    int16_t IFTime = 0;
    int16_t SelectTest = 0;
    uint8_t Wtype = 0;
    // Which keys the setup file named (by their place in the key table), so that a count given as
    // 0 is told apart from one never given.
    std::bitset<kSetupKeyCount> given;

    uint8_t initiatorId = 7; // /I:, ALT-I; not from the setup file
    uint8_t targetId = 6;    // /T:, ALT-I

    // The settings of one item by its speed argument (1, 2 or 4; the CD-R items know 1 and 2).
    // An unknown speed gives all zeros.
    SeekSettings FullCD(int speed) const;
    SeekSettings OneThirdCD(int speed) const;
    SeekSettings RndCD(int speed) const;
    SeekSettings FullCDR(int speed) const;
    SeekSettings OneThirdCDR(int speed) const;
    SeekSettings RndCDR(int speed) const;
    int16_t SpinUp(int speed) const;
    int16_t SpinDown(int speed) const;
    int16_t PKTSize(int speed) const;
    int16_t PKTLoop(int speed) const;
};

} // namespace atp
