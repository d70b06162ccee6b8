// The command ring on any memory the kernel side may leave: lines and a broken ring, never an
// endless walk, a copy outside the mapping or an allocation without bound.
//
// Input: 8 bytes of mailbox head and tail, then the ring's and the data area's bytes. After each
// round of poll and responses the next 8 bytes of input, if any, move the head and tail again, as a
// kernel (or something scribbling on the shared page) would.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/tcmu/kernel_ring.h"
#include "sim/tcmu/ring.h"

namespace {
constexpr uint32_t kRingOff = 128;
constexpr uint32_t kRingSize = 1024;
constexpr uint32_t kDataSize = 8192;

uint32_t take32(const uint8_t*& data, size_t& size) {
    uint32_t v = 0;
    const size_t n = size < 4 ? size : 4;
    std::memcpy(&v, data, n);
    data += n;
    size -= n;
    return v;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> map(kRingOff + kRingSize + kDataSize, 0);
    auto* mb = reinterpret_cast<tcmu_mailbox*>(map.data());
    mb->version = TCMU_MAILBOX_VERSION;
    mb->flags = TCMU_MAILBOX_FLAG_CAP_OOOC | TCMU_MAILBOX_FLAG_CAP_READ_LEN | TCMU_MAILBOX_FLAG_CAP_TMR;
    mb->cmdr_off = kRingOff;
    mb->cmdr_size = kRingSize;
    mb->cmd_head = take32(data, size) % (2 * kRingSize);
    mb->cmd_tail = take32(data, size) % (2 * kRingSize);
    const size_t body = size < kRingSize + kDataSize ? size : kRingSize + kDataSize;
    std::memcpy(map.data() + kRingOff, data, body);
    data += body;
    size -= body;

    sim::tcmu::Ring ring(map.data(), map.size());
    std::string error;
    if (!ring.attach(error)) return 0;
    std::vector<uint8_t> buffer(64 * 1024, 0x5A);
    for (int round = 0; round < 8 && !ring.broken(); ++round) {
        sim::tcmu::Ring::Batch b = ring.poll();
        for (const sim::tcmu::Request& r : b.commands) {
            ring.gather(r, buffer.data(), buffer.size());
            ring.scatter(r, buffer.data(), buffer.size());
            sim::tcmu::Ring::Response resp;
            resp.status = uint8_t(r.cdb[0] & 0x02);
            resp.sense = buffer.data();
            resp.senseLength = r.cdb[1];
            if (r.cdb[2] & 1) resp.readLength = r.cdb[3];
            resp.unknownOp = r.unknownOp;
            ring.complete(r.cmdId, resp);
        }
        if (size < 8) break;
        mb->cmd_head = take32(data, size) % (2 * kRingSize);
        mb->cmd_tail = take32(data, size) % (2 * kRingSize);
    }
    return 0;
}
