/*
 * Plays a SCSI bus in memory: execute() logs the request, picks a reply by address under the lock
 * and hands it to finish(), which turns it into a completion. That happens inside the call, from
 * the clock's callback, or from release() for a held reply. One mutex guards the log, the targets
 * and the held queue. Completions run after it is let go, since a callback may send the next
 * request or read the log, and the mutex is not recursive.
 */
#include "platform/bus/test_bus.h"

#include <algorithm>
#include <cstring>

namespace platform {

TestBus::TestBus(Clock* clock) : clock_(clock) {
    adapters_.push_back(AdapterInfo{"TEST BUS", 7});
}

void TestBus::setAdapters(std::vector<AdapterInfo> adapters) {
    std::lock_guard lock(mutex_);
    adapters_ = std::move(adapters);
}

void TestBus::addTarget(uint8_t adapter, uint8_t target, Reply standing) {
    std::lock_guard lock(mutex_);
    // Replaces the whole entry, so replies still queued for that address are dropped.
    targets_[{adapter, target}] = Target{std::move(standing), {}};
}

void TestBus::removeTarget(uint8_t adapter, uint8_t target) {
    std::lock_guard lock(mutex_);
    targets_.erase({adapter, target});
}

void TestBus::queueReply(uint8_t adapter, uint8_t target, Reply reply) {
    std::lock_guard lock(mutex_);
    // Creates the target when the address has none, with a default standing reply (Ok, Good) for
    // when the queue runs dry.
    targets_[{adapter, target}].queued.push_back(std::move(reply));
}

std::vector<TestBus::Seen> TestBus::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

void TestBus::clearSeen() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

size_t TestBus::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

bool TestBus::release() {
    Held held;
    {
        std::lock_guard lock(mutex_);
        if (held_.empty()) return false;
        held = std::move(held_.front());
        held_.pop_front();
    }
    finish(held.request, held.reply, held.done);
    return true;
}

std::vector<AdapterInfo> TestBus::adapters() {
    std::lock_guard lock(mutex_);
    return adapters_;
}

void TestBus::finish(const BusRequest& request, const Reply& reply, const Done& done) {
    BusCompletion c;
    c.hostStatus = reply.hostStatus;
    c.targetStatus = reply.targetStatus;
    if (reply.targetStatus == target_status::CheckCondition) {
        c.senseLength = uint8_t(std::min(reply.sense.size(), c.sense.size()));
        std::copy_n(reply.sense.begin(), c.senseLength, c.sense.begin());
    }
    uint32_t moved = 0;
    if (request.direction == DataDirection::In) {
        // With 18 bytes scripted and 255 asked for, 18 move and the residual is 237; 300 scripted
        // bytes are cut to 255, residual 0.
        moved = uint32_t(std::min<size_t>(reply.data.size(), request.length));
        // Points into the reply, so it holds only until done returns.
        c.dataIn = reply.data.data();
        c.dataInLength = moved;
    } else if (request.direction == DataDirection::Out && reply.hostStatus == host_status::Ok &&
               reply.targetStatus == target_status::Good) {
        moved = request.length; // a target that refuses the command takes none of its data
    }
    c.residual = request.length - moved;
    c.durationUs = reply.delayUs;
    done(c);
}

void TestBus::execute(const BusRequest& request, Done done) {
    Reply reply;
    // The kept copy can outlive this call, so it carries no pointers to the caller's buffers; the
    // log takes the bytes themselves.
    BusRequest kept = request;
    kept.dataOut = nullptr;
    kept.dataInPrefill = nullptr;
    {
        std::lock_guard lock(mutex_);
        Seen seen{kept, {}, {}, false};
        if (request.direction == DataDirection::Out && request.dataOut)
            seen.dataOut.assign(request.dataOut, request.dataOut + request.length);
        if (request.direction == DataDirection::In && request.dataInPrefill)
            seen.prefill.assign(request.dataInPrefill, request.dataInPrefill + request.length);
        seen_.push_back(std::move(seen));
        auto it = targets_.find({request.adapter, request.target});
        // Tested before the queue, so a request to a missing adapter or another LUN uses up no
        // queued reply.
        if (request.adapter >= adapters_.size() || it == targets_.end() || request.lun != 0) {
            reply.hostStatus = host_status::SelectionTimeout;
        } else if (!it->second.queued.empty()) {
            reply = std::move(it->second.queued.front());
            it->second.queued.pop_front();
        } else {
            reply = it->second.standing;
        }
        // Tested before the delay: a held reply with a delay waits for release() alone, and the
        // delay is then just its reported duration.
        if (reply.hold) {
            held_.push_back(Held{kept, reply, std::move(done)});
            return;
        }
    }
    if (reply.delayUs > 0 && clock_) {
        clock_->scheduleAfter(reply.delayUs,
                              [kept, reply, done = std::move(done)] { finish(kept, reply, done); });
        return;
    }
    finish(kept, reply, done);
}

void TestBus::reset(uint8_t adapter, uint8_t target, ResetDone done) {
    uint8_t status;
    {
        std::lock_guard lock(mutex_);
        Seen seen;
        seen.request.adapter = adapter;
        seen.request.target = target;
        seen.isReset = true;
        seen_.push_back(std::move(seen));
        status = targets_.count({adapter, target}) ? resetStatus_ : host_status::SelectionTimeout;
    }
    done(status);
}

} // namespace platform
