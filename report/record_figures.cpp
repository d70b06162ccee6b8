// The drive records' figures, gathered on their own thread.
#include "report/record_figures.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <climits>
#include <system_error>

#include "report/columns.h"
#include "report/unit_history.h"

namespace report {

namespace {

constexpr size_t kBatchDrives = 2048;
// Batches the caller may be ahead of the worker: it waits only when the worker falls this far behind.
constexpr size_t kMaxHanded = 16;
constexpr int kItems = 25; // item numbers below it counted in place

// Whether the item number names another item in the 22-item list than in the 24-item list.
bool otherIn22(int item) {
    static const std::array<bool, kItems> other = [] {
        std::array<bool, kItems> o{};
        for (int i = 1; i < kItems; ++i)
            o[size_t(i)] = ItemLabel(i, true) != ItemLabel(i, false);
        return o;
    }();
    return other[size_t(item)];
}

} // namespace

RecordFigures::RecordFigures() {
    try {
        worker_ = std::thread(&RecordFigures::work, this);
    } catch (const std::system_error&) {
        // No thread to be had: the caller's does the work.
    }
}

RecordFigures::~RecordFigures() {
    if (worker_.joinable()) {
        handOff(true);
        worker_.join();
    }
}

void RecordFigures::add(const DriveFacts& facts, bool list22, const UnitTest* unit) {
    Drive d{facts.durationMs, uint32_t(facts.itemMs.size()), 0, unit != nullptr, list22, unit ? *unit : UnitTest{}};
    queued_.items.insert(queued_.items.end(), facts.itemMs.begin(), facts.itemMs.end());
    if (unit) {
        d.serialSize = uint32_t(facts.unitSerial.size());
        queued_.serials += facts.unitSerial;
    }
    queued_.drives.push_back(d);
    if (queued_.drives.size() >= kBatchDrives) handOff(false);
}

// The queued drives to the worker (once it has taken the ones before), or taken here without one.
void RecordFigures::handOff(bool last) {
    if (!worker_.joinable()) {
        take(queued_);
        queued_.clear();
        return;
    }
    {
        std::unique_lock<std::mutex> lock(m_);
        changed_.wait(lock, [&] { return handed_.size() < kMaxHanded; });
        if (last_) return;
        handed_.push_back(std::move(queued_));
        last_ = last;
        queued_ = Batch();
        if (!spare_.empty()) {
            queued_ = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    changed_.notify_all();
    queued_.clear();
}

void RecordFigures::work() {
    pthread_setname_np(pthread_self(), "z47report stats");
    for (;;) {
        Batch b;
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(m_);
            changed_.wait(lock, [&] { return !handed_.empty() || last_; });
            if (handed_.empty()) return;
            b = std::move(handed_.front());
            handed_.pop_front();
            last = last_ && handed_.empty();
        }
        changed_.notify_all();
        take(b);
        b.clear();
        {
            std::lock_guard<std::mutex> lock(m_);
            spare_.push_back(std::move(b));
        }
        if (last) return;
    }
}

void RecordFigures::take(const Batch& b) {
    size_t item = 0, serial = 0;
    for (const Drive& d : b.drives) {
        if (d.durationMs >= 0) driveSeconds.add(int(d.durationMs / 1000));
        for (uint32_t i = 0; i < d.items; ++i, ++item) {
            const auto& [number, ms] = b.items[item];
            Moments& m = number < kItems ? itemRuns_[d.list22 && otherIn22(number)][number]
                                         : itemTimes[ItemKey{number, false}];
            m.add(ms);
        }
        if (d.hasUnit) {
            if (!units_) units_ = std::make_unique<UnitHistory>();
            units_->add(std::string_view(b.serials).substr(serial, d.serialSize), d.test);
            serial += d.serialSize;
        }
    }
}

void RecordFigures::finish() {
    if (worker_.joinable()) {
        handOff(true);
        worker_.join();
    } else {
        take(queued_);
        queued_.clear();
    }
    for (int list22 = 0; list22 < 2; ++list22)
        for (int number = 0; number < kItems; ++number)
            if (itemRuns_[list22][number].n > 0) itemTimes[ItemKey{number, list22 != 0}] = itemRuns_[list22][number];
    if (units_) retested = units_->retested();
}

} // namespace report
