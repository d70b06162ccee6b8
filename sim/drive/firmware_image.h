#pragma once
// The KRZ47R firmware image file: a 30-byte header block, then 256 KiB or 512 KiB of image data.
// The download sends file bytes 0-25 of the header (the drive stores them at buffer offset 0) and the
// image data at buffer offsets equal to the file offsets (file byte 30 at offset 30); header bytes
// 26-29 never reach the drive. Header layout (multi-byte values most significant byte first):
//   0-3   "Z47F"
//   4     size code: 1 = 256 KiB of image data, 2 = 512 KiB
//   5     header format 1
//   6-9   firmware revision (INQUIRY bytes 32-35)
//   10-20 firmware date (INQUIRY bytes 36-46)
//   21    0
//   22-23 16-bit byte sum of the boot block (image data bytes 0-32767)
//   24-25 16-bit byte sum of all image data
//   26-29 0 (not sent)
#include <cstdint>
#include <string>
#include <vector>

namespace sim::firmware {

inline constexpr uint32_t HeaderSize = 30;
inline constexpr uint32_t HeaderSent = 26;
inline constexpr uint32_t SmallData = 262144;
inline constexpr uint32_t LargeData = 524288;
inline constexpr uint32_t BootBlockData = 32768;
inline constexpr uint32_t BufferSize = HeaderSize + LargeData;

struct ImageInfo {
    std::string revision; // 4 characters
    std::string date;     // 11 characters
    uint32_t dataSize = 0;
    uint16_t bootSum = 0;
    uint16_t imageSum = 0;
};

uint16_t byteSum(const uint8_t* data, size_t n);
// Reads the header (at least HeaderSent bytes); false with the reason when it is not an image.
bool parseHeader(const uint8_t* header, ImageInfo& info, std::string& why);
// A complete image file: dataSize is SmallData or LargeData; revision and date are padded or cut
// to 4 and 11 characters.
std::vector<uint8_t> makeImage(uint32_t dataSize, const std::string& revision, const std::string& date);

} // namespace sim::firmware
