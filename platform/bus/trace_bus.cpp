/*
 * Passes requests and resets to the inner bus and writes a line when a completion comes back. A
 * Record goes into the in-flight list before the inner call; the wrapped completion names it in
 * tCurrent, runs the caller's done, then takes it off the list and writes the line. managerEnded()
 * finds its record through tCurrent, or by address for a time limit, which it marks and reports at
 * once. Completions share ownership of State, so they may arrive after the TraceBus is gone.
 * State's mutex guards both the list and the sink.
 */
#include "platform/bus/trace_bus.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <vector>

namespace platform {

namespace {

constexpr size_t kDataBytes = 16; // data bytes shown each way
constexpr int64_t kUsPerDay = 86400LL * 1000000;

std::string hexBytes(const uint8_t* bytes, size_t n) {
    if (!bytes || n == 0) return "-";
    std::string text;
    // Room for a space, two digits and the terminating zero.
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        text += b;
    }
    return text;
}

// A negative value stands for "no status" and gives a dash; others print their low byte, so 4
// gives 04.
std::string hex2(int value) {
    if (value < 0) return "-";
    char b[4];
    std::snprintf(b, sizeof b, "%02X", value & 0xFF);
    return b;
}

} // namespace

// Owned by both the in-flight list and the completion, so it is still there for the line after it
// has left the list.
struct TraceBus::Record {
    int64_t startUs = 0;
    BusRequest request;
    std::vector<uint8_t> out; // the first data-out bytes
    bool isReset = false;
    bool endedByLimit = false;
    int srb = -1, host = -1; // the manager's
};

struct TraceBus::State {
    Clock& clock;
    Sink sink;
    int64_t baseUs;  // the clock's monotonic time ...
    int64_t baseDay; // ... and the time of day then, in microseconds
    std::mutex mutex;
    std::list<std::shared_ptr<Record>> inflight;

    State(Clock& c, Sink s) : clock(c), sink(std::move(s)) {
        LocalDateTime t = clock.localTime();
        baseUs = clock.nowUs();
        baseDay = ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000000;
        char head[96];
        std::snprintf(head, sizeof head, "# trace started %04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
        write(head);
    }
    void write(const std::string& line) {
        // Held through the sink call, so lines from several threads cannot mix. The sink must not
        // call back into this trace, and callers must have released the mutex, which is not
        // recursive.
        std::lock_guard lock(mutex);
        sink(line);
    }
    std::string when(int64_t us) const {
        // Wraps at midnight: a base of 23:59:59 and 2 s elapsed make 86401 s, which gives
        // 00:00:01. The second modulo keeps the result positive if us lies before the base. The
        // base has whole seconds, so the fraction counts from the start of the trace.
        int64_t day = ((baseDay + us - baseUs) % kUsPerDay + kUsPerDay) % kUsPerDay;
        int64_t s = day / 1000000;
        char text[32];
        std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%06lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60),
                      static_cast<long long>(day % 1000000));
        return text;
    }
    // Time and address, then the CDB with direction and length (or "reset").
    std::string head(const Record& r) const {
        const BusRequest& q = r.request;
        char addr[24];
        std::snprintf(addr, sizeof addr, " %u:%u:%u ", q.adapter, q.target, q.lun);
        std::string line = when(r.startUs) + addr;
        if (r.isReset) return line + "reset";
        // Indexed by the value of DataDirection, so the order here must follow the enum's.
        static const char* const kDirections[] = {"none", "in", "out"};
        line += "cdb " + hexBytes(q.cdb.data(), std::min<size_t>(q.cdbLength, q.cdb.size()));
        line += std::string(" ") + kDirections[int(q.direction)] + " " + std::to_string(q.length);
        return line;
    }
    std::string manager(const Record& r) const { return " srb " + hex2(r.srb) + " host " + hex2(r.host); }
    void add(const std::shared_ptr<Record>& r) {
        std::lock_guard lock(mutex);
        inflight.push_back(r);
    }
    // True when the record was still out (it is no longer); false when the time limit had it.
    bool remove(const std::shared_ptr<Record>& r) {
        std::lock_guard lock(mutex);
        // Once off the list the record is out of managerEnded()'s reach, so its srb and host can
        // be read without the lock.
        inflight.remove(r);
        return !r->endedByLimit;
    }
};

namespace {

// The request whose completion is being handed on, on this thread, for managerEnded().
thread_local void* tCurrent = nullptr;

} // namespace

TraceBus::TraceBus(ScsiBus& inner, Clock& clock, Sink sink)
    : state_(std::make_shared<State>(clock, std::move(sink))), inner_(&inner) {}

// inner_ is declared before owned_ and so is set first; the other way round, get() would run on an
// emptied pointer and give null.
TraceBus::TraceBus(std::unique_ptr<ScsiBus> inner, Clock& clock, Sink sink)
    : state_(std::make_shared<State>(clock, std::move(sink))), inner_(inner.get()), owned_(std::move(inner)) {}

TraceBus::~TraceBus() {
    owned_.reset(); // its completions have all been handed on after this
    // Collected under the lock and written after it, because write() takes the same mutex. Records
    // the time limit ended have had their line already.
    std::list<std::shared_ptr<Record>> left;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& r : state_->inflight)
            if (!r->endedByLimit) left.push_back(r);
    }
    for (auto& r : left)
        state_->write(state_->head(*r) + " no-completion");
}

void TraceBus::execute(const BusRequest& request, Done done) {
    auto record = std::make_shared<Record>();
    record->startUs = state_->clock.nowUs();
    record->request = request;
    record->request.dataOut = nullptr;
    record->request.dataInPrefill = nullptr;
    if (request.direction == DataDirection::Out && request.dataOut)
        record->out.assign(request.dataOut, request.dataOut + std::min<size_t>(request.length, kDataBytes));
    // Must come before the inner call, which may complete the request before it returns.
    state_->add(record);
    inner_->execute(request, [state = state_, record, done = std::move(done)](const BusCompletion& c) {
        // done may send another request that completes at once on this thread, so the outer record
        // is put back afterwards. The record stays listed until done returns, because
        // managerEnded() looks for it there.
        void* outer = tCurrent;
        tCurrent = record.get();
        done(c);
        tCurrent = outer;
        bool onTime = state->remove(record);
        const BusRequest& q = record->request;
        // What the target took or gave: nothing when the request never reached it.
        const bool reached = c.hostStatus == host_status::Ok || c.hostStatus == host_status::DataOverUnderrun;
        // A length of 255 with a residual of 237 gives 18. A residual above the length is cut to
        // it, giving 0 instead of wrapping round to a huge count.
        uint32_t moved = q.direction == DataDirection::None || !reached ? 0 : q.length - std::min(c.residual, q.length);
        // A count the transport cannot trust (a driver known to get it wrong, an over-run it gave
        // none for) is not made up.
        const bool unknown = moved && !c.residualKnown;
        // Only a count above 0 turns into "?"; a request that moved nothing shows 0 even if the
        // residual is not known.
        std::string line = state->head(*record) + " moved " + (unknown ? std::string("?") : std::to_string(moved));
        line += onTime ? state->manager(*record) : std::string(" srb - host -");
        line += " bus " + hex2(c.hostStatus) + " target " + hex2(c.targetStatus);
        line += " sense " + hexBytes(c.sense.data(), std::min<size_t>(c.senseLength, c.sense.size()));
        line += " " + std::to_string(c.durationUs) + " us";
        // Read after done has run, so the inner bus must keep the data valid until this callback
        // returns.
        line += " data-in " +
                hexBytes(q.direction == DataDirection::In ? c.dataIn : nullptr,
                         std::min<size_t>(c.dataInLength, kDataBytes));
        line += " data-out " + hexBytes(record->out.data(), record->out.size());
        state->write(onTime ? line : "late " + line);
    });
}

void TraceBus::reset(uint8_t adapter, uint8_t target, ResetDone done) {
    auto record = std::make_shared<Record>();
    record->startUs = state_->clock.nowUs();
    record->request.adapter = adapter;
    record->request.target = target;
    record->isReset = true;
    state_->add(record);
    // Runs the same steps as a request's completion, but a reset brings back only a host status,
    // so its line has no count, sense or data.
    inner_->reset(adapter, target, [state = state_, record, done = std::move(done)](uint8_t host) {
        void* outer = tCurrent;
        tCurrent = record.get();
        done(host);
        tCurrent = outer;
        bool onTime = state->remove(record);
        std::string line = state->head(*record);
        line += onTime ? state->manager(*record) : std::string(" srb - host -");
        line += " bus " + hex2(host);
        state->write(onTime ? line : "late " + line);
    });
}

void TraceBus::managerEnded(const ManagerEnd& end) {
    // Matches by address of the record alone: called outside a completion, or for a record of
    // another TraceBus, it finds nothing and changes nothing.
    if (!end.timeLimit) {
        std::lock_guard lock(state_->mutex);
        for (auto& r : state_->inflight)
            if (r.get() == tCurrent) {
                r->srb = end.srbStatus;
                r->host = end.hostStatus;
            }
        return;
    }
    std::shared_ptr<Record> record;
    {
        std::lock_guard lock(state_->mutex);
        // New records join at the back, so the first match is the oldest. Skipping marked ones
        // lets a second time limit at the same address end the next request, not the same one
        // again.
        for (auto& r : state_->inflight) {
            const BusRequest& q = r->request;
            if (!r->endedByLimit && q.adapter == end.adapter && q.target == end.target && q.lun == end.lun) {
                record = r;
                break;
            }
        }
        if (!record) return;
        // The record stays listed; this mark is what makes remove() return false and a later
        // completion a "late" line.
        record->endedByLimit = true;
        record->srb = end.srbStatus;
        record->host = end.hostStatus;
    }
    // The time limit runs on the program's thread: the clock may be read here.
    int64_t us = state_->clock.nowUs() - record->startUs;
    state_->write(state_->head(*record) + " time-limit" + state_->manager(*record) + " " + std::to_string(us) +
                  " us");
}

void TraceBus::answeredByManager(const BusRequest& request, const uint8_t* data, uint32_t moved) {
    // Never put in the in-flight list, as no completion will come to take it off.
    Record r;
    r.startUs = state_->clock.nowUs();
    r.request = request;
    std::string line = state_->head(r) + " moved " + std::to_string(moved) + " srb - host 00 bus - target 00 sense -";
    line += " 0 us data-in " + hexBytes(data, std::min<size_t>(moved, kDataBytes)) + " data-out - saved-sense";
    state_->write(line);
}

namespace {

// A write to a pipe or FIFO whose reader has gone raises SIGPIPE, which would end the program
// with another status: it is held back for the write and a SIGPIPE it caused is taken again.
ssize_t writeWithoutSigpipe(int fd, const void* data, size_t size) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t pending;
    const bool held = pthread_sigmask(SIG_BLOCK, &pipe, &old) == 0;
    // A SIGPIPE already pending before the write belongs to someone else and must stay pending.
    const bool wasPending = held && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    const ssize_t n = ::write(fd, data, size);
    const int err = errno;
    if (held) {
        if (n < 0 && err == EPIPE && !wasPending) {
            const timespec none{};
            // The zero timeout makes this return at once if no signal is there; only an
            // interruption repeats it. It has to run before the old mask comes back, or the signal
            // would be delivered then.
            while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    // The signal calls may have changed errno, and the sink reads it to tell EINTR from a real
    // failure.
    errno = err;
    return n;
}

} // namespace

TraceBus::Sink TraceBus::openFile(const std::string& path, std::string& error, Report report, Writer writer) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = "cannot open the trace file " + path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat st {};
    // A regular file cannot raise SIGPIPE, so it gets plain write(); if fstat fails, the guarded
    // write is used.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!writer) writer = regular ? Writer(::write) : Writer(writeWithoutSigpipe);
    // Shared by all copies of the sink, so the descriptor closes with the last copy and told holds
    // for all of them. It has no lock of its own and relies on State::write() to call one at a
    // time.
    struct File {
        int fd;
        std::string path;
        Report report;
        Writer writer;
        bool told = false;
        ~File() { ::close(fd); }
    };
    std::shared_ptr<File> file(new File{fd, path, std::move(report), std::move(writer)});
    return [file](const std::string& line) {
        std::string whole = line + "\n";
        const char* p = whole.data();
        size_t left = whole.size();
        while (left > 0) { // one write per line: O_APPEND keeps lines of two programs apart
            ssize_t n = file->writer(file->fd, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A write that takes 0 bytes sets no errno, so it is reported as a full disk;
                // returning also keeps the loop from spinning.
                const int err = n < 0 ? errno : ENOSPC;
                // Called from inside the sink, with State's mutex held, so report must not call
                // into the trace.
                if (!file->told && file->report)
                    file->report("The trace file " + file->path + " is incomplete: a line could not be written (" +
                                 std::strerror(err) + ")");
                file->told = true;
                return;
            }
            // After a short write the loop goes on with the rest: 40 of 100 bytes taken leaves 60
            // for the next call.
            p += n;
            left -= size_t(n);
        }
    };
}

} // namespace platform
