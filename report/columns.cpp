// The measured columns and the items and setup limits behind them.
#include "report/columns.h"

#include "atp/core/item.h"

namespace report {

namespace {

using Settings = atp::TestSettings;

// Ties the full name of a report column to its test item in both item lists and to the setup field
// that holds its limit. The indexes count from 0, while the functions below give and take item
// numbers from 1.
struct Column {
    std::string_view name;
    int index22; // item index in the 22-item list, -1: not in it
    int index24;
    // A pointer to member: it names the field, and ColumnLimit reads it from whichever settings it
    // is given.
    int16_t Settings::*limit;
};

// Several columns can belong to one item, as the spin and full seek columns at x1 all do with
// index 4, but each has its own limit. The same item may stand at different places in the two
// lists (Eject: 21 and 23), so both indexes have to be kept right when a row is added.
constexpr Column kColumns[] = {
    {"SpinUp (x1)", 4, 4, &Settings::SpinUpX1},
    {"SpinDown (x1)", 4, 4, &Settings::SpinDownX1},
    {"Full Seek CD (x1) Ave", 4, 4, &Settings::FullCDAveX1},
    {"Full Seek CD (x1) Max", 4, 4, &Settings::FullCDMaxX1},
    {"SpinUp (x2)", 5, 5, &Settings::SpinUpX2},
    {"SpinDown (x2)", 5, 5, &Settings::SpinDownX2},
    {"Full Seek CD (x2) Ave", 5, 5, &Settings::FullCDAveX2},
    {"Full Seek CD (x2) Max", 5, 5, &Settings::FullCDMaxX2},
    {"SpinUp (x4)", 6, 6, &Settings::SpinUpX4},
    {"SpinDown (x4)", 6, 6, &Settings::SpinDownX4},
    {"Full Seek CD (x4) Ave", 6, 6, &Settings::FullCDAveX4},
    {"Full Seek CD (x4) Max", 6, 6, &Settings::FullCDMaxX4},
    {"1/3 Seek CD (x1) Ave", 7, 7, &Settings::OneThirdCDAveX1},
    {"1/3 Seek CD (x1) Max", 7, 7, &Settings::OneThirdCDMaxX1},
    {"1/3 Seek CD (x2) Ave", 8, 8, &Settings::OneThirdCDAveX2},
    {"1/3 Seek CD (x2) Max", 8, 8, &Settings::OneThirdCDMaxX2},
    {"1/3 Seek CD (x4) Ave", 9, 9, &Settings::OneThirdCDAveX4},
    {"1/3 Seek CD (x4) Max", 9, 9, &Settings::OneThirdCDMaxX4},
    {"Random Seek CD (x1) Ave", -1, 10, &Settings::RndCDAveX1},
    {"Random Seek CD (x1) Max", -1, 10, &Settings::RndCDMaxX1},
    {"Random Seek CD (x2) Ave", -1, 11, &Settings::RndCDAveX2},
    {"Random Seek CD (x2) Max", -1, 11, &Settings::RndCDMaxX2},
    {"Random Seek CD (x4) Ave", -1, 12, &Settings::RndCDAveX4},
    {"Random Seek CD (x4) Max", -1, 12, &Settings::RndCDMaxX4},
    {"Full Seek CD-R (x1) Ave", 17, 17, &Settings::FullCDRAveX1},
    {"Full Seek CD-R (x1) Max", 17, 17, &Settings::FullCDRMaxX1},
    {"Full Seek CD-R (x2) Ave", 18, 18, &Settings::FullCDRAveX2},
    {"Full Seek CD-R (x2) Max", 18, 18, &Settings::FullCDRMaxX2},
    {"1/3 Seek CD-R (x1) Ave", 19, 19, &Settings::OneThirdCDRAveX1},
    {"1/3 Seek CD-R (x1) Max", 19, 19, &Settings::OneThirdCDRMaxX1},
    {"1/3 Seek CD-R (x2) Ave", 20, 20, &Settings::OneThirdCDRAveX2},
    {"1/3 Seek CD-R (x2) Max", 20, 20, &Settings::OneThirdCDRMaxX2},
    {"Random Seek CD-R (x1) Ave", -1, 21, &Settings::RndCDRAveX1},
    {"Random Seek CD-R (x1) Max", -1, 21, &Settings::RndCDRMaxX1},
    {"Random Seek CD-R (x2) Ave", -1, 22, &Settings::RndCDRAveX2},
    {"Random Seek CD-R (x2) Max", -1, 22, &Settings::RndCDRMaxX2},
    {"Eject", 21, 23, &Settings::Eject},
};

// Names must match exactly, case and blanks included. The result points into the constant table,
// or is null for an unknown name.
const Column* find(std::string_view name) {
    for (const Column& c : kColumns)
        if (c.name == name) return &c;
    return nullptr;
}

} // namespace

std::string FullColumnName(std::string_view name, std::string_view previousFullName) {
    constexpr std::string_view ave = " Ave";
    // A bare "Max" takes its name from the column before it: after "Full Seek CD (x1) Ave" it
    // becomes "Full Seek CD (x1) Max". Columns therefore have to be named from left to right, each
    // call getting the full name of the previous one. Without an " Ave" column before it, "Max"
    // stays as it is and is not found in the table.
    if (name == "Max" && previousFullName.ends_with(ave)) {
        std::string full(previousFullName.substr(0, previousFullName.size() - ave.size()));
        return full + " Max";
    }
    return std::string(name);
}

int ColumnItem(std::string_view fullName, bool list22) {
    const Column* c = find(fullName);
    if (c == nullptr) return 0;
    int index = list22 ? c->index22 : c->index24;
    // 0 stands for no item, whether the name is unknown or the list lacks it. "Random Seek CD (x1)
    // Ave" gives 0 in the 22-item list and 11 in the other; "Eject" gives 22 and 24.
    return index < 0 ? 0 : index + 1;
}

std::optional<int> ColumnLimit(std::string_view fullName, const atp::TestSettings& settings) {
    const Column* c = find(fullName);
    // A setting of 0 means that no limit is set, so the caller gets no value rather than a limit
    // of 0. The null test has to come first, as the second half reads through c.
    if (c == nullptr || settings.*(c->limit) == 0) return std::nullopt;
    return settings.*(c->limit);
}

std::string ItemLabel(int item, bool list22) {
    // Takes the numbers ColumnItem returns, so its 0 for no item ends here as an empty label.
    if (item < 1 || item > atp::kListSize) return {};
    const auto& list = list22 ? atp::ItemList22 : atp::ItemList24;
    std::string_view label = list[size_t(item - 1)].label;
    // Everything up to the first dot goes, then the blanks at the end: "7.Name  " becomes "Name".
    // A label without a dot keeps its start.
    size_t dot = label.find('.');
    if (dot != std::string_view::npos) label.remove_prefix(dot + 1);
    while (!label.empty() && label.back() == ' ') label.remove_suffix(1);
    std::string text(label);
    // The eject label is live text on the screen; the log knows nothing of Auto or Manual.
    if (text.starts_with("Disc Eject")) text = "Disc Eject";
    return text;
}

} // namespace report
