/*
 * Builds and reads the header of a firmware image and generates the data that follows it.
 * makeImage() fills the data first, then takes both byte sums over it and stores them in the
 * header, high byte first. parseHeader() goes the other way, but is given only the header, so it
 * copies the sums out without comparing them with any data.
 */
#include "sim/drive/firmware_image.h"

#include <cstring>

#include "sim/core/identity.h"

namespace sim::firmware {

namespace {
constexpr char Magic[4] = {'Z', '4', '7', 'F'};
} // namespace

uint16_t byteSum(const uint8_t* data, size_t n) {
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += data[i];
    return static_cast<uint16_t>(s);
}

// Every refusal comes before the first write to info, so on false info is untouched and only why
// is set.
bool parseHeader(const uint8_t* h, ImageInfo& info, std::string& why) {
    if (std::memcmp(h, Magic, 4) != 0) {
        why = "not a KRZ47R firmware image";
        return false;
    }
    if (h[5] != 1) {
        why = "unknown header format";
        return false;
    }
    if (h[4] == 1) {
        info.dataSize = SmallData;
    } else if (h[4] == 2) {
        info.dataSize = LargeData;
    } else {
        why = "bad size code";
        return false;
    }
    info.revision.assign(reinterpret_cast<const char*>(h + 6), 4);
    info.date.assign(reinterpret_cast<const char*>(h + 10), 11);
    info.bootSum = static_cast<uint16_t>((h[22] << 8) | h[23]);
    info.imageSum = static_cast<uint16_t>((h[24] << 8) | h[25]);
    return true;
}

std::vector<uint8_t> makeImage(uint32_t dataSize, const std::string& revision, const std::string& date) {
    std::vector<uint8_t> file(HeaderSize + dataSize, 0);
    uint8_t* d = file.data() + HeaderSize;
    uint32_t seed = 0;
    // The seed makes the data differ by revision: "1.08" gives 1505509, so data byte 0 is E5h.
    for (char c : revision)
        seed = seed * 31 + static_cast<uint8_t>(c);
    for (uint32_t i = 0; i < dataSize; ++i)
        d[i] = static_cast<uint8_t>((i * 131u + (i >> 9) + seed) & 0xFF);
    // A readable tag near the start of the code, so a memory dump shows what is in the flash.
    const std::string tag = "KRZ47R FIRMWARE " + paddedText(revision, 4) + " " + paddedText(date, 11);
    std::memcpy(d + 0x40, tag.data(), tag.size());
    uint8_t* h = file.data();
    std::memcpy(h, Magic, 4);
    h[4] = dataSize == LargeData ? 2 : 1;
    h[5] = 1;
    std::memcpy(h + 6, paddedText(revision, 4).data(), 4);
    std::memcpy(h + 10, paddedText(date, 11).data(), 11);
    // The sums are taken after the tag is in place: it lies inside the boot block and so counts in
    // both.
    const uint16_t boot = byteSum(d, BootBlockData);
    const uint16_t all = byteSum(d, dataSize);
    h[22] = static_cast<uint8_t>(boot >> 8);
    h[23] = static_cast<uint8_t>(boot);
    h[24] = static_cast<uint8_t>(all >> 8);
    h[25] = static_cast<uint8_t>(all);
    return file;
}

} // namespace sim::firmware
