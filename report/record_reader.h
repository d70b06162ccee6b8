#pragma once
// The drive records beside a log (Z47R.jsonl, one JSON line per drive line): read one after the
// other as the log's drive lines are, each line bounded in length.
#include <cstdint>
#include <string>
#include <vector>

#include "report/log_summary.h"

namespace report {

struct DriveRecordEntry {
    std::string station, logStart, serial; // ties it to its CSV line
    DriveFacts facts;
};

class RecordReader {
  public:
    static constexpr size_t kMaxRecordLength = 1 << 20;

    ~RecordReader();
    // false when there is no such regular file.
    bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The next record; false at the end. A line that is no record is skipped and named in problem
    // (with its line number) for the caller to note.
    bool next(DriveRecordEntry& entry, std::vector<std::pair<int64_t, std::string>>& problems);

  private:
    bool readLine(std::string& line, bool& tooLong);
    int fd_ = -1;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    int64_t lineNo_ = 0;
};

// One record line as the report uses it; false when it is not a drive record.
bool ParseDriveRecord(const std::string& line, DriveRecordEntry& entry);

} // namespace report
