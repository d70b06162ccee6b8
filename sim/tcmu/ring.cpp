/*
 * Commands move from shared memory into Request copies in poll(), and their answers go back over
 * the same entries in complete(). attach() has to succeed first, since both rely on the ring
 * offset and size it checks. Two positions are kept: cursor_, how far entries have been read, and
 * the mailbox's tail, how far they have been answered; outstanding_ lists the commands in between,
 * in ring order. A ring found inconsistent sets broken_, after which poll() and complete() do
 * nothing until the next attach().
 */
#include "sim/tcmu/ring.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "sim/tcmu/kernel_ring.h"

namespace sim::tcmu {

namespace {

tcmu_mailbox* mailbox(uint8_t* map) {
    return reinterpret_cast<tcmu_mailbox*>(map);
}

} // namespace

// The top three bits of the opcode choose the length: 28h >> 5 is 1, so 10 bytes. 7Fh carries its
// own length, 8 plus byte 7: a 24 there gives 32, cut to the 16 bytes that Request::cdb holds.
uint8_t kernelCdbLength(const uint8_t* cdb) {
    static constexpr uint8_t byGroup[8] = {6, 10, 10, 12, 16, 12, 10, 10};
    if (cdb[0] == 0x7F) return static_cast<uint8_t>(std::min(8 + cdb[7], 16)); // variable length
    return byGroup[cdb[0] >> 5];
}

uint32_t Ring::head() const {
    return __atomic_load_n(&mailbox(map_)->cmd_head, __ATOMIC_ACQUIRE);
}
uint32_t Ring::tail() const {
    return __atomic_load_n(&mailbox(map_)->cmd_tail, __ATOMIC_ACQUIRE);
}
void Ring::setTail(uint32_t t) {
    // Release order makes the response bytes visible before the new tail, so the kernel does not
    // see an entry as finished while its response is still being written.
    __atomic_store_n(&mailbox(map_)->cmd_tail, t, __ATOMIC_RELEASE);
}
uint16_t Ring::flags() const {
    return mailbox(map_)->flags;
}

bool Ring::attach(std::string& error) {
    if (size_ < sizeof(tcmu_mailbox)) {
        error = "the mapping is smaller than a mailbox";
        return false;
    }
    const tcmu_mailbox* mb = mailbox(map_);
    if (mb->version != TCMU_MAILBOX_VERSION) {
        error = "mailbox version " + std::to_string(mb->version) + ", expected " +
                std::to_string(TCMU_MAILBOX_VERSION);
        return false;
    }
    if (mb->cmdr_off < sizeof(tcmu_mailbox) || !inMap(mb->cmdr_off, mb->cmdr_size) || mb->cmdr_size == 0 ||
        mb->cmdr_size % TCMU_OP_ALIGN_SIZE != 0) {
        error = "the command ring lies outside the mapping";
        return false;
    }
    ringOff_ = mb->cmdr_off;
    ringSize_ = mb->cmdr_size;
    if (head() >= ringSize_ || tail() >= ringSize_ || tail() % TCMU_OP_ALIGN_SIZE != 0) {
        error = "the ring's head or tail lies outside it";
        return false;
    }
    // Reading starts at the tail, not the head, so entries an earlier run left unanswered come out
    // of the first poll() again.
    cursor_ = tail();
    outstanding_.clear();
    broken_ = false;
    problem_.clear();
    return true;
}

Ring::Batch Ring::poll() {
    Batch b;
    if (broken_) return b;
    const uint32_t h = head();
    if (h >= ringSize_ || h % TCMU_OP_ALIGN_SIZE != 0) {
        b.problems.push_back("the kernel's ring head " + std::to_string(h) + " is out of the ring; ring left alone");
        broken_ = true;
        return b;
    }
    // Only the bytes up to the head are new: an entry claiming more would lead round the ring over
    // old entries, never meeting the head again.
    uint32_t pending = (h + ringSize_ - cursor_) % ringSize_;
    // Adding the ring size keeps the distance right across the wrap: with a ring of 4096, a cursor
    // at 4032 and a head at 64, pending is 128. Equal positions give 0 and an empty batch.
    while (pending) {
        uint8_t* at = map_ + ringOff_ + cursor_;
        const uint32_t room = ringSize_ - cursor_;
        auto* hdr = reinterpret_cast<tcmu_cmd_entry_hdr*>(at);
        if (room < sizeof(tcmu_cmd_entry_hdr)) {
            broken_ = true;
            b.problems.push_back("a ring entry at " + std::to_string(cursor_) + " crosses the ring's end");
            return b;
        }
        const uint32_t len = tcmu_hdr_get_len(hdr->len_op);
        const auto op = tcmuOp(hdr->len_op);
        // A zero length would stall this loop, and one beyond pending would step past the head.
        // Commands read before the bad entry are still returned in the batch.
        if (len < sizeof(tcmu_cmd_entry_hdr) || len > room || len > pending || len % TCMU_OP_ALIGN_SIZE != 0) {
            broken_ = true;
            b.problems.push_back("a ring entry at " + std::to_string(cursor_) + " has the bad length " +
                                 std::to_string(len) + "; ring left alone");
            return b;
        }
        // Padding needs nothing: the tail passes over it when a completion reaches it.
        if (op == TCMU_OP_TMR) {
            b.notices.push_back(readNotice(at, len));
        } else if (op != TCMU_OP_PAD) {
            // An unknown operation gets a slot too. write() skips just padding and notices, so the
            // slots and the entries it stops at stay in step.
            b.commands.push_back(readCommand(at, len, b.problems));
            Slot slot;
            slot.cmdId = b.commands.back().cmdId;
            outstanding_.push_back(std::move(slot));
        }
        cursor_ = (cursor_ + len) % ringSize_;
        pending -= len;
    }
    return b;
}

TaskManagement Ring::readNotice(const uint8_t* at, uint32_t len) const {
    const auto* t = reinterpret_cast<const tcmu_tmr_entry*>(at);
    TaskManagement n;
    n.type = t->tmr_type;
    // For an entry shorter than the fixed part this subtraction can wrap round; the next line then
    // uses 0 in place of the result.
    const size_t most = (len - offsetof(tcmu_tmr_entry, cmd_ids)) / sizeof(uint16_t);
    const size_t count = std::min<size_t>(t->cmd_cnt, len >= sizeof(tcmu_tmr_entry) ? most : 0);
    n.cmdIds.resize(count);
    if (count) std::memcpy(n.cmdIds.data(), at + offsetof(tcmu_tmr_entry, cmd_ids), count * sizeof(uint16_t));
    return n;
}

// A command copied out of its entry. One that cannot be understood is still a command, to be
// answered as unknown: the kernel waits for it.
Request Ring::readCommand(const uint8_t* at, uint32_t len, std::vector<std::string>& problems) const {
    const auto* hdr = reinterpret_cast<const tcmu_cmd_entry_hdr*>(at);
    const auto op = tcmuOp(hdr->len_op);
    Request r;
    r.cmdId = hdr->cmd_id;
    if (op != TCMU_OP_CMD || len < sizeof(tcmu_cmd_entry)) {
        r.unknownOp = true;
        problems.push_back("unknown ring entry (operation " + std::to_string(op) + ", " + std::to_string(len) +
                           " bytes), answered as unknown");
        return r;
    }
    const auto* e = reinterpret_cast<const tcmu_cmd_entry*>(at);
    const uint64_t iovBytes = uint64_t{e->req.iov_cnt} * sizeof(iovec);
    const bool iovFits = iovBytes <= len - offsetof(tcmu_cmd_entry, req.iov);
    const uint64_t cdbOff = e->req.cdb_off;
    if (!iovFits || !inMap(cdbOff, 6)) {
        r.unknownOp = true;
        problems.push_back("a command entry with bad iovecs or CDB offset, refused");
        return r;
    }
    r.cdbLength = kernelCdbLength(map_ + cdbOff);
    if (!inMap(cdbOff, r.cdbLength)) r.cdbLength = 6;
    std::memcpy(r.cdb.data(), map_ + cdbOff, r.cdbLength);
    for (uint32_t i = 0; i < e->req.iov_cnt; ++i) {
        const iovec& v = e->req.iov[i];
        // In this ring iov_base is an offset from the start of the mapping, not a pointer, so it
        // must not be dereferenced.
        const Segment s{reinterpret_cast<uint64_t>(v.iov_base), v.iov_len};
        if (!inMap(s.offset, s.length)) {
            problems.push_back("an iovec outside the data area, command refused");
            r.unknownOp = true;
            break;
        }
        r.iov.push_back(s);
        r.dataLength += s.length;
    }
    if (e->req.iov_bidi_cnt) problems.push_back("a bidirectional command; its second data list is ignored");
    return r;
}

// Takes the segments in order: lengths of 4096 and 512 with max 4200 give 4096 + 104 bytes.
// Offsets are not checked again here, so r has to come from poll() on this mapping.
size_t Ring::gather(const Request& r, uint8_t* out, size_t max) const {
    size_t done = 0;
    for (const Segment& s : r.iov) {
        if (done == max) break;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(s.length, max - done));
        std::memcpy(out + done, map_ + s.offset, n);
        done += n;
    }
    return done;
}

size_t Ring::scatter(const Request& r, const uint8_t* in, size_t n) {
    size_t done = 0;
    for (const Segment& s : r.iov) {
        if (done == n) break;
        const size_t k = static_cast<size_t>(std::min<uint64_t>(s.length, n - done));
        std::memcpy(map_ + s.offset, in + done, k);
        done += k;
    }
    return done;
}

size_t Ring::held() const {
    return static_cast<size_t>(
        std::count_if(outstanding_.begin(), outstanding_.end(), [](const Slot& s) { return s.answered; }));
}

// Records the answer in its slot, then writes out the run of answered slots at the front. With A
// and B queued, complete(B) only holds B's answer and returns false; complete(A) then writes both
// and returns true. So false alone does not mean an unknown id.
bool Ring::complete(uint16_t cmdId, const Response& resp) {
    const auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                                 [cmdId](const Slot& s) { return s.cmdId == cmdId && !s.answered; });
    if (it == outstanding_.end() || broken_) return false;
    it->answered = true;
    it->status = resp.status;
    // A readLength of 0 still counts as given and sets the flag; only an empty optional leaves it
    // clear.
    it->uflags = static_cast<uint8_t>((resp.unknownOp ? TCMU_UFLAG_UNKNOWN_OP : 0) |
                                      (resp.readLength ? TCMU_UFLAG_READ_LEN : 0));
    it->readLength = resp.readLength.value_or(0);
    // The sense bytes are copied because a held answer may be written after the caller's buffer is
    // gone.
    if (resp.sense && resp.senseLength)
        it->sense.assign(resp.sense, resp.sense + std::min<size_t>(resp.senseLength, TCMU_SENSE_BUFFERSIZE));
    bool wrote = false;
    while (!outstanding_.empty() && outstanding_.front().answered && !broken_) {
        if (!write(outstanding_.front())) break;
        outstanding_.pop_front();
        wrote = true;
    }
    return wrote;
}

bool Ring::write(const Slot& s) {
    // The entry at the tail, past padding and task management entries, is this command's own. The
    // tail is ours to move, but it lies in memory the kernel shares: checked before each use.
    uint32_t t = tail();
    const tcmu_cmd_entry_hdr* hdr = nullptr;
    uint32_t len = 0;
    // The guard bounds the walk: padding and notices alone could otherwise lead round the ring for
    // ever.
    for (uint32_t guard = 0;; ++guard) {
        if (t >= ringSize_ || t % TCMU_OP_ALIGN_SIZE != 0 || ringSize_ - t < sizeof(tcmu_cmd_entry_hdr)) {
            broken_ = true;
            problem_ = "the ring's tail " + std::to_string(t) + " is out of the ring";
            return false;
        }
        hdr = reinterpret_cast<const tcmu_cmd_entry_hdr*>(map_ + ringOff_ + t);
        len = tcmu_hdr_get_len(hdr->len_op);
        if (len < sizeof(tcmu_cmd_entry_hdr) || len > ringSize_ - t || len % TCMU_OP_ALIGN_SIZE != 0 ||
            guard > ringSize_ / TCMU_OP_ALIGN_SIZE) {
            broken_ = true;
            problem_ = "the ring entry at the tail " + std::to_string(t) + " has the bad length " + std::to_string(len);
            return false;
        }
        const auto op = tcmuOp(hdr->len_op);
        if (op != TCMU_OP_PAD && op != TCMU_OP_TMR) break;
        t = (t + len) % ringSize_;
    }
    auto* e = reinterpret_cast<tcmu_cmd_entry*>(map_ + ringOff_ + t);
    e->hdr.cmd_id = s.cmdId;
    e->hdr.uflags = s.uflags;
    if (len >= sizeof(tcmu_cmd_entry)) { // else there is no room for a response
        // The response shares its bytes with the request, so what is left of the request is
        // cleared first.
        std::memset(&e->rsp, 0, sizeof e->rsp);
        e->rsp.scsi_status = s.status;
        e->rsp.read_len = s.readLength;
        if (!s.sense.empty()) std::memcpy(e->rsp.sense_buffer, s.sense.data(), s.sense.size());
    }
    // This comes last: once the tail has passed, the kernel may reuse the entry. The step also
    // covers padding and notices skipped on the way.
    setTail((t + len) % ringSize_);
    return true;
}

} // namespace sim::tcmu
