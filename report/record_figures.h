#pragma once
// What the drive records add to the summary: time per drive and per item, and the units tested
// more than once. Gathered on a thread of its own, the caller only queues each drive's figures; in
// the order the drives come, so the figures are the very ones of gathering them one by one.
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "report/log_summary.h"

namespace report {

class UnitHistory;

class RecordFigures {
  public:
    RecordFigures();
    ~RecordFigures();
    RecordFigures(const RecordFigures&) = delete;
    RecordFigures& operator=(const RecordFigures&) = delete;

    // One drive's record, of the 22- or the 24-item list; unit: its test, when the record names
    // the unit's serial.
    void add(const DriveFacts& facts, bool list22, const UnitTest* unit);
    // After the last drive: the figures below are complete.
    void finish();

    Moments driveSeconds;
    std::map<ItemKey, Moments> itemTimes;
    std::vector<std::pair<std::string, std::vector<UnitTest>>> retested;

  private:
    struct Drive {
        int64_t durationMs;
        uint32_t items;      // item runs of this drive in Batch::items
        uint32_t serialSize; // its unit serial in Batch::serials, when hasUnit
        bool hasUnit;
        bool list22;
        UnitTest test;
    };
    struct Batch {
        std::vector<Drive> drives;
        std::vector<std::pair<int, int>> items;
        std::string serials;
        void clear() {
            drives.clear();
            items.clear();
            serials.clear();
        }
    };
    void handOff(bool last);
    void work();
    void take(const Batch& b);

    Batch queued_; // the caller's
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Batch> handed_; // to the worker, at most kMaxHanded
    std::vector<Batch> spare_;
    bool last_ = false;
    std::thread worker_;
    // The worker's, and the caller's after finish().
    Moments itemRuns_[2][25]; // [list22 and the item another one][item number]
    std::unique_ptr<UnitHistory> units_; // made at the first unit serial
};

} // namespace report
