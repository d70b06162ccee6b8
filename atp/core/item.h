#pragma once
// The contract between the run driver and the test items.
//
// An item operation takes the program, its 0-based item index n and the arguments of its list
// entry, and gives 1 when it failed or was broken off by the operator, 0 when it passed (any value
// other than 1 counts as passed). It writes its own texts into its result field (ResultColumn(n),
// ResultRow(n), with PutResult or p.screen.PutTextAt), its messages into the message window
// (p.screen.PutMessage at column 2, row 7, colour 15) and its values into the drive's CSV line
// (LogValue, LogPair; nothing is written while the log is closed).
//
// Items are provided by the atp_items library: it defines
//     void atp::RegisterItems(atp::ItemRegistry& registry);
// (in atp/items/register_items.cpp) which calls registry.add(ItemOp::X, &X) for every item it
// has. An item that is not registered is absent: the run driver shows "Not built" in its result
// field and counts it as failed.
#include <array>
#include <cstdint>
#include <string_view>

namespace atp {

class AtpProgram;

struct ItemArgs {
    int speed = 0;     // 1, 2 or 4 (single, double, maximum speed); 0 when the item has none
    int stage = 0;     // CdrInsertTest: 1 before the write test, 2 after it
    uint8_t wtype = 0; // WriteVerifyTest: the data pattern (setup value Wtype)
};

using ItemOperation = int (*)(AtpProgram& p, int n, const ItemArgs& args);

enum class ItemOp : uint8_t {
    None, // the blank entries 22 and 23 of ItemList22
    InquiryTest,
    DiscInsertTest,
    DiagnosticTest,
    TocReadTest,
    FullSeekTest,
    OneThirdSeekTest,
    RandomSeekTest,
    SubcodeTest,
    PauseTest,
    PlayTrackTest,
    CdrInsertTest,
    WriteVerifyTest,
    CdrFullSeekTest,
    CdrOneThirdSeekTest,
    CdrRandomSeekTest,
    EjectTest,
    Count,
};

std::string_view ItemOpName(ItemOp op);

class ItemRegistry {
  public:
    void add(ItemOp op, ItemOperation operation) { ops_[size_t(op)] = operation; }
    void remove(ItemOp op) { ops_[size_t(op)] = nullptr; }
    ItemOperation find(ItemOp op) const { return ops_[size_t(op)]; }

  private:
    std::array<ItemOperation, size_t(ItemOp::Count)> ops_{};
};

// Defined by the atp_items library (atp/items/register_items.cpp).
void RegisterItems(ItemRegistry& registry);

inline constexpr int kLabelLength = 23;
inline constexpr int kListSize = 24;

struct ItemEntry {
    char label[kLabelLength + 1]; // 23 characters and the end
    ItemOp op;
    int speed;
    int stage;
};

// The two item lists as the program starts with them (labels before the live eject text).
extern const std::array<ItemEntry, kListSize> ItemList22;
extern const std::array<ItemEntry, kListSize> ItemList24;
// Number of items a list runs: 22 or 24.
inline constexpr int kItemsIn22 = 22;
inline constexpr int kItemsIn24 = 24;

// The result field of item n (0-based cells).
constexpr int ResultColumn(int n) {
    return n < 13 ? 26 : 65;
}
constexpr int ResultRow(int n) {
    return n < 13 ? n + 1 : n - 12;
}

// Writes a text into the result field of item n (colour 15 unless given).
void PutResult(AtpProgram& p, int n, std::string_view text, int colour = 15);
// " %4d," : a spin-up, spin-down or eject time.
void LogValue(AtpProgram& p, int value);
// " %4d, %4d," : the average and the maximum of a seek item.
void LogPair(AtpProgram& p, int average, int maximum);

} // namespace atp
