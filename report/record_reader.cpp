// The record file read ahead: one thread reads it in batches of lines, parser threads parse the
// batches, the caller takes them in file order. At most kMaxBatches are held, so memory stays the
// same however long the file.
#include "report/record_reader.h"

#include <fcntl.h>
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
constexpr size_t kChunk = 1 << 20;
constexpr size_t kBatchBytes = 1 << 18;
constexpr size_t kMaxBatches = 8;
} // namespace

struct RecordReader::Batch {
    enum class State { Read, Parsing, Parsed };
    State state = State::Read;
    std::string text; // the lines, one after the other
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
    buffer_.resize(kChunk);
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
            at_ = end_ = 0;
            eof_ = false;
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

// One line appended to `into`, at most kMaxRecordLength long; a longer one is passed over up to
// its end and leaves nothing.
bool RecordReader::readLine(std::string& into, bool& tooLong) {
    const size_t from = into.size();
    tooLong = false;
    for (;;) {
        if (at_ == end_) {
            if (eof_) return into.size() > from || tooLong;
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            at_ = 0;
            end_ = size_t(n);
        }
        const char* start = buffer_.data() + at_;
        const void* nl = std::memchr(start, '\n', end_ - at_);
        const size_t take = nl ? size_t(static_cast<const char*>(nl) - start) : end_ - at_;
        if (!tooLong && into.size() - from + take <= kMaxRecordLength)
            into.append(start, take);
        else {
            tooLong = true;
            into.resize(from);
        }
        at_ += take;
        if (nl) {
            ++at_;
            return true;
        }
    }
}

// The next lines of the file into b, up to about kBatchBytes; none at its end.
void RecordReader::fill(Batch& b) {
    b.state = Batch::State::Read;
    b.text.clear();
    b.lines.clear();
    b.count = 0;
    bool tooLong = false;
    while (b.text.size() < kBatchBytes) {
        const size_t from = b.text.size();
        if (!readLine(b.text, tooLong)) break;
        ++lineNo_;
        if (tooLong || b.text.size() > from) {
            b.lines.push_back({lineNo_, from, b.text.size() - from, tooLong});
            // The line end stays behind the line: the quick parse stops at it.
            if (!tooLong) b.text.push_back('\n');
        }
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
            r.kind = ParseDriveRecord(std::string_view(b.text).substr(line.from, line.size + 1), r.entry)
                         ? Kind::Record
                         : Kind::NotRecord;
    }
}

void RecordReader::readAhead() {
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
