#include "platform/aspi/aspi_manager.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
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
constexpr size_t kSpareRecords = 4;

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

struct AspiManager::Pending {
    enum class Kind : uint8_t { Execute, Reset, Cam } kind = Kind::Execute;
    std::atomic<bool> claimed{false};
    int64_t deadlineUs = INT64_MAX; // the time limit's end on the clock (under Shared's mutex)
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
};

// The requests out and the one clock event that watches their time limits. The watch is set for
// the earliest limit; when it fires it ends the requests whose limit has passed and is set again for
// the next. A completion leaves it alone on the real clock (it fires, finds nothing, and is gone),
// so a request costs no scheduling of its own; on a virtual clock, where a pending event moves
// time on, it is cancelled as soon as no request is out.
struct AspiManager::Shared {
    explicit Shared(Clock& c) : clock(c) {}
    Clock& clock;
    std::mutex mutex;
    std::vector<std::shared_ptr<Pending>> inflight;
    std::vector<std::shared_ptr<Pending>> spare; // program thread only
    Clock::EventId watch = 0;
    int64_t watchDueUs = INT64_MAX;

    // A request record as new: one that nobody holds any more is used again, so that a request
    // costs no allocation of its own.
    std::shared_ptr<Pending> fresh() {
        for (auto& p : spare) {
            if (p.use_count() != 1) continue;
            std::atomic_thread_fence(std::memory_order_acquire); // the last holder's writes are done
            p->~Pending();
            new (p.get()) Pending();
            return p;
        }
        auto p = std::make_shared<Pending>();
        if (spare.size() < kSpareRecords) spare.push_back(p);
        return p;
    }
    void add(const std::shared_ptr<Pending>& p) {
        std::lock_guard lock(mutex);
        inflight.push_back(p);
    }
    // Takes the request for the caller; false when someone else (completion, time limit,
    // shutdown) had it first.
    bool claim(Pending& p) {
        if (p.claimed.exchange(true)) return false;
        std::lock_guard lock(mutex);
        auto it = std::find_if(inflight.begin(), inflight.end(), [&](const auto& q) { return q.get() == &p; });
        if (it != inflight.end()) {
            std::swap(*it, inflight.back());
            inflight.pop_back();
        }
        if (inflight.empty() && watch && clock.isVirtual()) {
            clock.cancel(watch);
            watch = 0;
            watchDueUs = INT64_MAX;
        }
        return true;
    }
    // A request's limit: the watch is set for it unless it is set for an earlier one. Nothing when
    // the request has ended meanwhile.
    void limit(const std::shared_ptr<Shared>& self, Pending& p, int64_t deadlineUs) {
        std::lock_guard lock(mutex);
        if (p.claimed.load()) return;
        p.deadlineUs = deadlineUs;
        if (watch && watchDueUs <= deadlineUs) return;
        if (watch) clock.cancel(watch);
        setWatch(self, deadlineUs);
    }
    void setWatch(const std::shared_ptr<Shared>& self, int64_t dueUs) { // caller holds mutex
        watchDueUs = dueUs;
        std::weak_ptr<Shared> weak = self;
        watch = clock.scheduleAt(dueUs, [weak, dueUs] {
            if (auto shared = weak.lock()) shared->fire(shared, dueUs);
        });
    }
    void fire(const std::shared_ptr<Shared>& self, int64_t nowUs) {
        std::vector<std::shared_ptr<Pending>> expired;
        {
            std::lock_guard lock(mutex);
            watch = 0;
            watchDueUs = INT64_MAX;
            for (const auto& p : inflight)
                if (p->deadlineUs <= nowUs) expired.push_back(p);
        }
        for (const auto& p : expired) {
            if (!claim(*p)) continue;
            BusCompletion c;
            c.hostStatus = host_status::TimedOut;
            complete(*p, c, true);
        }
        std::lock_guard lock(mutex);
        if (watch) return;
        int64_t next = INT64_MAX;
        for (const auto& p : inflight)
            next = std::min(next, p->deadlineUs);
        if (next != INT64_MAX) setWatch(self, next);
    }
};

namespace {

void writeSense(uint8_t* to, uint8_t allocation, const std::array<uint8_t, 64>& sense) {
    size_t n = std::min<size_t>(allocation, sense.size());
    std::memcpy(to, sense.data(), n);
    if (allocation > n) std::memset(to + n, 0, allocation - n);
}

} // namespace

AspiManager::AspiManager(Dos& dos, ScsiBus& bus, Clock& clock)
    : dos_(dos), bus_(bus), clock_(clock), shared_(std::make_shared<Shared>(clock)) {
    adapterCount_ = uint8_t(std::min<size_t>(bus_.adapters().size(), 0xFF));
}

AspiManager::~AspiManager() {
    // Requests still out are given up: a late completion finds them claimed and writes nothing.
    std::lock_guard lock(shared_->mutex);
    for (auto& pending : shared_->inflight)
        pending->claimed.store(true);
    shared_->inflight.clear();
    if (shared_->watch) clock_.cancel(shared_->watch);
    shared_->watch = 0;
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
    uint8_t* block = dos_.farMemory().resolveAvailable(address, kLargestBlock, available);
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
        data = dos_.farMemory().resolveAvailable(getLe32(block + srb::DataBuffer), length, available);
        if (!data) return storeStatus(block, srb_status::InvalidRequest);
        clipped = available < length;
        length = uint32_t(available);
    } else {
        length = 0;
    }

    auto pending = shared_->fresh();
    pending->block = block;
    pending->data = data;
    pending->length = length;
    pending->direction = direction;
    pending->senseAlloc = block[srb::SenseLength];
    pending->cdbLength = cdbLength;
    pending->clipped = clipped;
    pending->adapter = adapter;
    pending->target = target;
    pending->lun = lun;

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
    request.senseLength = pending->senseAlloc;
    request.timeoutMs = timeLimitMs_;
    start(pending, [&](ScsiBus::Done done) { bus_.execute(request, std::move(done)); });
}

void AspiManager::reset(uint8_t* block) {
    uint8_t adapter = block[srb::Adapter], target = block[srb::Target];
    if (adapter >= adapterCount_) return storeStatus(block, srb_status::InvalidAdapter);
    if (target > kMaxTarget) return storeStatus(block, srb_status::NoDevice);
    auto pending = shared_->fresh();
    pending->kind = Pending::Kind::Reset;
    pending->block = block;
    pending->adapter = adapter;
    pending->target = target;
    start(pending, [&](ScsiBus::Done done) {
        bus_.reset(adapter, target, [done = std::move(done)](uint8_t hostStatus) {
            BusCompletion c;
            c.hostStatus = hostStatus;
            done(c);
        });
    });
}

void AspiManager::start(const std::shared_ptr<Pending>& pending,
                        const std::function<void(ScsiBus::Done)>& send) {
    if (endObserver_) pending->observer = &endObserver_;
    std::shared_ptr<Shared> shared = shared_;
    shared->add(pending);
    send([shared, pending](const BusCompletion& c) {
        if (shared->claim(*pending)) complete(*pending, c);
    });
    if (pending->claimed.load(std::memory_order_acquire)) return; // completed at once
    shared->limit(shared, *pending, clock_.nowUs() + int64_t(timeLimitMs_) * kUsPerMs);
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

uint16_t AspiManager::camWait(const std::shared_ptr<Pending>& pending) {
    while (!pending->done.load(std::memory_order_acquire))
        clock_.IdleUntilEvent();
    const Outcome& o = pending->outcome;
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

    auto pending = shared_->fresh();
    pending->kind = Pending::Kind::Cam;
    pending->target = target;
    pending->data = data;
    pending->length = length;
    pending->direction = length ? (out ? DataDirection::Out : DataDirection::In) : DataDirection::None;
    pending->cdbLength = cdbLength;

    BusRequest request;
    request.target = target;
    std::memcpy(request.cdb.data(), cdb, cdbLength);
    request.cdbLength = cdbLength;
    request.direction = pending->direction;
    request.length = length;
    request.dataOut = out ? data : nullptr;
    request.dataInPrefill = out ? nullptr : data;
    request.senseLength = uint8_t(saved.bytes.size());
    request.timeoutMs = timeLimitMs_;
    start(pending, [&](ScsiBus::Done done) { bus_.execute(request, std::move(done)); });
    uint16_t result = camWait(pending);
    if (result == target_status::CheckCondition && pending->outcome.senseLength) {
        saved.valid = true;
        saved.length = pending->outcome.senseLength;
        saved.bytes = pending->outcome.sense;
    }
    finish(result);
}

void AspiManager::camReset(Registers& regs) {
    uint8_t target = camLastTarget_;
    camSense_[target].valid = false;
    auto pending = shared_->fresh();
    pending->kind = Pending::Kind::Cam;
    pending->target = target;
    start(pending, [&](ScsiBus::Done done) {
        bus_.reset(0, target, [done = std::move(done)](uint8_t hostStatus) {
            BusCompletion c;
            c.hostStatus = hostStatus;
            done(c);
        });
    });
    uint16_t result = camWait(pending);
    regs.ax = result;
    regs.carry = result != 0;
}

} // namespace platform
