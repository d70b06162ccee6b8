#pragma once
// Far addresses on a 64-bit machine. Request blocks carry 32-bit segment:offset addresses (offset in
// the low word, segment in the high word, as they lie in memory). Every buffer a program hands to the
// manager is mapped here at a linear address of its own (segment x 16 + offset), so the byte layouts
// stay as they were and an address resolves back to memory, offsets inside a buffer included.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

namespace platform {

using FarPtr = uint32_t; // segment << 16 | offset

constexpr FarPtr makeFar(uint16_t segment, uint16_t offset) { return (uint32_t(segment) << 16) | offset; }
constexpr uint16_t farSegment(FarPtr p) { return uint16_t(p >> 16); }
constexpr uint16_t farOffset(FarPtr p) { return uint16_t(p & 0xFFFF); }
constexpr uint32_t farLinear(FarPtr p) { return uint32_t(farSegment(p)) * 16 + farOffset(p); }

class FarMemory {
public:
    // Maps [base, base + size) and gives the far address of its first byte (offset 0). Mapping the
    // same base again gives the same address.
    FarPtr map(void* base, size_t size);
    void unmap(void* base);
    // The far address of any byte inside a mapped buffer (segment of the buffer, offset from its
    // start; past 64 KB the segment advances). 0 when the pointer lies in no mapped buffer.
    FarPtr farAddress(const void* p) const;
    // The memory behind [p, p + length), or nullptr when it is not wholly inside one mapped buffer.
    uint8_t* resolve(FarPtr p, size_t length) const;

private:
    struct Region {
        uint8_t* base;
        size_t size;
    };
    mutable std::mutex mutex_;
    std::map<uint32_t, Region> byLinear_; // linear start -> region
    std::map<const void*, uint32_t> byBase_;
    uint32_t nextLinear_ = 0x10000; // paragraph aligned, clear of the low memory
};

} // namespace platform
