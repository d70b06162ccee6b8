#pragma once
// The two ways the report is given: a plain text summary and one self-contained HTML file.
#include <cstdint>
#include <string>

#include "report/log_summary.h"

namespace report {

struct TextOptions {
    int64_t ngListed = 50; // NG drives listed one by one; -1: all
    int64_t problemsListed = 50;
    bool starts = true;      // the table per start of atpZ47
    int64_t unitsListed = 50; // units tested more than once, listed one by one; -1: all
};

std::string TextSummary(const LogSummary& summary, const TextOptions& options);

// Yield per station and per start, a histogram and a run chart per measured column with its limit,
// the NG drives and the lines not read. No scripts, no outside resources.
std::string HtmlReport(const LogSummary& summary);

// The summary for a spreadsheet or an MES: per station, per column, per stop item (and, from the
// drive records, times and retested units), as one JSON object or as CSV tables.
std::string JsonSummary(const LogSummary& summary);
std::string CsvSummary(const LogSummary& summary);

// "15.Write & Verify (x1)" or "6-10" for a stop range; "?" when unknown.
std::string StopText(int from, int to, bool list22);

} // namespace report
