/*
 * Reads and writes unsigned numbers byte by byte, highest first, so neither the host's byte order
 * nor the pointer's alignment matters.
 */
#pragma once
// Big-endian fields of CDBs and SCSI data.
#include <cstdint>

namespace sim {

inline uint32_t be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
inline uint32_t be24(const uint8_t* p) {
    return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}
inline uint32_t be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline void putBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
// The cast drops higher bits: 0x123456 is stored as 12, then 34 56 by putBe16.
inline void putBe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    putBe16(p + 1, v);
}
inline void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    putBe24(p + 1, v);
}

} // namespace sim
