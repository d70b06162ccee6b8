#include "sim/core/sim_bus.h"

#include <algorithm>
#include <cstring>

namespace sim {

using namespace platform;

SimBus::SimBus(Clock& clock) : clock_(clock), startUs_(clock.nowUs()) {}

namespace {
// The mode page a MODE SENSE asks for or a MODE SELECT sends first; -1 for other commands.
int pageOf(const BusRequest& r) {
    if (r.cdb[0] == 0x1A || r.cdb[0] == 0x5A) return r.cdb[2] & 0x3F;
    if (r.cdb[0] != 0x15 || r.direction != DataDirection::Out || !r.dataOut || r.length < 4) return -1;
    // The first page follows the 4-byte header and the block descriptors, whose length is header
    // byte 3: with 8 descriptor bytes it starts at offset 12. It must lie within both the data
    // sent and the CDB's parameter length.
    const uint32_t at = 4u + r.dataOut[3];
    return at < r.length && at < r.cdb[4] ? r.dataOut[at] & 0x3F : -1;
}
} // namespace
SimBus::~SimBus() {
    // Completions still scheduled would call into a bus that is gone.
    for (auto& s : slots_)
        if (s->busy && s->event) clock_.cancel(s->event);
}

std::vector<AdapterInfo> SimBus::adapters() {
    return {AdapterInfo{"KRZ SIM BENCH", HostId}};
}

SimBus::Pending& SimBus::acquire() {
    for (auto& s : slots_)
        if (!s->busy) {
            s->busy = true;
            s->hung = false;
            s->event = 0;
            return *s;
        }
    // Slots are held by pointer, so growing the vector leaves the addresses captured by scheduled
    // events valid.
    slots_.push_back(std::make_unique<Pending>());
    slots_.back()->data.reserve(8192);
    slots_.back()->busy = true;
    return *slots_.back();
}

size_t SimBus::inFlight() const {
    return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](auto& s) { return s->busy; }));
}

// Faults are tried in the order they were added and the first hit ends the search, so later ones
// do not count that command in seen.
bool SimBus::applyFault(uint8_t id, const BusRequest& request, BusCompletion& c, bool& hang) {
    const int64_t sinceMs = (clock_.nowUs() - startUs_) / 1000;
    for (BusFault& f : faults_[id]) {
        if (f.count == 0 || (f.opcode >= 0 && f.opcode != request.cdb[0])) continue;
        if (f.page >= 0 && f.page != pageOf(request)) continue;
        if (sinceMs < f.afterMs) continue;
        ++f.seen;
        // With nth 3 the first two matches pass; with every 5 and nth 0, matches 5, 10 and 15 are
        // hit.
        if (f.seen < f.nth || (f.every > 0 && f.seen % f.every != 0)) continue;
        if (f.count > 0) --f.count;
        switch (f.kind) {
        case BusFault::Kind::Busy:
            c.targetStatus = target_status::Busy;
            break;
        case BusFault::Kind::PhaseFailure:
            c.hostStatus = host_status::PhaseSequenceFailure;
            break;
        case BusFault::Kind::NeverCompletes:
            hang = true;
            break;
        }
        return true;
    }
    return false;
}

void SimBus::execute(const BusRequest& request, Done done) {
    Pending& p = acquire();
    p.done = std::move(done);
    p.completion = BusCompletion{};
    BusCompletion& c = p.completion;
    const int64_t now = clock_.nowUs();
    SimTarget* t =
        request.adapter == 0 && request.target < targets_.size() ? targets_[request.target] : nullptr;
    if (request.adapter != 0) {
        c.hostStatus = host_status::Failure;
        c.durationUs = 0;
        c.residual = request.length;
    } else if (!t || request.target == HostId || !t->answersSelection()) {
        c.hostStatus = host_status::SelectionTimeout;
        c.durationUs = SelectionTimeoutUs;
        c.residual = request.length;
    } else {
        p.target = t;
        p.epoch = t->powerEpoch();
        Command cmd(request, now, p.data);
        // A fault strikes when its kind does on a real bus: BUSY comes instead of the command and
        // a hang right after it, so the target has done nothing; a phase sequence failure comes
        // after the data phase, so the command has been carried out and its data moved, but it
        // ends without a status.
        BusCompletion faulted;
        bool hang = false;
        const bool faultHit = applyFault(request.target, request, faulted, hang);
        if (faultHit && (hang || faulted.targetStatus == target_status::Busy)) {
            t->receiveOnly(cmd);
            c.targetStatus = faulted.targetStatus;
            c.durationUs = 1000;
            c.residual = request.length;
            p.data.clear();
        } else {
            t->execute(cmd);
            hang = cmd.neverCompletes;
            c.hostStatus = cmd.hostStatus;
            c.targetStatus = cmd.status;
            c.durationUs = cmd.durationUs;
            if (cmd.failed() && !faultHit) {
                uint8_t full[SenseDataLength];
                SimTarget::buildSense(cmd.sense, cmd.information, cmd.informationValid, cmd.vendor.data(),
                                      full);
                c.senseLength = std::min<uint8_t>(request.senseLength, SenseDataLength);
                std::memcpy(c.sense.data(), full, c.senseLength);
            }
            const bool wantsIn = request.direction == DataDirection::In && request.length > 0;
            uint32_t moved = 0;
            if (!p.data.empty()) {
                if (!wantsIn) {
                    c.hostStatus = host_status::DataOverUnderrun; // target went to DATA IN unasked
                } else {
                    moved = std::min<uint32_t>(static_cast<uint32_t>(p.data.size()), request.length);
                    if (p.data.size() > request.length) c.hostStatus = host_status::DataOverUnderrun;
                }
            }
            c.dataInLength = moved;
            if (request.direction == DataDirection::In) c.residual = request.length - moved;
            if (request.direction == DataDirection::Out) c.residual = request.length - cmd.dataOutTaken();
            if (faultHit) {
                // No status phase: neither a status byte nor sense reaches the host.
                c.hostStatus = faulted.hostStatus;
                c.targetStatus = 0;
            }
        }
        if (hang) {
            p.hung = true;
            return;
        }
    }
    Pending* slot = &p;
    slot->event = clock_.scheduleAt(now + c.durationUs, [this, slot] { finish(*slot); });
}

void SimBus::finish(Pending& p) {
    BusCompletion& c = p.completion;
    if (p.target && p.target->powerEpoch() != p.epoch) {
        // The target lost power before it could end the command.
        c = BusCompletion{};
        c.hostStatus = host_status::UnexpectedBusFree;
        p.data.clear();
    }
    p.event = 0;
    c.dataIn = c.dataInLength ? p.data.data() : nullptr;
    Done done = std::move(p.done);
    p.done = nullptr;
    p.target = nullptr;
    // The slot is still busy during the callback, so a command started from it takes another slot
    // and cannot overwrite this data.
    done(c);
    p.busy = false; // only now: the callback reads the slot's data
}

void SimBus::reset(uint8_t adapter, uint8_t target, ResetDone done) {
    if (adapter != 0) {
        clock_.scheduleAfter(0, [done = std::move(done)] { done(host_status::Failure); });
        return;
    }
    SimTarget* t = target < targets_.size() ? targets_[target] : nullptr;
    if (t && t->answersSelection()) {
        // Commands with a scheduled event are not dropped here; they still end through finish().
        t->busReset();
        // A command hung by a fault is dropped with the reset; its caller has given up on it.
        for (auto& s : slots_)
            if (s->busy && s->hung && s->target == t) {
                s->done = nullptr;
                s->busy = false;
                s->hung = false;
                s->target = nullptr;
            }
    }
    // Asked after busReset(), so the status reflects the target's state once reset.
    const uint8_t status = t && t->answersSelection() ? host_status::Ok : host_status::SelectionTimeout;
    clock_.scheduleAfter(t ? 1000 : SelectionTimeoutUs, [status, done = std::move(done)] { done(status); });
}

} // namespace sim
