#pragma once
// The measured columns of Z47R.csv: their full names (a "Max" column is named after the "Ave" in
// front of it), the item that writes them and the setup key that limits them.
#include <optional>
#include <string>
#include <string_view>

#include "atp/core/test_settings.h"

namespace report {

// Full column name as the report shows it: "Max" behind "Full Seek CD (x1) Ave" becomes
// "Full Seek CD (x1) Max"; every other name stays as it stands.
std::string FullColumnName(std::string_view name, std::string_view previousFullName);

// The item number (1-24) that writes the column in the 22- or the 24-item list; 0 when the column
// is not one atpZ47 writes.
int ColumnItem(std::string_view fullName, bool list22);

// The upper limit the setup gives the column, if it gives one (a limit of 0 is no limit: the key
// was not in the file).
std::optional<int> ColumnLimit(std::string_view fullName, const atp::TestSettings& settings);

// The item's label without its number and padding ("Full Seek CD   (x1)"), for item 1-24.
std::string ItemLabel(int item, bool list22);

} // namespace report
