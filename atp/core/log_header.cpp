// The column-name line of the result log for the selected list.
#include <string>

#include "atp/core/run_driver.h"

namespace atp {

namespace {

// The log columns of one test item, with its 0-based position in each list. Unused places in names
// are null and end the group.
struct ColumnGroup {
    int index22; // -1: not in the 22-item list
    int index24;
    const char* names[4];
};

// Listed in item order, because the values are added to the drive line as the items run. A change
// to what an item logs needs the same change here.
constexpr ColumnGroup kGroups[] = {
    {4, 4, {"SpinUp (x1)", "SpinDown (x1)", "Full Seek CD (x1) Ave", "Max"}},
    {5, 5, {"SpinUp (x2)", "SpinDown (x2)", "Full Seek CD (x2) Ave", "Max"}},
    {6, 6, {"SpinUp (x4)", "SpinDown (x4)", "Full Seek CD (x4) Ave", "Max"}},
    {7, 7, {"1/3 Seek CD (x1) Ave", "Max"}},
    {8, 8, {"1/3 Seek CD (x2) Ave", "Max"}},
    {9, 9, {"1/3 Seek CD (x4) Ave", "Max"}},
    {-1, 10, {"Random Seek CD (x1) Ave", "Max"}},
    {-1, 11, {"Random Seek CD (x2) Ave", "Max"}},
    {-1, 12, {"Random Seek CD (x4) Ave", "Max"}},
    {17, 17, {"Full Seek CD-R (x1) Ave", "Max"}},
    {18, 18, {"Full Seek CD-R (x2) Ave", "Max"}},
    {19, 19, {"1/3 Seek CD-R (x1) Ave", "Max"}},
    {20, 20, {"1/3 Seek CD-R (x2) Ave", "Max"}},
    {-1, 21, {"Random Seek CD-R (x1) Ave", "Max"}},
    {-1, 22, {"Random Seek CD-R (x2) Ave", "Max"}},
};
constexpr int kEjectIndex22 = 21, kEjectIndex24 = 23;

} // namespace

// Builds the line from the selected list and the switched-off items, so a header matches only runs
// made with the same settings.
std::string LogHeaderText(const AtpProgram& p) {
    const bool list22 = p.settings.SelectTest == 0;
    std::string text = "\"Serial\",";
    for (const ColumnGroup& group : kGroups) {
        int index = list22 ? group.index22 : group.index24;
        // The test for -1 must come first: cast to size_t it would be a huge index into itemOff.
        if (index < 0 || p.settings.itemOff[size_t(index)]) continue;
        for (const char* name : group.names) {
            // A group with two names stops at the third place; one with four runs to the end of
            // the array.
            if (name == nullptr) break;
            text += '"';
            text += name;
            text += "\",";
        }
    }
    if (!p.settings.itemOff[size_t(list22 ? kEjectIndex22 : kEjectIndex24)]) text += "\"Eject\"";
    text += ", \n";
    return text;
}

// The log must be open already; while it is closed WriteLines writes nothing and gives false.
bool WriteLogHeader(AtpProgram& p) {
    return p.log.WriteLines(LogHeaderText(p));
}

} // namespace atp
