#pragma once
// Far addresses on a 64-bit machine. Request blocks carry 32-bit segment:offset addresses (offset in
// the low word, segment in the high word, as they lie in memory). Every buffer a program hands to the
// manager is mapped here at a linear address of its own (segment x 16 + offset), so the byte layouts
// stay as they were and an address resolves back to memory, offsets inside a buffer included.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform {

using FarPtr = uint32_t; // segment << 16 | offset

constexpr FarPtr makeFar(uint16_t segment, uint16_t offset) {
    return (uint32_t(segment) << 16) | offset;
}
constexpr uint16_t farSegment(FarPtr p) {
    return uint16_t(p >> 16);
}
constexpr uint16_t farOffset(FarPtr p) {
    return uint16_t(p & 0xFFFF);
}
constexpr uint32_t farLinear(FarPtr p) {
    return uint32_t(farSegment(p)) * 16 + farOffset(p);
}

// Reads and writes of little-endian fields in request blocks (offset, then segment for far addresses).
inline uint16_t getLe16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
inline uint32_t getLe32(const uint8_t* p) {
    return uint32_t(getLe16(p)) | (uint32_t(getLe16(p + 2)) << 16);
}
inline void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, uint16_t(v));
    putLe16(p + 2, uint16_t(v >> 16));
}

class FarMemory {
  public:
    // The linear space a far address can reach (FFFF:FFFF).
    static constexpr uint32_t kLinearEnd = 0xFFFF * 16 + 0x10000;

    // Maps [base, base + size) and gives the far address of its first byte (offset 0). Mapping the
    // same base again gives the same address (a larger size grows the mapping when room allows).
    // 0 when the linear space is full or the arguments are empty.
    FarPtr map(void* base, size_t size);
    void unmap(void* base);
    // The far address of any byte inside a mapped buffer (segment of the buffer, offset from its
    // start; past 64 KB the segment advances). 0 when the pointer lies in no mapped buffer.
    FarPtr farAddress(const void* p) const;
    // The memory behind [p, p + length), or nullptr when it is not wholly inside one mapped buffer.
    uint8_t* resolve(FarPtr p, size_t length) const;
    // Like resolve, but a buffer shorter than length is not refused: available tells how many of
    // the length bytes lie inside it. nullptr when p lies in no mapped buffer.
    uint8_t* resolveAvailable(FarPtr p, size_t length, size_t& available) const;
    // Changes whenever a mapping does (mapped, grown, moved, unmapped): an address resolved at one
    // value still resolves the same while it holds.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

  private:
    struct Region {
        uint8_t* base;
        size_t size;
    };
    uint32_t findRoom(size_t size) const; // caller holds mutex_; 0 when none
    mutable std::mutex mutex_;
    std::map<uint32_t, Region> byLinear_; // linear start -> region
    std::map<const void*, uint32_t> byBase_;
    uint32_t nextLinear_ = 0x10000; // paragraph aligned, clear of the low memory
    std::atomic<uint64_t> generation_{0};
};

} // namespace platform
