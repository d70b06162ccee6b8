/*
 * Gives the test items their shared output helpers: a text goes into the item's own result field
 * on the screen, while a number goes into both the CSV line and the drive's record in one call,
 * which keeps the two in the same column order.
 */
#include "atp/core/item.h"

#include "atp/core/atp_program.h"

namespace atp {

std::string_view ItemOpName(ItemOp op) {
    static constexpr std::string_view kNames[] = {"none",
                                                  "InquiryTest",
                                                  "DiscInsertTest",
                                                  "DiagnosticTest",
                                                  "TocReadTest",
                                                  "FullSeekTest",
                                                  "OneThirdSeekTest",
                                                  "RandomSeekTest",
                                                  "SubcodeTest",
                                                  "PauseTest",
                                                  "PlayTrackTest",
                                                  "CdrInsertTest",
                                                  "WriteVerifyTest",
                                                  "CdrFullSeekTest",
                                                  "CdrOneThirdSeekTest",
                                                  "CdrRandomSeekTest",
                                                  "EjectTest"};
    // The names stand in enum order, so a new ItemOp needs its name at the same place; Count (17)
    // and anything above it give "?".
    size_t i = size_t(op);
    return i < std::size(kNames) ? kNames[i] : "?";
}

void PutResult(AtpProgram& p, int n, std::string_view text, int colour) {
    p.screen.PutTextAt(ResultColumn(n), ResultRow(n), text, colour);
}

void LogValue(AtpProgram& p, int value) {
    p.log.AddF(" %4d,", value);
    p.record.AddValue(value);
}

// The record takes the pair as two separate values, average first, to match the two CSV columns.
void LogPair(AtpProgram& p, int average, int maximum) {
    p.log.AddF(" %4d, %4d,", average, maximum);
    p.record.AddValue(average);
    p.record.AddValue(maximum);
}

} // namespace atp
