// Reading a drive record line: the fields the report uses, by a quick pass of its own over the
// lines atpZ47 writes or by the JSON library's parser.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <string_view>
#include <nlohmann/json.hpp>

#include "report/record_reader.h"

namespace report {

namespace {

// Takes what the report uses out of a record as a parser goes, without building the document: the
// records are large (every message of every item) and there may be millions. Both parsers below
// feed it the same events, so they give the same entry.
class RecordFields {
  public:
    explicit RecordFields(DriveRecordEntry& e) : e_(e) {}
    std::string recordTag, outcome;
    int64_t version = -1;
    bool haveCounter = false;
    int64_t counter = 0;
    std::string typedSerial;

    void other() { key_ = Key::Other; }
    void string(std::string_view v) {
        if (depth_ == 1) {
            switch (key_) {
            case Key::Record: recordTag.assign(v); break;
            case Key::Station: e_.station.assign(v); break;
            case Key::LogStart: e_.logStart.assign(v); break;
            case Key::TypedSerial: typedSerial.assign(v); break;
            case Key::Outcome: outcome.assign(v); break;
            case Key::Start: e_.facts.start.assign(v); break;
            default: break;
            }
        } else if (depth_ == 2 && inDrive_ && key_ == Key::UnitSerial) {
            e_.facts.unitSerial.assign(v);
        }
        key_ = Key::Other;
    }
    void integer(int64_t v) {
        if (depth_ == 1) {
            switch (key_) {
            case Key::Version: version = v; break;
            case Key::Counter: haveCounter = true, counter = v; break;
            case Key::StopItem: e_.facts.stopItem = int(v); break;
            case Key::List: e_.facts.list = int(v); break;
            case Key::DurationMs: e_.facts.durationMs = v; break;
            default: break;
            }
        } else if (depth_ == 3 && inItems_) {
            if (key_ == Key::Item) item_ = v;
            else if (key_ == Key::DurationMs) itemMs_ = v;
        }
        key_ = Key::Other;
    }
    void startObject() {
        ++depth_;
        if (depth_ == 2) inDrive_ = parentKey_ == Key::Drive;
        if (depth_ == 3 && inItems_) item_ = itemMs_ = -1;
    }
    void endObject() {
        if (depth_ == 3 && inItems_ && item_ > 0 && itemMs_ >= 0) e_.facts.itemMs.emplace_back(int(item_), int(std::min<int64_t>(itemMs_, INT32_MAX)));
        if (depth_ == 2) inDrive_ = false;
        --depth_;
        key_ = Key::Other;
    }
    void startArray() {
        ++depth_;
        if (depth_ == 2) inItems_ = parentKey_ == Key::Items;
    }
    void endArray() {
        if (depth_ == 2) inItems_ = false;
        --depth_;
        key_ = Key::Other;
    }
    void key(std::string_view k) {
        key_ = lookUp(k);
        if (depth_ == 1) parentKey_ = key_;
    }

  private:
    enum class Key { Other, Record, Version, Station, LogStart, Counter, TypedSerial, Outcome, StopItem, DurationMs,
                     Start, Drive, UnitSerial, Items, Item, List };
    // By length first: most keys of a record are none of these.
    static Key lookUp(std::string_view k) {
        auto is = [&](std::string_view name, Key id) { return k == name ? id : Key::Other; };
        switch (k.size()) {
        case 4: return k[0] == 'i' ? is("item", Key::Item) : is("list", Key::List);
        case 5:
            return k[0] == 's' ? is("start", Key::Start) : k[0] == 'd' ? is("drive", Key::Drive) : is("items", Key::Items);
        case 6: return is("record", Key::Record);
        case 7:
            switch (k[0]) {
            case 'v': return is("version", Key::Version);
            case 's': return is("station", Key::Station);
            case 'c': return is("counter", Key::Counter);
            case 'o': return is("outcome", Key::Outcome);
            default: return Key::Other;
            }
        case 9: return k[0] == 'l' ? is("log_start", Key::LogStart) : is("stop_item", Key::StopItem);
        case 11: return k[0] == 'd' ? is("duration_ms", Key::DurationMs) : is("unit_serial", Key::UnitSerial);
        case 12: return is("typed_serial", Key::TypedSerial);
        default: return Key::Other;
        }
    }
    DriveRecordEntry& e_;
    int depth_ = 0;
    Key key_ = Key::Other, parentKey_ = Key::Other;
    bool inDrive_ = false, inItems_ = false;
    int64_t item_ = -1, itemMs_ = -1;
};

// The library's event parser, for every line: exact JSON with escapes, UTF-8 and numbers of any form.
class LibraryEvents : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit LibraryEvents(RecordFields& f) : f_(f) {}
    bool null() override { return f_.other(), true; }
    bool boolean(bool) override { return f_.other(), true; }
    bool number_integer(number_integer_t v) override { return f_.integer(int64_t(v)), true; }
    bool number_unsigned(number_unsigned_t v) override { return f_.integer(int64_t(v)), true; }
    bool number_float(number_float_t, const string_t&) override { return f_.other(), true; }
    bool binary(binary_t&) override { return f_.other(), true; }
    bool string(string_t& v) override { return f_.string(v), true; }
    bool start_object(std::size_t) override { return f_.startObject(), true; }
    bool end_object() override { return f_.endObject(), true; }
    bool start_array(std::size_t) override { return f_.startArray(), true; }
    bool end_array() override { return f_.endArray(), true; }
    bool key(string_t& k) override { return f_.key(k), true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    RecordFields& f_;
};

// The records atpZ47 writes in a quick pass of their own: plain ASCII strings without escapes,
// whole numbers, nesting no deeper than kMaxDepth. Gives the events the library's parser would, and
// false (with some events perhaps given) for anything else, which the library then reads. A line
// given with its line end (endMarked) is scanned without looking for its end at every byte: the
// line end stops every run of text and digits.
template <bool endMarked>
class QuickScan {
  public:
    static constexpr int kMaxDepth = 32;
    static bool Run(std::string_view line, RecordFields& f) { return QuickScan(line).scan(f); }

  private:
    explicit QuickScan(std::string_view line)
        : p_(line.data()), end_(line.data() + line.size() - (endMarked ? 1 : 0)) {}
    // Bytes that end the plain run of a string: its quote, an escape, control bytes, non-ASCII.
    static constexpr std::array<bool, 256> kStringStop = [] {
        std::array<bool, 256> t{};
        for (int c = 0; c < 256; ++c) t[size_t(c)] = c == '"' || c == '\\' || c < 0x20 || c >= 0x80;
        return t;
    }();
    void blanks() {
        // atpZ47 writes none: one look in the usual case.
        if ((endMarked || p_ < end_) && uint8_t(*p_) > ' ') return;
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\r' || *p_ == '\n')) ++p_;
    }
    bool text(std::string_view& out) {
        const char* from = ++p_; // behind the opening quote
        if constexpr (endMarked) {
            while (!kStringStop[uint8_t(*p_)]) ++p_;
        } else {
            while (p_ < end_ && !kStringStop[uint8_t(*p_)]) ++p_;
        }
        if (p_ == end_ || *p_ != '"') return false;
        out = std::string_view(from, size_t(p_ - from));
        ++p_;
        return true;
    }
    bool word(std::string_view w) {
        if (size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
        p_ += w.size();
        return true;
    }
    bool number(int64_t& v) {
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        const char* from = p_;
        v = 0;
        while ((endMarked || p_ < end_) && *p_ >= '0' && *p_ <= '9') v = v * 10 + (*p_++ - '0');
        const size_t digits = size_t(p_ - from);
        // A fraction, an exponent, a leading zero or more digits than fit: the library's to judge.
        if (digits == 0 || digits > 18 || (digits > 1 && *from == '0')) return false;
        if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
        if (negative) v = -v;
        return true;
    }
    bool scan(RecordFields& f) {
        char open[kMaxDepth];
        int depth = 0;
        enum { Value, Key, After } state = Value;
        blanks();
        if (p_ == end_ || *p_ != '{') return false;
        for (;;) {
            blanks();
            if (p_ == end_) return false;
            if (state == Key) {
                std::string_view k;
                if (*p_ != '"' || !text(k)) return false;
                f.key(k);
                blanks();
                if (p_ == end_ || *p_ != ':') return false;
                ++p_;
                state = Value;
                continue;
            }
            if (state == After) {
                const char c = *p_++;
                if (c == ',') state = open[depth - 1] == '{' ? Key : Value;
                else if (c == '}' && open[depth - 1] == '{') f.endObject(), --depth;
                else if (c == ']' && open[depth - 1] == '[') f.endArray(), --depth;
                else return false;
                // The top-level object closed: what follows it on the line is not read, as with
                // the library's parse that need not take the whole input.
                if (depth == 0) return true;
                continue;
            }
            switch (*p_) {
            case '{':
            case '[': {
                if (depth == kMaxDepth) return false;
                const char c = *p_++;
                open[depth++] = c;
                c == '{' ? f.startObject() : f.startArray();
                blanks();
                if (p_ < end_ && *p_ == (c == '{' ? '}' : ']')) {
                    ++p_;
                    c == '{' ? f.endObject() : f.endArray();
                    if (--depth == 0) return true;
                    state = After;
                } else {
                    state = c == '{' ? Key : Value;
                }
                continue;
            }
            case '"': {
                std::string_view v;
                if (!text(v)) return false;
                f.string(v);
                break;
            }
            case 't':
            case 'f':
            case 'n':
                if (!word("true") && !word("false") && !word("null")) return false;
                f.other();
                break;
            default: {
                int64_t v = 0;
                if ((*p_ != '-' && (*p_ < '0' || *p_ > '9')) || !number(v)) return false;
                f.integer(v);
                break;
            }
            }
            state = After;
        }
    }
    const char* p_;
    const char* end_;
};

bool finishEntry(const RecordFields& fields, DriveRecordEntry& e) {
    if (fields.recordTag != "krz47r-drive" || fields.version != 1) return false;
    e.serial = fields.haveCounter ? std::to_string(fields.counter) : fields.typedSerial;
    using O = DriveFacts::Outcome;
    static const std::pair<const char*, O> kOutcomes[] = {
        {"passed", O::Passed}, {"failed", O::Failed}, {"aborted", O::Aborted}, {"signal", O::Signal},
        {"station", O::Station}};
    bool known = false;
    for (const auto& [name, o] : kOutcomes)
        if (fields.outcome == name) {
            e.facts.outcome = o;
            known = true;
        }
    if (!known) return false;
    e.facts.startMinute = e.facts.start.size() >= 16 ? IsoMinute(std::string_view(e.facts.start).substr(0, 16), false) : -1;
    return true;
}

// An entry as a new one, keeping the room its texts had (the reader reuses its entries).
void clear(DriveRecordEntry& e) {
    e.station.clear();
    e.logStart.clear();
    e.serial.clear();
    DriveFacts& f = e.facts;
    f.outcome = DriveFacts::Outcome::Passed;
    f.stopItem = 0;
    f.list = 0;
    f.durationMs = -1;
    f.startMinute = -1;
    f.start.clear();
    f.unitSerial.clear();
    f.itemMs.clear();
}

} // namespace

bool ParseDriveRecordWith(std::string_view line, DriveRecordEntry& e, RecordParse how) {
    if (how != RecordParse::Library) {
        clear(e);
        RecordFields fields(e);
        const bool quick = !line.empty() && line.back() == '\n' ? QuickScan<true>::Run(line, fields)
                                                                 : QuickScan<false>::Run(line, fields);
        if (quick) return finishEntry(fields, e);
        if (how == RecordParse::Quick) return false;
    }
    clear(e);
    RecordFields fields(e);
    LibraryEvents events(fields);
    if (!nlohmann::json::sax_parse(line, &events, nlohmann::json::input_format_t::json, false)) return false;
    return finishEntry(fields, e);
}

bool ParseDriveRecord(std::string_view line, DriveRecordEntry& e) {
    return ParseDriveRecordWith(line, e, RecordParse::Either);
}

} // namespace report
