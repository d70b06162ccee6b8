#include "platform/aspi/aspi_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <memory>
#include <vector>

namespace platform {

namespace {

constexpr const char* kDeviceName = "SCSIMGR$";
constexpr char kManagerId[] = "KRZ ASPI MANAGER";
constexpr uint8_t kMaxCdb = 16;
constexpr uint8_t kMaxTarget = 15;
constexpr uint8_t kMaxLun = 7;
constexpr int64_t kUsPerMs = 1000;
constexpr uint8_t kRequestSense = 0x03;

void storeStatus(uint8_t* block, uint8_t status) {
    __atomic_store_n(block + srb::Status, status, __ATOMIC_RELEASE);
}

bool delivered(uint8_t host) {
    return host == host_status::Ok || host == host_status::DataOverUnderrun;
}

// What reached the program of a finished request, before it is written into a block or registers.
struct Outcome {
    uint8_t hostStatus = host_status::Ok;
    uint8_t targetStatus = target_status::Good;
    std::array<uint8_t, 64> sense{};
    uint8_t senseLength = 0;
};

} // namespace

// One request slot. Slots are kept and used again, one command after the other, so that a request
// costs no allocation, no lock and no lookup of its own: the bus's completion carries only the
// slot's address.
struct AspiManager::Pending {
    enum class Kind : uint8_t { Execute, Reset, Cam } kind = Kind::Execute;
    Shared* shared = nullptr;
    // Taken by whoever ends the request (completion, time limit, shutdown); a free slot counts as
    // taken, so that nothing ends it.
    std::atomic<bool> claimed{true};
    // The bus still has the completion to call: the slot is not used again before it has.
    std::atomic<bool> held{false};
    bool reading = false;           // CAM: the caller still reads the outcome (program thread only)
    int64_t deadlineUs = INT64_MAX; // the time limit's end on the clock (program thread only)
    uint8_t* block = nullptr; // the request block (Execute, Reset)
    uint8_t* data = nullptr;  // the program's buffer
    uint32_t length = 0;
    DataDirection direction = DataDirection::None;
    uint8_t senseAlloc = 0;
    uint8_t cdbLength = 0;
    bool clipped = false; // the buffer was shorter than the data length
    uint8_t adapter = 0, target = 0, lun = 0;
    const std::function<void(const RequestEnd&)>* observer = nullptr;
    // CAM: the call waits for done, then reads the outcome.
    std::atomic<bool> done{false};
    Outcome outcome;

    void prepare(Kind k) {
        kind = k;
        deadlineUs = INT64_MAX;
        block = data = nullptr;
        length = 0;
        direction = DataDirection::None;
        senseAlloc = cdbLength = 0;
        clipped = false;
        adapter = target = lun = 0;
        observer = nullptr;
        done.store(false, std::memory_order_relaxed);
        outcome.senseLength = 0;
    }
};

// The slots and the one clock event that watches their time limits. The watch is set for the
// earliest limit; when it fires it ends the requests whose limit has passed and is set again for
// the next. A completion leaves it alone on the real clock (it fires, finds nothing, and is gone),
// so a request costs no scheduling of its own; on a virtual clock, where a pending event moves
// time on, it is cancelled as soon as no request is out.
// It outlives the manager while the bus still holds a completion (refs counts the manager, every
// completion held and the watch), so that a late one finds its slot and writes nothing.
struct AspiManager::Shared {
    explicit Shared(Clock& c) : clock(c), virtualClock(c.isVirtual()) {}
    Clock& clock;
    const bool virtualClock;
    std::atomic<int> refs{1};
    std::atomic<int> out{0};                     // requests not ended yet
    std::vector<std::unique_ptr<Pending>> slots; // program thread only
    std::mutex mutex;                            // the watch; never taken by a request ended at once
    Clock::EventId watch = 0;
    int64_t watchDueUs = INT64_MAX;

    // A slot nobody holds any more.
    Pending& fresh(Pending::Kind kind) {
        for (auto& p : slots) {
            if (p->reading || p->held.load(std::memory_order_acquire)) continue; // the last holder's writes are done
            p->prepare(kind);
            return *p;
        }
        slots.push_back(std::make_unique<Pending>());
        Pending& p = *slots.back();
        p.shared = this;
        p.prepare(kind);
        return p;
    }
    // The slot goes to the bus: out until someone claims it.
    void send(Pending& p) {
        refs.fetch_add(1, std::memory_order_relaxed);
        out.fetch_add(1, std::memory_order_relaxed);
        p.held.store(true, std::memory_order_relaxed);
        p.claimed.store(false, std::memory_order_release);
    }
    // The bus has called the completion: the slot may be used again.
    void returned(Pending& p) {
        p.held.store(false, std::memory_order_release);
        release();
    }
    void release();
    // Takes the request for the caller; false when someone else (completion, time limit,
    // shutdown) had it first.
    bool claim(Pending& p) {
        if (p.claimed.exchange(true, std::memory_order_acq_rel)) return false;
        if (out.fetch_sub(1, std::memory_order_acq_rel) == 1 && virtualClock) {
            std::lock_guard lock(mutex);
            if (watch && out.load(std::memory_order_acquire) == 0) cancelWatch();
        }
        return true;
    }
    // A request's limit: the watch is set for it unless it is set for an earlier one. Nothing when
    // the request has ended meanwhile.
    void limit(Pending& p, int64_t deadlineUs) {
        std::lock_guard lock(mutex);
        if (p.claimed.load(std::memory_order_acquire)) return;
        p.deadlineUs = deadlineUs;
        if (watch && watchDueUs <= deadlineUs) return;
        if (watch) cancelWatch();
        setWatch(deadlineUs);
    }
    void setWatch(int64_t dueUs) { // caller holds mutex
        refs.fetch_add(1, std::memory_order_relaxed);
        watchDueUs = dueUs;
        watch = clock.scheduleAt(dueUs, [this, dueUs] { fire(dueUs); });
    }
    void cancelWatch() { // caller holds mutex
        if (clock.cancel(watch)) refs.fetch_sub(1, std::memory_order_relaxed); // never the last: the caller holds one
        watch = 0;
        watchDueUs = INT64_MAX;
    }
    void fire(int64_t nowUs) {
        {
            std::lock_guard lock(mutex);
            watch = 0;
            watchDueUs = INT64_MAX;
        }
        for (size_t i = 0; i < slots.size(); ++i) { // by index: an observer told of an end may post
            Pending& p = *slots[i];
            if (!p.held.load(std::memory_order_acquire) || p.deadlineUs > nowUs || !claim(p)) continue;
            BusCompletion c;
            c.hostStatus = host_status::TimedOut;
            complete(p, c, true);
        }
        {
            std::lock_guard lock(mutex);
            if (!watch) {
                int64_t next = INT64_MAX;
                for (const auto& p : slots)
                    if (!p->claimed.load(std::memory_order_acquire)) next = std::min(next, p->deadlineUs);
                if (next != INT64_MAX) setWatch(next);
            }
        }
        release(); // the watch's own
    }
};

namespace {

// Managers gone while their bus still held a completion: kept reachable until the last one comes.
struct Orphans {
    std::mutex mutex;
    std::vector<const void*> list;
};
Orphans& orphans() {
    static Orphans* o = new Orphans; // never destroyed: a completion may come during exit
    return *o;
}

} // namespace

void AspiManager::Shared::release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    {
        Orphans& o = orphans();
        std::lock_guard lock(o.mutex);
        std::erase(o.list, static_cast<const void*>(this));
    }
    delete this;
}

namespace {

void writeSense(uint8_t* to, uint8_t allocation, const std::array<uint8_t, 64>& sense) {
    size_t n = std::min<size_t>(allocation, sense.size());
    std::memcpy(to, sense.data(), n);
    if (allocation > n) std::memset(to + n, 0, allocation - n);
}

} // namespace

AspiManager::AspiManager(Dos& dos, ScsiBus& bus, Clock& clock)
    : dos_(dos), bus_(bus), clock_(clock), shared_(new Shared(clock)) {
    adapterCount_ = uint8_t(std::min<size_t>(bus_.adapters().size(), 0xFF));
}

AspiManager::~AspiManager() {
    // Requests still out are given up: a late completion finds them claimed and writes nothing.
    for (auto& pending : shared_->slots)
        if (!pending->claimed.exchange(true, std::memory_order_acq_rel)) shared_->out.fetch_sub(1);
    {
        std::lock_guard lock(shared_->mutex);
        if (shared_->watch) shared_->cancelWatch();
    }
    if (shared_->refs.load(std::memory_order_acquire) > 1) {
        Orphans& o = orphans();
        std::lock_guard lock(o.mutex);
        o.list.push_back(shared_);
    }
    shared_->release();
}

uint8_t* AspiManager::resolve(Resolved& last, FarPtr address, size_t length, size_t& available) {
    FarMemory& memory = dos_.farMemory();
    const uint64_t generation = memory.generation();
    if (last.at && last.address == address && last.length == length && last.generation == generation) {
        available = last.available;
        return last.at;
    }
    uint8_t* at = memory.resolveAvailable(address, length, available);
    last = Resolved{address, length, at, available, generation};
    return at;
}

void AspiManager::install() {
    if (!entry_) entry_ = dos_.registerEntry([this](FarPtr block) { post(block); });
    Dos::Device device;
    device.ioctlData.resize(4);
    putLe32(reinterpret_cast<uint8_t*>(device.ioctlData.data()), entry_);
    dos_.installDevice(kDeviceName, std::move(device));
    dos_.setInterrupt(cam::Interrupt, [this](Registers& regs) { camCall(regs); });
}

void AspiManager::post(FarPtr address) {
    // One look at the program's memory: how much of the largest block lies behind the address.
    constexpr size_t kLargestBlock = srb::Cdb + 0xFF + 0xFF;
    size_t available = 0;
    uint8_t* block = resolve(lastBlock_, address, kLargestBlock, available);
    if (!block || available < srb::Flags + 1) return; // nowhere to put even a status
    ++posted_;
    storeStatus(block, srb_status::Pending);
    switch (block[srb::Command]) {
    case srb::CmdInquiry:
        if (available >= srb::InquirySize) return inquiry(block);
        break;
    case srb::CmdExecute:
        if (available >= srb::Cdb && available >= srb::Cdb + block[srb::CdbLength] + block[srb::SenseLength])
            return execute(block);
        break;
    case srb::CmdReset:
        if (available >= srb::ResetSize) return reset(block);
        break;
    default:
        break;
    }
    storeStatus(block, srb_status::InvalidRequest);
}

void AspiManager::inquiry(uint8_t* block) {
    std::vector<AdapterInfo> adapters = bus_.adapters();
    adapterCount_ = uint8_t(std::min<size_t>(adapters.size(), 0xFF));
    block[srb::AdapterCount] = adapterCount_;
    uint8_t adapter = block[srb::Adapter];
    if (adapter >= adapters.size()) return storeStatus(block, srb_status::InvalidAdapter);
    block[srb::AdapterHostId] = adapters[adapter].hostId;
    std::memcpy(block + srb::ManagerId, kManagerId, 16);
    std::memset(block + srb::AdapterId, ' ', 16);
    const std::string& id = adapters[adapter].identifier;
    std::memcpy(block + srb::AdapterId, id.data(), std::min<size_t>(id.size(), 16));
    storeStatus(block, srb_status::Done);
}

void AspiManager::execute(uint8_t* block) {
    uint8_t adapter = block[srb::Adapter], flags = block[srb::Flags], target = block[srb::Target];
    uint8_t lun = block[srb::Lun], cdbLength = block[srb::CdbLength];
    if (adapter >= adapterCount_) return storeStatus(block, srb_status::InvalidAdapter);
    if ((flags & (srb::FlagPost | srb::FlagLink)) || cdbLength == 0 || cdbLength > kMaxCdb)
        return storeStatus(block, srb_status::InvalidRequest);
    if (target > kMaxTarget || lun > kMaxLun) return storeStatus(block, srb_status::NoDevice);

    const uint8_t* cdb = block + srb::Cdb;
    DataDirection direction;
    switch (flags & srb::FlagNoData) {
    case srb::FlagNoData:
        direction = DataDirection::None;
        break;
    case srb::FlagIn:
        direction = DataDirection::In;
        break;
    case srb::FlagOut:
        direction = DataDirection::Out;
        break;
    default:
        direction = directionOfCdb(cdb, cdbLength, bus_.deviceType(adapter, target, lun));
        break;
    }
    uint32_t length = getLe32(block + srb::DataLength);
    if (length == 0) direction = DataDirection::None;
    uint8_t* data = nullptr;
    bool clipped = false;
    if (direction != DataDirection::None) {
        // A buffer shorter than the data length moves what fits; the adapter reported the rest as
        // an over-run and never touched memory behind the buffer.
        size_t available = 0;
        data = resolve(lastData_, getLe32(block + srb::DataBuffer), length, available);
        if (!data) return storeStatus(block, srb_status::InvalidRequest);
        clipped = available < length;
        length = uint32_t(available);
    } else {
        length = 0;
    }

    Pending& pending = shared_->fresh(Pending::Kind::Execute);
    pending.block = block;
    pending.data = data;
    pending.length = length;
    pending.direction = direction;
    pending.senseAlloc = block[srb::SenseLength];
    pending.cdbLength = cdbLength;
    pending.clipped = clipped;
    pending.adapter = adapter;
    pending.target = target;
    pending.lun = lun;

    BusRequest request;
    request.adapter = adapter;
    request.target = target;
    request.lun = lun;
    std::memcpy(request.cdb.data(), cdb, cdbLength);
    request.cdbLength = cdbLength;
    request.direction = direction;
    request.length = length;
    request.dataOut = direction == DataDirection::Out ? data : nullptr;
    request.dataInPrefill = direction == DataDirection::In ? data : nullptr;
    request.senseLength = pending.senseAlloc;
    request.timeoutMs = timeLimitMs_;
    sendExecute(pending, request);
}

void AspiManager::reset(uint8_t* block) {
    uint8_t adapter = block[srb::Adapter], target = block[srb::Target];
    if (adapter >= adapterCount_) return storeStatus(block, srb_status::InvalidAdapter);
    if (target > kMaxTarget) return storeStatus(block, srb_status::NoDevice);
    Pending& pending = shared_->fresh(Pending::Kind::Reset);
    pending.block = block;
    pending.adapter = adapter;
    pending.target = target;
    sendReset(pending, adapter, target);
}

// The completion carries the slot alone (small enough for the function object's own room: no
// allocation); the slot knows everything else.
void AspiManager::sendExecute(Pending& pending, const BusRequest& request) {
    if (endObserver_) pending.observer = &endObserver_;
    shared_->send(pending);
    Pending* p = &pending;
    bus_.execute(request, [p](const BusCompletion& c) {
        Shared* shared = p->shared;
        if (shared->claim(*p)) complete(*p, c);
        shared->returned(*p);
    });
    limit(pending);
}

void AspiManager::sendReset(Pending& pending, uint8_t adapter, uint8_t target) {
    if (endObserver_) pending.observer = &endObserver_;
    shared_->send(pending);
    Pending* p = &pending;
    bus_.reset(adapter, target, [p](uint8_t hostStatus) {
        Shared* shared = p->shared;
        BusCompletion c;
        c.hostStatus = hostStatus;
        if (shared->claim(*p)) complete(*p, c);
        shared->returned(*p);
    });
    limit(pending);
}

// Called right after the bus took the request, by the program's thread: the slot is not used again
// before it returns.
void AspiManager::limit(Pending& pending) {
    if (pending.claimed.load(std::memory_order_acquire)) return; // completed at once
    shared_->limit(pending, clock_.nowUs() + int64_t(timeLimitMs_) * kUsPerMs);
}

void AspiManager::complete(Pending& p, const BusCompletion& c, bool byTimeLimit) {
    uint8_t host = c.hostStatus;
    if (host == host_status::Ok && (c.residual > 0 || p.clipped) && p.direction != DataDirection::None)
        host = host_status::DataOverUnderrun;
    bool checkCondition = delivered(host) && c.targetStatus == target_status::CheckCondition;

    if (p.direction == DataDirection::In && p.data && c.dataIn && delivered(host))
        std::memcpy(p.data, c.dataIn, std::min(c.dataInLength, p.length));

    auto tell = [&](int srbStatus) {
        if (p.observer) (*p.observer)({p.adapter, p.target, p.lun, srbStatus, host, byTimeLimit});
    };
    if (p.kind == Pending::Kind::Cam) {
        tell(-1);
        p.outcome.hostStatus = host;
        p.outcome.targetStatus = c.targetStatus;
        if (checkCondition) {
            p.outcome.sense = c.sense;
            p.outcome.senseLength = c.senseLength;
        }
        p.done.store(true, std::memory_order_release);
        return;
    }
    uint8_t* block = p.block;
    block[srb::HostStatus] = host;
    block[srb::TargetStatus] = p.kind == Pending::Kind::Reset ? 0 : c.targetStatus;
    if (checkCondition && p.kind == Pending::Kind::Execute)
        writeSense(block + srb::Cdb + p.cdbLength, p.senseAlloc, c.sense);
    if (p.kind == Pending::Kind::Execute) {
        // What moved, so that a program can tell a count that was off from a transfer that never
        // happened (a direction the target did not take).
        uint32_t moved = 0;
        if (delivered(host) && p.direction == DataDirection::In && c.dataIn)
            moved = std::min(c.dataInLength, p.length);
        else if (delivered(host) && p.direction == DataDirection::Out)
            moved = p.length - std::min(c.residual, p.length);
        putLe32(block + srb::Moved, moved);
    }
    // An under-run with GOOD is a good transfer; the host status tells the count was off.
    bool good = delivered(host) && (p.kind == Pending::Kind::Reset || c.targetStatus == target_status::Good);
    tell(good ? srb_status::Done : srb_status::DoneWithError);
    storeStatus(block, good ? srb_status::Done : srb_status::DoneWithError);
}

void AspiManager::camCall(Registers& regs) {
    ++posted_;
    auto fail = [&](uint16_t ax) {
        regs.ax = ax;
        regs.carry = true;
    };
    if (regs.si != cam::Marker) return fail(cam::BadRequest);
    if (adapterCount_ == 0) return fail(cam::NoAdapter);
    switch (regs.ah()) {
    case cam::Execute:
        return camExecute(regs);
    case cam::Reset:
        return camReset(regs);
    default:
        return fail(cam::BadRequest);
    }
}

uint16_t AspiManager::camWait(Pending& pending) {
    while (!pending.done.load(std::memory_order_acquire))
        clock_.IdleUntilEvent();
    const Outcome& o = pending.outcome;
    switch (o.hostStatus) {
    case host_status::Ok:
    case host_status::DataOverUnderrun:
        return o.targetStatus;
    case host_status::TimedOut:
        return cam::TimedOut;
    case host_status::SelectionTimeout:
        return cam::NoSelection;
    case host_status::UnexpectedBusFree:
    case host_status::PhaseSequenceFailure:
        return cam::BusPhase;
    default:
        return cam::HostFailure;
    }
}

void AspiManager::camExecute(Registers& regs) {
    auto finish = [&](uint16_t result) {
        regs.ax = result;
        regs.carry = result != 0;
    };
    uint8_t target = (regs.al() >> 3) & 7;
    bool out = regs.al() & 0x80;
    uint32_t length = regs.cx | (uint32_t(regs.dh()) << 16);
    uint8_t cdbLength = regs.dl();
    FarMemory& far = dos_.farMemory();
    const uint8_t* cdb =
        cdbLength >= 1 && cdbLength <= kMaxCdb ? far.resolve(makeFar(regs.ds, regs.di), cdbLength) : nullptr;
    uint8_t* data = length ? far.resolve(makeFar(regs.es, regs.bx), length) : nullptr;
    if (!cdb || (length && !data)) return finish(cam::BadRequest);

    // The driver gave the sense of a CHECK CONDITION to the REQUEST SENSE after it; the Linux
    // stack has already fetched it with the failed command, so it is kept here for that request.
    camLastTarget_ = target;
    SavedSense& saved = camSense_[target];
    if (cdb[0] == kRequestSense && saved.valid && !out) {
        saved.valid = false;
        size_t n = std::min<size_t>({length, saved.length, cdbLength >= 5 ? size_t(cdb[4]) : 0});
        if (data) std::memcpy(data, saved.bytes.data(), n);
        if (localObserver_) {
            BusRequest request;
            request.target = target;
            std::memcpy(request.cdb.data(), cdb, cdbLength);
            request.cdbLength = cdbLength;
            request.direction = length ? DataDirection::In : DataDirection::None;
            request.length = length;
            localObserver_(request, data, uint32_t(n));
        }
        return finish(0);
    }
    saved.valid = false;

    Pending& pending = shared_->fresh(Pending::Kind::Cam);
    pending.reading = true;
    pending.target = target;
    pending.data = data;
    pending.length = length;
    pending.direction = length ? (out ? DataDirection::Out : DataDirection::In) : DataDirection::None;
    pending.cdbLength = cdbLength;

    BusRequest request;
    request.target = target;
    std::memcpy(request.cdb.data(), cdb, cdbLength);
    request.cdbLength = cdbLength;
    request.direction = pending.direction;
    request.length = length;
    request.dataOut = out ? data : nullptr;
    request.dataInPrefill = out ? nullptr : data;
    request.senseLength = uint8_t(saved.bytes.size());
    request.timeoutMs = timeLimitMs_;
    sendExecute(pending, request);
    uint16_t result = camWait(pending);
    if (result == target_status::CheckCondition && pending.outcome.senseLength) {
        saved.valid = true;
        saved.length = pending.outcome.senseLength;
        saved.bytes = pending.outcome.sense;
    }
    pending.reading = false;
    finish(result);
}

void AspiManager::camReset(Registers& regs) {
    uint8_t target = camLastTarget_;
    camSense_[target].valid = false;
    Pending& pending = shared_->fresh(Pending::Kind::Cam);
    pending.reading = true;
    pending.target = target;
    sendReset(pending, 0, target);
    uint16_t result = camWait(pending);
    pending.reading = false;
    regs.ax = result;
    regs.carry = result != 0;
}

} // namespace platform
