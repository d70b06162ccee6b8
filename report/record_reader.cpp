// The record file read ahead: one thread reads it in batches of lines, parser threads parse the
// batches, the caller takes them in file order. At most kMaxBatches are held, so memory stays the
// same however long the file.
#include "report/record_reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace report {

namespace {
constexpr size_t kChunk = 1 << 18;
constexpr size_t kBatchBytes = 1 << 20;
constexpr size_t kMaxBatches = 6;
} // namespace

struct RecordReader::Batch {
    enum class State { Read, Parsing, Parsed };
    State state = State::Read;
    // The lines as the file holds them, each with its line end.
    std::unique_ptr<char[]> data;
    size_t size = 0, capacity = 0;
    void room(size_t bytes) {
        if (bytes <= capacity) return;
        capacity = std::max(bytes, capacity * 2);
        std::unique_ptr<char[]> more(new char[capacity]);
        if (size > 0) std::memcpy(more.get(), data.get(), size);
        data = std::move(more);
    }
    struct Line {
        int64_t lineNo;
        size_t from, size;
        bool tooLong;
    };
    std::vector<Line> lines;
    struct Result {
        enum class Kind : uint8_t { Record, NotRecord, TooLong };
        int64_t lineNo = 0;
        Kind kind = Kind::Record;
        DriveRecordEntry entry;
    };
    std::vector<Result> results; // kept with their room from batch to batch: see count
    size_t count = 0;            // results of this batch
};

struct RecordReader::Pipeline {
    std::mutex m;
    // room: for the reader, a batch was taken; work: for the parsers, a batch was read; ready: for
    // the caller, a batch was parsed.
    std::condition_variable room, work, ready;
    void stopAll() {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        room.notify_all();
        work.notify_all();
        ready.notify_all();
        for (std::thread& t : threads)
            t.join();
    }
    std::deque<std::unique_ptr<Batch>> batches; // in file order
    std::vector<std::unique_ptr<Batch>> spare;
    bool readAll = false, stop = false;
    std::vector<std::thread> threads;
};

int RecordReader::DefaultParsers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return int(std::clamp(cores > 2 ? cores - 2 : 0u, 0u, 3u));
}

RecordReader::RecordReader(int parsers) : parsers_(std::max(parsers, 0)) {}

RecordReader::~RecordReader() {
    if (pipeline_) pipeline_->stopAll();
    if (fd_ >= 0) ::close(fd_);
}

bool RecordReader::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    if (parsers_ > 0) {
        pipeline_ = std::make_unique<Pipeline>();
        // Without threads (none to be had) the caller's thread does it all.
        try {
            pipeline_->threads.emplace_back(&RecordReader::readAhead, this);
            for (int i = 0; i < parsers_; ++i)
                pipeline_->threads.emplace_back(&RecordReader::parseAhead, this);
        } catch (const std::system_error&) {
            pipeline_->stopAll();
            pipeline_.reset();
            carry_.clear();
            eof_ = skipping_ = false;
            lineNo_ = 0;
            if (::lseek(fd_, 0, SEEK_SET) != 0) {
                ::close(fd_);
                fd_ = -1;
                return false;
            }
        }
    }
    return true;
}

// The next lines of the file read straight into b, about kBatchBytes of them; none at its end. A
// line not ended yet goes to the next batch; one longer than kMaxRecordLength is passed over up to
// its end and leaves only its number.
void RecordReader::fill(Batch& b) {
    b.state = Batch::State::Read;
    b.lines.clear();
    b.count = 0;
    b.size = 0;
    b.room(carry_.size() + kChunk + 1);
    std::memcpy(b.data.get(), carry_.data(), carry_.size());
    b.size = carry_.size();
    carry_.clear();
    size_t lineFrom = 0; // where the line not ended yet begins
    // On to the end of at least one line, however long the line.
    while (!eof_ && (b.size < kBatchBytes || b.lines.empty())) {
        b.room(b.size + kChunk + 1);
        const ssize_t n = ::read(fd_, b.data.get() + b.size, kChunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            break;
        }
        const char* at = b.data.get() + b.size;
        b.size += size_t(n);
        const char* end = b.data.get() + b.size;
        while (const void* nl = std::memchr(at, '\n', size_t(end - at))) {
            const size_t to = size_t(static_cast<const char*>(nl) - b.data.get());
            endLine(b, lineFrom, to);
            lineFrom = to + 1;
            at = b.data.get() + lineFrom;
        }
        if (b.size - lineFrom > kMaxRecordLength) skipping_ = true;
        if (skipping_) b.size = lineFrom; // the long line's bytes are not kept
    }
    if (eof_) {
        if (b.size > lineFrom || skipping_) {
            b.data[b.size] = '\n'; // as if the last line had its end
            endLine(b, lineFrom, b.size);
        }
    } else {
        carry_.assign(b.data.get() + lineFrom, b.size - lineFrom);
        b.size = lineFrom;
    }
}

// The line [from, to) of b ended (at b.data[to], a line end).
void RecordReader::endLine(Batch& b, size_t from, size_t to) {
    ++lineNo_;
    if (skipping_ || to - from > kMaxRecordLength) {
        skipping_ = false;
        b.lines.push_back({lineNo_, from, 0, true});
    } else if (to > from) {
        b.lines.push_back({lineNo_, from, to - from, false});
    }
}

void RecordReader::parse(Batch& b) {
    using Kind = Batch::Result::Kind;
    if (b.results.size() < b.lines.size()) b.results.resize(b.lines.size());
    b.count = b.lines.size();
    for (size_t i = 0; i < b.lines.size(); ++i) {
        const Batch::Line& line = b.lines[i];
        Batch::Result& r = b.results[i];
        r.lineNo = line.lineNo;
        if (line.tooLong) r.kind = Kind::TooLong;
        else
            r.kind = ParseDriveRecord(std::string_view(b.data.get() + line.from, line.size + 1), r.entry)
                         ? Kind::Record
                         : Kind::NotRecord;
    }
}

void RecordReader::readAhead() {
    pthread_setname_np(pthread_self(), "z47report read");
    Pipeline& p = *pipeline_;
    for (;;) {
        std::unique_ptr<Batch> b;
        {
            std::unique_lock<std::mutex> lock(p.m);
            p.room.wait(lock, [&] { return p.stop || p.batches.size() < kMaxBatches; });
            if (p.stop) return;
            if (!p.spare.empty()) {
                b = std::move(p.spare.back());
                p.spare.pop_back();
            }
        }
        if (!b) b = std::make_unique<Batch>();
        fill(*b);
        const bool last = b->lines.empty();
        {
            std::lock_guard<std::mutex> lock(p.m);
            if (last) p.readAll = true;
            else p.batches.push_back(std::move(b));
        }
        if (last) {
            p.work.notify_all();
            p.ready.notify_all();
            return;
        }
        p.work.notify_one();
    }
}

void RecordReader::parseAhead() {
    pthread_setname_np(pthread_self(), "z47report parse");
    Pipeline& p = *pipeline_;
    for (;;) {
        Batch* b = nullptr;
        {
            std::unique_lock<std::mutex> lock(p.m);
            auto waiting = [&] {
                for (auto& one : p.batches)
                    if (one->state == Batch::State::Read) return one.get();
                return static_cast<Batch*>(nullptr);
            };
            p.work.wait(lock, [&] { return p.stop || waiting() != nullptr || p.readAll; });
            b = p.stop ? nullptr : waiting();
            if (b == nullptr) return;
            b->state = Batch::State::Parsing;
        }
        parse(*b);
        {
            std::lock_guard<std::mutex> lock(p.m);
            b->state = Batch::State::Parsed;
        }
        p.ready.notify_one();
    }
}

// The next parsed batch into current_; false at the end of the file.
bool RecordReader::takeBatch() {
    taken_ = 0;
    if (!pipeline_) {
        if (!current_) current_ = std::make_unique<Batch>();
        fill(*current_);
        parse(*current_);
        return !current_->lines.empty();
    }
    Pipeline& p = *pipeline_;
    {
        std::unique_lock<std::mutex> lock(p.m);
        if (current_) p.spare.push_back(std::move(current_));
        p.ready.wait(lock, [&] {
            return (!p.batches.empty() && p.batches.front()->state == Batch::State::Parsed) ||
                   (p.batches.empty() && p.readAll);
        });
        if (p.batches.empty()) return false;
        current_ = std::move(p.batches.front());
        p.batches.pop_front();
    }
    p.room.notify_one();
    return true;
}

const DriveRecordEntry* RecordReader::next(std::vector<std::pair<int64_t, std::string>>& problems) {
    if (fd_ < 0) return nullptr;
    using Kind = Batch::Result::Kind;
    for (;;) {
        if (!current_ || taken_ == current_->count) {
            if (!takeBatch()) return nullptr;
            continue;
        }
        Batch::Result& r = current_->results[taken_++];
        // The next entry was written by a parser on another core: its texts and item times are
        // fetched while the caller reads its drive line.
        if (taken_ < current_->count) {
            const DriveRecordEntry& e = current_->results[taken_].entry;
            __builtin_prefetch(e.logStart.data());
            __builtin_prefetch(e.facts.itemMs.data());
            __builtin_prefetch(e.facts.itemMs.data() + 8);
            __builtin_prefetch(e.facts.itemMs.data() + 16);
        }
        switch (r.kind) {
        case Kind::Record:
            return &r.entry;
        case Kind::NotRecord:
            problems.emplace_back(r.lineNo, "not a drive record: skipped");
            break;
        case Kind::TooLong:
            problems.emplace_back(r.lineNo,
                                  "record longer than " + std::to_string(kMaxRecordLength) + " bytes: skipped");
            break;
        }
    }
}

} // namespace report
