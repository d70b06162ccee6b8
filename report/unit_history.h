#pragma once
// The units tested more than once (by unit serial number) with each of their tests, in memory that
// grows with those units and not with every unit read. A serial seen for the first time only sets
// bits in a filter of fixed size; every test goes with its serial to a scratch file. A serial the
// filter has seen before is kept (now and then one that was not, by the filter's chance: it turns
// out tested once). At the end the scratch file gives the kept serials all their tests, in the
// order they came. Without a scratch file (none can be made, or the disk is full) every unit is
// kept in memory.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "report/log_summary.h"

namespace report {

class UnitHistory {
  public:
    // 4 MB of filter: at a million units some 50 kept by chance, at four million about 2 in 100.
    static constexpr size_t kFilterBits = size_t(1) << 25;

    // scratchFolder: where the scratch file goes; empty: TMPDIR, else /tmp.
    explicit UnitHistory(std::string scratchFolder = {});
    ~UnitHistory();
    UnitHistory(const UnitHistory&) = delete;
    UnitHistory& operator=(const UnitHistory&) = delete;

    void add(std::string_view serial, const UnitTest& test);
    // The units with more than one test, by serial.
    std::vector<std::pair<std::string, std::vector<UnitTest>>> retested();
    // Serials kept (retested or kept by chance), and whether every unit is in memory.
    size_t kept() const { return again_.size(); }
    bool inMemory() const { return scratch_ < 0; }

  private:
    void flush();
    void take(const std::string& tests);
    bool seenBefore(std::string_view serial); // and notes it as seen
    void toMemory(const std::string& notWritten);

    std::string queued_; // not yet on the scratch file
    std::vector<uint64_t> filter_;
    std::unordered_set<std::string> again_;
    int scratch_ = -1;
    int64_t written_ = 0;
    std::unordered_map<std::string, std::vector<UnitTest>> memory_;
};

} // namespace report
