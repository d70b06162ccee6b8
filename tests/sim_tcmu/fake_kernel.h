#pragma once
// The kernel's side of a command ring in plain memory: a mailbox, a small ring and a data area,
// queued and reaped the way target_core_user does (padding at the ring's end, iovec offsets from
// the mapping's start, responses read from the tail back to the last one seen).
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "sim/tcmu/kernel_ring.h"

namespace sim::tcmu::test {

struct Reaped {
    uint16_t cmdId;
    uint8_t status;
    uint8_t uflags;
    uint32_t readLen;
    std::vector<uint8_t> sense;
};

class FakeKernel {
  public:
    static constexpr uint32_t RingOff = 128;

    explicit FakeKernel(uint32_t ringSize = 1024, uint32_t dataSize = 64 * 1024)
        : ringSize_(ringSize), dataOff_(RingOff + ringSize), dataSize_(dataSize),
          mem_(RingOff + ringSize + dataSize, 0) {
        auto* mb = mailbox();
        mb->version = TCMU_MAILBOX_VERSION;
        mb->flags = TCMU_MAILBOX_FLAG_CAP_OOOC | TCMU_MAILBOX_FLAG_CAP_READ_LEN | TCMU_MAILBOX_FLAG_CAP_TMR;
        mb->cmdr_off = RingOff;
        mb->cmdr_size = ringSize;
    }
    uint8_t* map() { return mem_.data(); }
    size_t size() const { return mem_.size(); }
    tcmu_mailbox* mailbox() { return reinterpret_cast<tcmu_mailbox*>(mem_.data()); }

    // Starts the ring at an offset, as a ring left by an earlier server.
    void startAt(uint32_t at) { mailbox()->cmd_head = mailbox()->cmd_tail = lastCleaned_ = at; }

    // Queues one command; data (out) or room for in, split into iovecs of at most `chunk` bytes.
    // Returns its command id.
    uint16_t queue(std::vector<uint8_t> cdb, const std::vector<uint8_t>& out, uint32_t inLength = 0,
                   uint32_t chunk = 4096) {
        const uint32_t length = out.empty() ? inLength : static_cast<uint32_t>(out.size());
        std::vector<iovec> iov;
        for (uint32_t done = 0; done < length;) {
            const uint32_t n = std::min(chunk, length - done);
            if (dataNext_ + n > dataSize_) dataNext_ = 0;
            const uint64_t off = dataOff_ + dataNext_;
            if (!out.empty()) std::memcpy(mem_.data() + off, out.data() + done, n);
            else std::memset(mem_.data() + off, 0xEE, n); // stale contents of the data area
            iov.push_back(iovec{reinterpret_cast<void*>(off), n});
            dataNext_ += n;
            done += n;
        }
        const uint32_t base = sizeof(tcmu_cmd_entry) + static_cast<uint32_t>(iov.size() * sizeof(iovec));
        const uint32_t len = align(base + static_cast<uint32_t>(cdb.size()));
        uint32_t head = makeRoom(len);
        auto* e = reinterpret_cast<tcmu_cmd_entry*>(ring() + head);
        std::memset(e, 0, len);
        e->hdr.len_op = len | TCMU_OP_CMD;
        e->hdr.cmd_id = ++nextId_;
        e->req.iov_cnt = static_cast<uint32_t>(iov.size());
        if (!iov.empty()) std::memcpy(e->req.iov, iov.data(), iov.size() * sizeof(iovec));
        e->req.cdb_off = RingOff + head + base;
        std::memcpy(mem_.data() + e->req.cdb_off, cdb.data(), cdb.size());
        publish(head, len);
        return e->hdr.cmd_id;
    }

    void queueTmr(uint8_t type, const std::vector<uint16_t>& ids) {
        const uint32_t len = align(static_cast<uint32_t>(sizeof(tcmu_tmr_entry) + ids.size() * 2));
        uint32_t head = makeRoom(len);
        auto* t = reinterpret_cast<tcmu_tmr_entry*>(ring() + head);
        std::memset(t, 0, len);
        t->hdr.len_op = len | TCMU_OP_TMR;
        t->tmr_type = type;
        t->cmd_cnt = static_cast<uint32_t>(ids.size());
        if (!ids.empty()) std::memcpy(t->cmd_ids, ids.data(), ids.size() * 2);
        publish(head, len);
    }

    // Responses written since the last call, walking from the last entry seen to the tail.
    std::vector<Reaped> reap() {
        std::vector<Reaped> r;
        const uint32_t tail = mailbox()->cmd_tail;
        while (lastCleaned_ != tail) {
            auto* e = reinterpret_cast<tcmu_cmd_entry*>(ring() + lastCleaned_);
            const uint32_t len = tcmu_hdr_get_len(e->hdr.len_op);
            const auto op = tcmuOp(e->hdr.len_op);
            if (op == TCMU_OP_CMD) {
                Reaped x{e->hdr.cmd_id, e->rsp.scsi_status, e->hdr.uflags, e->rsp.read_len, {}};
                x.sense.assign(e->rsp.sense_buffer, e->rsp.sense_buffer + 18);
                r.push_back(x);
            }
            lastCleaned_ = (lastCleaned_ + len) % ringSize_;
        }
        return r;
    }
    uint32_t pads() const { return pads_; }

  private:
    static uint32_t align(uint32_t n) { return (n + TCMU_OP_ALIGN_SIZE - 1) & ~uint32_t(TCMU_OP_ALIGN_SIZE - 1); }
    uint8_t* ring() { return mem_.data() + RingOff; }
    uint32_t used() const {
        const uint32_t h = const_cast<FakeKernel*>(this)->mailbox()->cmd_head;
        return (h + ringSize_ - lastCleaned_) % ringSize_;
    }
    // The kernel pads to the ring's end when an entry does not fit before it.
    uint32_t makeRoom(uint32_t len) {
        uint32_t head = mailbox()->cmd_head;
        if (ringSize_ - head < len) {
            if (used() + (ringSize_ - head) + len >= ringSize_) throw std::runtime_error("ring full");
            auto* p = reinterpret_cast<tcmu_cmd_entry_hdr*>(ring() + head);
            std::memset(p, 0, sizeof *p);
            p->len_op = (ringSize_ - head) | TCMU_OP_PAD;
            ++pads_;
            head = 0;
            mailbox()->cmd_head = 0;
        }
        if (used() + len >= ringSize_) throw std::runtime_error("ring full");
        return head;
    }
    void publish(uint32_t head, uint32_t len) { mailbox()->cmd_head = (head + len) % ringSize_; }

    uint32_t ringSize_;
    uint32_t dataOff_;
    uint32_t dataSize_;
    std::vector<uint8_t> mem_;
    uint32_t lastCleaned_ = 0;
    uint32_t dataNext_ = 0;
    uint16_t nextId_ = 0;
    uint32_t pads_ = 0;
};

} // namespace sim::tcmu::test
