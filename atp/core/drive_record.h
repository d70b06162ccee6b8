#pragma once
// The drive record: one JSON line per drive in "Z47R.jsonl" beside the result log (format in
// Z47R.jsonl(5)). It says what the CSV line cannot: which unit was tested (INQUIRY and its unit
// serial number), when the drive and each item started and ended, each value with its limit, each
// item's verdict and messages, and why the run ended. It is gathered while the run goes and written
// with the CSV line, both or neither: the record first, then the line; a line that cannot be written
// takes the record back off its file, a record that cannot be written keeps the line out.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/clock/clock.h"

namespace atp {

class AtpProgram;
struct ItemEntry;

// How a drive's run ended, as the record names it.
enum class RunOutcome {
    Passed,    // every item done (OK mark; failures passed over in STEP mode are in the items)
    Failed,    // an item failed and the run stopped there (AUTO, or ESC at the STEP prompt)
    Aborted,   // the operator's ESC, confirmed, between or inside items
    Signal,    // a stop signal ended the program during the run
    Station,   // not tested: the station is not set up (rights, devices), not the drive
};

std::string_view OutcomeName(RunOutcome outcome);

// The record file's name beside a log path: "Z47R.csv" -> "Z47R.jsonl".
std::string RecordPathFor(const std::string& logPath);

// The last part of a path, for messages on the status line.
std::string FileName(const std::string& path);

// SHA-256 of a regular file as 64 hexadecimal digits; empty when it cannot be read.
std::string FileSha256(const std::string& path);

class DriveRecord {
  public:
    // A new run: the drive's start time and the trace file's position.
    void Begin(AtpProgram& p);
    bool Begun() const { return begun_; }
    // One attempt of item n (index) of the list; End with what the item gave.
    void BeginItem(AtpProgram& p, int n, const ItemEntry& entry);
    void EndItem(AtpProgram& p, int result);
    // A value the item put into the CSV line, in column order.
    void AddValue(int value);
    // A message the item put into the message window.
    void AddMessage(int col, std::string_view text);
    // The operator confirmed ESC (the item or the run is broken off).
    void NoteOperatorQuit() { operatorQuit_ = true; }
    bool OperatorQuit() const { return operatorQuit_; }
    // The 36 bytes of standard INQUIRY data and the unit serial number (page 80h) when the drive
    // has one.
    void SetInquiry(const uint8_t* data);
    void SetUnitSerial(std::string serial) { unitSerial_ = std::move(serial); }

    // The record as one line of JSON (no line end); csvLine is the drive's CSV line so far.
    std::string Json(AtpProgram& p, RunOutcome outcome, const std::string& csvLine);
    // The index of the item running or last run, -1 before the first.
    int LastItem() const { return items_.empty() ? -1 : items_.back().index; }

  private:
    struct Item {
        int index = 0;
        int attempt = 1;
        std::string label;
        int op = 0, speed = 0;
        int64_t startUs = 0, endUs = -1;
        std::vector<int> values;
        std::vector<std::string> messages;
        size_t messageBytes = 0;
        std::string result;
        int verdict = -1; // -1 running, 0 pass, 1 fail, 2 break
    };
    std::string timeText(int64_t localUs) const;
    // The record's sections, in the order they are written.
    void putRun(nlohmann::ordered_json& r, AtpProgram& p) const;
    void putSerial(nlohmann::ordered_json& r, AtpProgram& p, const std::string& csvLine) const;
    void putDrive(nlohmann::ordered_json& r) const;
    // lastVerdict: by item number, the verdict of each item's last run.
    void putItems(nlohmann::ordered_json& r, AtpProgram& p, int64_t endUs, std::vector<int>& lastVerdict) const;
    nlohmann::ordered_json itemJson(const Item& item, AtpProgram& p, int64_t endUs) const;
    void putOutcome(nlohmann::ordered_json& r, AtpProgram& p, RunOutcome outcome,
                    const std::vector<int>& lastVerdict) const;

    bool begun_ = false;
    int64_t startUs_ = 0; // local wall microseconds, as every time of the record
    bool operatorQuit_ = false;
    bool haveInquiry_ = false;
    uint8_t inquiry_[36] = {};
    std::string unitSerial_;
    std::vector<Item> items_;
    int64_t runsNotKept_ = 0;
    // Where this drive's lines of the command trace start.
    int64_t traceLine_ = 0;
    int64_t traceOffset_ = -1;
    // What was counted of the trace file before, so each run reads only what is new.
    int64_t countedOffset_ = 0;
    int64_t countedLines_ = 0;
};

// The unit serial number of the drive (INQUIRY page 80h) into the record, after its standard INQUIRY
// data; nothing is sent unless the drive's record is written.
void NoteDriveIdentity(AtpProgram& p, const uint8_t* inquiry);

// The end of the drive's line and its record, both or neither (see above).
void EndDriveLog(AtpProgram& p, std::string_view end, RunOutcome outcome);

} // namespace atp
