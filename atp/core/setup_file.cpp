// The setup file reader: a 79-character line reader, a fixed table of 71 keys looked for at the
// start of every line, and the three value forms (number after "=", quoted text, item list).
#include "atp/core/setup_file.h"

#include <cctype>
#include <cstring>
#include <string>

namespace atp {

namespace {

// Selects in ApplySetupLine how the value behind a key is read and where it is stored.
enum class KeyKind : uint8_t { Int, Byte, Text, Off };

// One row of the key table. Int rows use intField, Text rows use textField and width; Byte and Off
// rows leave both pointers null because ApplySetupLine writes Wtype and itemOff directly.
struct SetupKey {
    const char* name;
    KeyKind kind;
    int16_t TestSettings::*intField;
    char (TestSettings::*textField)[kInquiryTextRoom];
    // Characters to store, without the terminator, so it must stay below kInquiryTextRoom.
    int width;
};

constexpr SetupKey I(const char* name, int16_t TestSettings::*field) {
    return {name, KeyKind::Int, field, nullptr, 0};
}
constexpr SetupKey T(const char* name, char (TestSettings::*field)[kInquiryTextRoom], int width) {
    return {name, KeyKind::Text, nullptr, field, width};
}

using S = TestSettings;
// A key's position here is also its bit number in TestSettings::given and its index for
// SetupKeyName. The table must fill all kSetupKeyCount rows: a row left out would have a null
// name, which strlen in ApplySetupLine cannot take.
constexpr SetupKey kKeys[kSetupKeyCount] = {
    I("ExecMode", &S::ExecMode),
    I("DataSave", &S::DataSave),
    {"OffItem", KeyKind::Off, nullptr, nullptr, 0},
    T("Vendor", &S::Vendor, kVendorWidth),
    T("Product", &S::Product, kProductWidth),
    T("Revision", &S::Revision, kRevisionWidth),
    I("SpinDown(x1)", &S::SpinDownX1),
    I("SpinDown(x2)", &S::SpinDownX2),
    I("SpinDown(x4)", &S::SpinDownX4),
    I("SpinUp(x1)", &S::SpinUpX1),
    I("SpinUp(x2)", &S::SpinUpX2),
    I("SpinUp(x4)", &S::SpinUpX4),
    I("FullCDLoop(x1)", &S::FullCDLoopX1),
    I("FullCDMax(x1)", &S::FullCDMaxX1),
    I("FullCDAve(x1)", &S::FullCDAveX1),
    I("FullCDLoop(x2)", &S::FullCDLoopX2),
    I("FullCDMax(x2)", &S::FullCDMaxX2),
    I("FullCDAve(x2)", &S::FullCDAveX2),
    I("FullCDLoop(x4)", &S::FullCDLoopX4),
    I("FullCDMax(x4)", &S::FullCDMaxX4),
    I("FullCDAve(x4)", &S::FullCDAveX4),
    I("1/3CDLoop(x1)", &S::OneThirdCDLoopX1),
    I("1/3CDMax(x1)", &S::OneThirdCDMaxX1),
    I("1/3CDAve(x1)", &S::OneThirdCDAveX1),
    I("1/3CDLoop(x2)", &S::OneThirdCDLoopX2),
    I("1/3CDMax(x2)", &S::OneThirdCDMaxX2),
    I("1/3CDAve(x2)", &S::OneThirdCDAveX2),
    I("1/3CDLoop(x4)", &S::OneThirdCDLoopX4),
    I("1/3CDMax(x4)", &S::OneThirdCDMaxX4),
    I("1/3CDAve(x4)", &S::OneThirdCDAveX4),
    I("RndCDLoop(x1)", &S::RndCDLoopX1),
    I("RndCDMax(x1)", &S::RndCDMaxX1),
    I("RndCDAve(x1)", &S::RndCDAveX1),
    I("RndCDLoop(x2)", &S::RndCDLoopX2),
    I("RndCDMax(x2)", &S::RndCDMaxX2),
    I("RndCDAve(x2)", &S::RndCDAveX2),
    I("RndCDLoop(x4)", &S::RndCDLoopX4),
    I("RndCDMax(x4)", &S::RndCDMaxX4),
    I("RndCDAve(x4)", &S::RndCDAveX4),
    I("AudioL", &S::AudioL),
    I("AudioR", &S::AudioR),
    I("AudioM", &S::AudioM),
    I("Eject", &S::Eject),
    I("TestSubDT", &S::TestSubDT),
    I("LastEject", &S::LastEject),
    I("Pause10c", &S::Pause10c),
    I("PKTSize(x1)", &S::PKTSizeX1),
    I("PKTLoop(x1)", &S::PKTLoopX1),
    I("PKTSize(x2)", &S::PKTSizeX2),
    I("PKTLoop(x2)", &S::PKTLoopX2),
    I("FullCDRLoop(x1)", &S::FullCDRLoopX1),
    I("FullCDRMax(x1)", &S::FullCDRMaxX1),
    I("FullCDRAve(x1)", &S::FullCDRAveX1),
    I("FullCDRLoop(x2)", &S::FullCDRLoopX2),
    I("FullCDRMax(x2)", &S::FullCDRMaxX2),
    I("FullCDRAve(x2)", &S::FullCDRAveX2),
    I("1/3CDRLoop(x1)", &S::OneThirdCDRLoopX1),
    I("1/3CDRMax(x1)", &S::OneThirdCDRMaxX1),
    I("1/3CDRAve(x1)", &S::OneThirdCDRAveX1),
    I("1/3CDRLoop(x2)", &S::OneThirdCDRLoopX2),
    I("1/3CDRMax(x2)", &S::OneThirdCDRMaxX2),
    I("1/3CDRAve(x2)", &S::OneThirdCDRAveX2),
    I("RndCDRLoop(x1)", &S::RndCDRLoopX1),
    I("RndCDRMax(x1)", &S::RndCDRMaxX1),
    I("RndCDRAve(x1)", &S::RndCDRAveX1),
    I("RndCDRLoop(x2)", &S::RndCDRLoopX2),
    I("RndCDRMax(x2)", &S::RndCDRMaxX2),
    I("RndCDRAve(x2)", &S::RndCDRAveX2),
    I("I/FTime", &S::IFTime),
    I("SelectTest", &S::SelectTest),
    {"Wtype", KeyKind::Byte, nullptr, nullptr, 0},
};

// Decimal conversion as the C library does it: leading blanks, a sign, digits up to the first
// other character; a text without digits gives 0.
int16_t convertDecimal(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint32_t value = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        value = value * 10 + uint32_t(text[i++] - '0');
        // The mask keeps the value below 2^24, so the next step stays under 168 million and fits
        // 32 bits. Dropping higher bits does not disturb the low 16, as multiplying and adding
        // only carry upwards.
        value &= 0xFFFFFF; // only the low 16 bits survive; keep the sum from overflowing
    }
    // Negating in unsigned arithmetic and then keeping 16 bits gives the signed value: "-5"
    // becomes 65531 in the low 16 bits, which is -5. Numbers out of range wrap, so "70000" gives
    // 4464 (70000 - 65536).
    if (negative) value = 0u - value;
    return int16_t(uint16_t(value));
}

} // namespace

std::string_view SetupKeyName(int index) {
    return index >= 0 && index < kSetupKeyCount ? kKeys[index].name : std::string_view{};
}

// Takes the text between "=" and ";" as the number: "ExecMode=1;" gives 1. Without "=" or with
// nothing behind it the result is 0, which the caller stores like any other value.
int16_t ReadIntValue(std::string_view line) {
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return 0;
    size_t start = eq + 1;
    size_t end = line.find(';', start);
    if (end == std::string_view::npos) end = line.empty() ? 0 : line.size() - 1; // drop the line end
    if (end <= start) return 0;
    return convertDecimal(line.substr(start, end - start));
}

// Stores exactly width characters and a terminator, so text needs room for width + 1. A line
// without a quote leaves the old text as it was.
void ReadInquiryString(std::string_view line, char* text, int width) {
    size_t quote = line.find('"');
    if (quote == std::string_view::npos) return;
    for (int i = 0; i < width; ++i) {
        // Positions past the end of the line count as blanks.
        size_t at = quote + 1 + size_t(i);
        char c = at < line.size() ? line[at] : ' ';
        // The line end and a closing quote become blanks, so a short text is padded.
        if (c == '"' || c == '\n' || c == '\r' || c == '\0') c = ' ';
        text[i] = c;
    }
    text[width] = '\0';
}

// Turns off the items listed behind the colon, counted from 1: "OffItem:3,12" sets itemOff[2] and
// itemOff[11]. Flags are only set here, never cleared, so several such lines add up.
void ReadOffItems(std::string_view line, TestSettings& settings) {
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    size_t i = colon + 1;
    while (i < line.size() && line[i] != ';') {
        // A number starts at a digit from 1 to 9; a leading zero is stepped over, so "05" means
        // item 5.
        if (line[i] >= '1' && line[i] <= '9') {
            size_t end = i;
            while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
                ++end;
            std::string_view number = line.substr(i, end - i);
            // A longer run of digits is passed over as a whole, not cut to its first two: "123"
            // turns off nothing.
            if (number.size() <= 2) {
                int value = 0;
                for (char c : number)
                    value = value * 10 + (c - '0');
                if (value >= 1 && value <= kItemCount) settings.itemOff[size_t(value - 1)] = true;
            }
            i = end + 1; // the separator behind a number is skipped unseen
        } else {
            ++i;
        }
    }
}

// Gives true when a key stands at the very start of the line, in the same case and with no blank
// before it. When a key comes twice, the later number or text replaces the earlier one.
bool ApplySetupLine(std::string_view line, TestSettings& settings) {
    bool matched = false;
    for (int i = 0; i < kSetupKeyCount; ++i) {
        const SetupKey& key = kKeys[i];
        size_t length = std::strlen(key.name);
        if (line.size() < length || line.compare(0, length, key.name) != 0) continue;
        matched = true;
        // Marks the key as present whatever its value, so KeyGiven can tell a value from the file
        // from one that was already there.
        settings.given.set(size_t(i));
        switch (key.kind) {
        case KeyKind::Int:
            settings.*key.intField = ReadIntValue(line);
            break;
        case KeyKind::Byte:
            // Only the low byte is kept: 300 is stored as 44.
            settings.Wtype = uint8_t(ReadIntValue(line) & 0xFF);
            break;
        case KeyKind::Text:
            ReadInquiryString(line, settings.*key.textField, key.width);
            break;
        case KeyKind::Off:
            ReadOffItems(line, settings);
            break;
        }
    }
    return matched;
}

// Finds a word that looks like a key, for the report of unknown keys: "Foo = 1" gives "Foo". Lines
// starting with a sign such as ";" give an empty string, and so does "Note this = 1", where
// another word comes before the "=".
std::string KeyLikeWord(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    const size_t start = i;
    auto keyChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("()/_.-", c) != nullptr;
    };
    if (i == line.size() || !std::isalnum(static_cast<unsigned char>(line[i]))) return {};
    // strchr also finds the terminator of its list, so keyChar would accept a zero character; it
    // is tested separately here.
    while (i < line.size() && line[i] != '\0' && keyChar(line[i]))
        ++i;
    const size_t end = i;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    return i < line.size() && line[i] == '=' ? std::string(line.substr(start, end - start)) : std::string();
}

// Compares the whole name, unlike ApplySetupLine, which looks only at the start of the line. A
// name that is not in the table gives false.
bool KeyGiven(const TestSettings& settings, std::string_view key) {
    for (int i = 0; i < kSetupKeyCount; ++i)
        if (key == kKeys[i].name) return settings.given.test(size_t(i));
    return false;
}

// Clears the item switches first, so only this file's OffItem lines count; the other settings keep
// their values unless a line sets them. report may be null, and then unknown keys are not
// collected.
void LoadSetupFile(std::FILE* file, TestSettings& settings, SetupReport* report) {
    settings.itemOff.fill(false);
    // fgets reads one character less than the buffer holds, so a piece has at most
    // kLineReaderLength characters, line end included.
    char buffer[kLineReaderLength + 1];
    int lineNumber = 1;
    bool lineStart = true; // the piece begins a line of the file (a long line comes in pieces)
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        const std::string_view piece(buffer);
        // Every piece is matched, a continuation too, but only a piece that begins a line can be
        // reported as unknown.
        const bool matched = ApplySetupLine(piece, settings);
        if (report) {
            report->anyKey = report->anyKey || matched;
            if (!matched && lineStart) {
                if (std::string word = KeyLikeWord(piece); !word.empty())
                    report->unknownKeys.emplace_back(lineNumber, std::move(word));
            }
        }
        // The number moves on only after a line end, so all pieces of a long line share one line
        // number.
        lineStart = !piece.empty() && piece.back() == '\n';
        if (lineStart) ++lineNumber;
    }
}

} // namespace atp
