#pragma once
// The drive records beside a log (Z47R.jsonl, one JSON line per drive line): read one after the
// other as the log's drive lines are, each line bounded in length. A record file holds some six
// times the bytes of its log, so threads of the reader's own read it ahead in batches and parse the
// batches side by side while the caller reads the log; the caller gets them in file order.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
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
    // Parser threads for a file (besides the one that reads it): beyond a few, the log's reading
    // is what the report waits for.
    static int DefaultParsers();

    // parsers 0: everything in the caller's thread.
    explicit RecordReader(int parsers = DefaultParsers());
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    // false when there is no such regular file.
    bool open(const std::string& path);
    bool isOpen() const { return fd_ >= 0; }
    // The next record, valid up to the next call; none at the end. A line that is no record is
    // skipped and named in problems (with its line number) for the caller to note.
    const DriveRecordEntry* next(std::vector<std::pair<int64_t, std::string>>& problems);

  private:
    struct Batch;
    struct Pipeline;
    void fill(Batch& b);
    void endLine(Batch& b, size_t from, size_t to);
    static void parse(Batch& b);
    bool takeBatch();
    void readAhead();
    void parseAhead();

    int parsers_;
    int fd_ = -1;
    std::string carry_; // a line not ended at the end of the last batch
    bool eof_ = false;
    bool skipping_ = false; // in a line too long to keep
    int64_t lineNo_ = 0;
    std::unique_ptr<Batch> current_;
    size_t taken_ = 0; // results of current_ handed out
    std::unique_ptr<Pipeline> pipeline_;
};

// One record line as the report uses it; false when it is not a drive record.
bool ParseDriveRecord(std::string_view line, DriveRecordEntry& entry);

// The two ways of reading a record, for tests that compare them: Quick, a pass of its own over the
// lines atpZ47 writes that gives up on anything else; Library, the JSON library's parser for every
// line; Either, Quick and where it gives up the library (what ParseDriveRecord does).
enum class RecordParse { Quick, Library, Either };
bool ParseDriveRecordWith(std::string_view line, DriveRecordEntry& entry, RecordParse how);

} // namespace report
