#pragma once
// Formatting both outputs share.
#include <string>

#include "report/log_summary.h"

namespace report {

// printf-style text appended to out, however long it gets.
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "97.3 %", or "-" without any verdict.
std::string YieldText(const Counts& counts);

} // namespace report
