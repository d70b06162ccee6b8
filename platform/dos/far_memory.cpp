/*
 * Gives blocks of host memory places in a linear address space ending at kLinearEnd, and
 * translates between host pointers and far pointers. map() gets a place from findRoom() and
 * records it in byLinear_ by start and in byBase_ by host address; the two must agree, so both are
 * changed under mutex_. Blocks are not copied: resolving a far pointer leads back into the
 * caller's own memory.
 */
#include "platform/dos/far_memory.h"

#include <algorithm>

namespace platform {

namespace {
constexpr uint32_t kParagraph = 16;
uint32_t roundUp(size_t n) {
    return uint32_t((n + kParagraph - 1) / kParagraph * kParagraph);
}
} // namespace

// First fit: walks the regions in address order and stops at the first gap that holds size, or
// ends up behind the last region. Called with mutex_ held; 0 means no room.
uint32_t FarMemory::findRoom(size_t size) const {
    if (size == 0 || size > kLinearEnd) return 0;
    uint32_t candidate = nextLinear_;
    for (const auto& [start, region] : byLinear_) {
        if (start >= candidate && start - candidate >= size) break;
        // Rounding keeps the next start on a paragraph: behind a 20-byte region at 0x10000 it is
        // 0x10020.
        uint32_t end = start + roundUp(region.size);
        if (end > candidate) candidate = end;
    }
    if (candidate + size > kLinearEnd) return 0;
    return candidate;
}

FarPtr FarMemory::map(void* base, size_t size) {
    if (base == nullptr || size == 0) return 0;
    std::lock_guard lock(mutex_);
    auto known = byBase_.find(base);
    if (known != byBase_.end()) {
        Region& region = byLinear_.at(known->second);
        // A known base with the same or a smaller size keeps its region and address unchanged.
        if (size > region.size) {
            // Grow in place when the next region leaves room; otherwise move to a new place.
            auto next = byLinear_.upper_bound(known->second);
            uint32_t limit = next == byLinear_.end() ? kLinearEnd : next->first;
            generation_.fetch_add(1, std::memory_order_acq_rel);
            if (known->second + size <= limit) {
                region.size = size;
            } else {
                uint32_t old = known->second;
                byLinear_.erase(old);
                // The old place is already out of the table here, so its room counts as free in
                // this search.
                uint32_t start = findRoom(size);
                if (start == 0) {
                    byLinear_[old] = Region{static_cast<uint8_t*>(base), region.size};
                    return 0;
                }
                byLinear_[start] = Region{static_cast<uint8_t*>(base), size};
                known->second = start;
            }
        }
        return makeFar(uint16_t(known->second / kParagraph), 0);
    }
    uint32_t start = findRoom(size);
    if (start == 0) return 0;
    byLinear_[start] = Region{static_cast<uint8_t*>(base), size};
    byBase_[base] = start;
    generation_.fetch_add(1, std::memory_order_acq_rel);
    return makeFar(uint16_t(start / kParagraph), 0);
}

void FarMemory::unmap(void* base) {
    std::lock_guard lock(mutex_);
    auto known = byBase_.find(base);
    if (known == byBase_.end()) return;
    byLinear_.erase(known->second);
    byBase_.erase(known);
    generation_.fetch_add(1, std::memory_order_acq_rel);
}

FarPtr FarMemory::farAddress(const void* p) const {
    const auto* byte = static_cast<const uint8_t*>(p);
    std::lock_guard lock(mutex_);
    for (const auto& [start, region] : byLinear_) {
        if (byte >= region.base && byte < region.base + region.size) {
            size_t delta = size_t(byte - region.base);
            // An offset holds 16 bits, so each full 64 KB moves the segment on by 0x1000
            // paragraphs: start 0x20000 with delta 0x12345 gives 3000:2345.
            uint32_t segment = start / kParagraph + uint32_t(delta >> 16) * 0x1000;
            return makeFar(uint16_t(segment), uint16_t(delta & 0xFFFF));
        }
    }
    return 0;
}

uint8_t* FarMemory::resolve(FarPtr p, size_t length) const {
    size_t available = 0;
    uint8_t* at = resolveAvailable(p, length, available);
    return at && available == length ? at : nullptr;
}

uint8_t* FarMemory::resolveAvailable(FarPtr p, size_t length, size_t& available) const {
    available = 0;
    uint32_t linear = farLinear(p);
    std::lock_guard lock(mutex_);
    // upper_bound finds the first region starting beyond the address, so the one before it is the
    // only one that can contain it.
    auto it = byLinear_.upper_bound(linear);
    if (it == byLinear_.begin()) return nullptr;
    --it;
    const Region& region = it->second;
    size_t delta = linear - it->first;
    if (delta >= region.size) return nullptr;
    // Access stops at the region's end, even if another follows directly: 20 bytes asked at delta
    // 90 of 100 give 10, and resolve() then returns nullptr.
    available = std::min(length, region.size - delta);
    return region.base + delta;
}

} // namespace platform
