#pragma once
// Reads Z47R.csv logs as the line writes them: start lines, column-name lines of either item list
// and drive lines, many starts appended to one file, lines cut short by a power failure (also when
// the next start wrote its start line onto them), blank serials and counters that start again.
// Every line that cannot be read is named with its file and line number; reading goes on.
#include <string>
#include <string_view>

#include "report/log_summary.h"

namespace report {

class LogReader {
  public:
    explicit LogReader(LogSummary& into) : summary_(into) {}

    // Longer than any line atpZ47 writes (its longest, a column-name line, has some 900).
    static constexpr size_t kMaxLineLength = 4096;

    // Reads one file ("-": standard input); false (with a problem noted) when it cannot be opened
    // or read, or is not a regular file. Lines over kMaxLineLength are named and skipped, so
    // memory stays bounded whatever the file holds.
    bool readFile(const std::string& path);
    // Reads text as one file of that name (the last line may lack its line end).
    void readText(std::string_view text, const std::string& name);

  private:
    struct FileState;
    void line(FileState& f, std::string_view text, bool hasLineEnd);
    void startLine(FileState& f, std::string_view text);
    void headerLine(FileState& f, std::string_view text);
    void driveLine(FileState& f, std::string_view text, bool hasLineEnd);
    bool driveValues(FileState& f, std::string_view rest, bool cut, bool& ng);
    static void stopItems(const FileState& f, NgDrive& d);
    const DriveFacts* matchingRecord(FileState& f, std::string_view serial, int start);
    int implicitStart(FileState& f);

    LogSummary& summary_;
};

} // namespace report
