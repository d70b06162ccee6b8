// The drive records' figures, gathered on their own thread.
#include "report/record_figures.h"

#include <algorithm>
#include <climits>
#include <system_error>

#include "report/unit_history.h"

namespace report {

namespace {
constexpr size_t kBatchDrives = 4096;
}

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

void RecordFigures::add(const DriveFacts& facts, const UnitTest* unit) {
    Drive d{facts.durationMs, uint32_t(facts.itemMs.size()), 0, unit != nullptr, unit ? *unit : UnitTest{}};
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
        changed_.wait(lock, [&] { return !busy_; });
        if (last_) return;
        std::swap(handed_, queued_);
        busy_ = true;
        last_ = last;
    }
    changed_.notify_all();
    queued_.clear();
}

void RecordFigures::work() {
    Batch b;
    for (;;) {
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(m_);
            changed_.wait(lock, [&] { return busy_; });
            std::swap(b, handed_);
            last = last_;
        }
        take(b);
        b.clear();
        {
            std::lock_guard<std::mutex> lock(m_);
            busy_ = false;
        }
        changed_.notify_all();
        if (last) return;
    }
}

void RecordFigures::take(const Batch& b) {
    size_t item = 0, serial = 0;
    for (const Drive& d : b.drives) {
        if (d.durationMs >= 0) driveSeconds.add(int(d.durationMs / 1000));
        for (uint32_t i = 0; i < d.items; ++i, ++item) {
            const auto& [number, ms] = b.items[item];
            Moments& m = number < int(std::size(itemRuns_)) ? itemRuns_[number] : itemTimes[number];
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
    for (int number = 0; number < int(std::size(itemRuns_)); ++number)
        if (itemRuns_[number].n > 0) itemTimes[number] = itemRuns_[number];
    if (units_) retested = units_->retested();
}

} // namespace report
