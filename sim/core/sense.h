#pragma once
// Named sense conditions {key, asc, ascq}: every target fails a command with one of these.
#include <cstdint>

namespace sim {

struct Sense {
    uint8_t key = 0;
    uint8_t asc = 0;
    uint8_t ascq = 0;
    constexpr bool operator==(const Sense&) const = default;
};

namespace sense {
inline constexpr Sense NoSense{0x0, 0x00, 0x00};
inline constexpr Sense BecomingReady{0x2, 0x04, 0x01};
inline constexpr Sense NoMedium{0x2, 0x3A, 0x00};
// Vendor condition of a drive left with its boot block only: it waits for a firmware download.
inline constexpr Sense FirmwareMissing{0x2, 0x80, 0x00};
inline constexpr Sense UnrecoveredReadError{0x3, 0x11, 0x00};
inline constexpr Sense WriteError{0x3, 0x0C, 0x00};
inline constexpr Sense DiagnosticFailure{0x4, 0x40, 0x80};
inline constexpr Sense ParameterListLengthError{0x5, 0x1A, 0x00};
inline constexpr Sense InvalidOpcode{0x5, 0x20, 0x00};
inline constexpr Sense LbaOutOfRange{0x5, 0x21, 0x00};
inline constexpr Sense InvalidWriteAddress{0x5, 0x21, 0x02};
inline constexpr Sense InvalidFieldInCdb{0x5, 0x24, 0x00};
inline constexpr Sense LunNotSupported{0x5, 0x25, 0x00};
inline constexpr Sense InvalidFieldInParameters{0x5, 0x26, 0x00};
inline constexpr Sense CommandSequenceError{0x5, 0x2C, 0x00};
inline constexpr Sense SavingNotSupported{0x5, 0x39, 0x00};
inline constexpr Sense RemovalPrevented{0x5, 0x53, 0x02};
inline constexpr Sense IllegalModeForTrack{0x5, 0x64, 0x00};
inline constexpr Sense PowerOnReset{0x6, 0x29, 0x00};
inline constexpr Sense MediumMayHaveChanged{0x6, 0x28, 0x00};
} // namespace sense

// Fixed-format sense data as the drive returns it: 26 bytes (information 3-6, additional length 7,
// ASC/ASCQ 12/13, vendor bytes 18-25).
inline constexpr uint8_t SenseDataLength = 26;

} // namespace sim
