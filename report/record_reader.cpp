#include "report/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <nlohmann/json.hpp>

namespace report {

namespace {
constexpr size_t kChunk = 1 << 20;
}

RecordReader::~RecordReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool RecordReader::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    buffer_.resize(kChunk);
    return true;
}

// One line, at most kMaxRecordLength long; a longer one is passed over up to its end.
bool RecordReader::readLine(std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    for (;;) {
        if (at_ == end_) {
            if (eof_) return !line.empty() || tooLong;
            const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                eof_ = true;
                continue;
            }
            at_ = 0;
            end_ = size_t(n);
        }
        const char* from = buffer_.data() + at_;
        const void* nl = std::memchr(from, '\n', end_ - at_);
        const size_t take = nl ? size_t(static_cast<const char*>(nl) - from) : end_ - at_;
        if (!tooLong && line.size() + take <= kMaxRecordLength)
            line.append(from, take);
        else {
            tooLong = true;
            line.clear();
        }
        at_ += take;
        if (nl) {
            ++at_;
            return true;
        }
    }
}

bool RecordReader::next(DriveRecordEntry& entry, std::vector<std::pair<int64_t, std::string>>& problems) {
    if (fd_ < 0) return false;
    std::string line;
    bool tooLong = false;
    while (readLine(line, tooLong)) {
        ++lineNo_;
        if (tooLong) {
            problems.emplace_back(lineNo_, "record longer than " + std::to_string(kMaxRecordLength) + " bytes: skipped");
            continue;
        }
        if (line.empty()) continue;
        if (ParseDriveRecord(line, entry)) return true;
        problems.emplace_back(lineNo_, "not a drive record: skipped");
    }
    return false;
}

namespace {

// Takes what the report uses out of a record as the parser goes, without building the document:
// the records are large (every message of every item) and there may be millions.
class RecordFields : public nlohmann::json_sax<nlohmann::json> {
  public:
    explicit RecordFields(DriveRecordEntry& e) : e_(e) {}
    std::string recordTag, outcome;
    int64_t version = -1;
    bool haveCounter = false;
    int64_t counter = 0;
    std::string typedSerial;

    bool null() override { return done(); }
    bool boolean(bool) override { return done(); }
    bool number_integer(number_integer_t v) override { return integer(int64_t(v)); }
    bool number_unsigned(number_unsigned_t v) override { return integer(int64_t(v)); }
    bool number_float(number_float_t, const string_t&) override { return done(); }
    bool binary(binary_t&) override { return done(); }
    bool string(string_t& v) override {
        if (depth_ == 1) {
            switch (key_) {
            case Key::Record: recordTag = std::move(v); break;
            case Key::Station: e_.station = std::move(v); break;
            case Key::LogStart: e_.logStart = std::move(v); break;
            case Key::TypedSerial: typedSerial = std::move(v); break;
            case Key::Outcome: outcome = std::move(v); break;
            case Key::Start: e_.facts.start = std::move(v); break;
            default: break;
            }
        } else if (depth_ == 2 && inDrive_ && key_ == Key::UnitSerial) {
            e_.facts.unitSerial = std::move(v);
        }
        return done();
    }
    bool start_object(std::size_t) override {
        ++depth_;
        if (depth_ == 2) inDrive_ = parentKey_ == Key::Drive;
        if (depth_ == 3 && inItems_) item_ = itemMs_ = -1;
        return true;
    }
    bool end_object() override {
        if (depth_ == 3 && inItems_ && item_ > 0 && itemMs_ >= 0) e_.facts.itemMs.emplace_back(int(item_), itemMs_);
        if (depth_ == 2) inDrive_ = false;
        --depth_;
        key_ = Key::Other;
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2) inItems_ = parentKey_ == Key::Items;
        return true;
    }
    bool end_array() override {
        if (depth_ == 2) inItems_ = false;
        --depth_;
        key_ = Key::Other;
        return true;
    }
    bool key(string_t& k) override {
        key_ = Key::Other;
        for (const auto& [name, id] : kKeys)
            if (k == name) {
                key_ = id;
                break;
            }
        if (depth_ == 1) parentKey_ = key_;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    enum class Key { Other, Record, Version, Station, LogStart, Counter, TypedSerial, Outcome, StopItem, DurationMs,
                     Start, Drive, UnitSerial, Items, Item };
    static constexpr std::pair<std::string_view, Key> kKeys[] = {
        {"item", Key::Item},         {"duration_ms", Key::DurationMs},   {"record", Key::Record},
        {"version", Key::Version},   {"station", Key::Station},          {"log_start", Key::LogStart},
        {"counter", Key::Counter},   {"typed_serial", Key::TypedSerial}, {"outcome", Key::Outcome},
        {"stop_item", Key::StopItem}, {"start", Key::Start},             {"drive", Key::Drive},
        {"unit_serial", Key::UnitSerial}, {"items", Key::Items}};
    bool done() {
        key_ = Key::Other;
        return true;
    }
    bool integer(int64_t v) {
        if (depth_ == 1) {
            switch (key_) {
            case Key::Version: version = v; break;
            case Key::Counter: haveCounter = true, counter = v; break;
            case Key::StopItem: e_.facts.stopItem = int(v); break;
            case Key::DurationMs: e_.facts.durationMs = v; break;
            default: break;
            }
        } else if (depth_ == 3 && inItems_) {
            if (key_ == Key::Item) item_ = v;
            else if (key_ == Key::DurationMs) itemMs_ = v;
        }
        return done();
    }
    DriveRecordEntry& e_;
    int depth_ = 0;
    Key key_ = Key::Other, parentKey_ = Key::Other;
    bool inDrive_ = false, inItems_ = false;
    int64_t item_ = -1, itemMs_ = -1;
};

} // namespace

bool ParseDriveRecord(const std::string& line, DriveRecordEntry& e) {
    e = DriveRecordEntry();
    RecordFields fields(e);
    if (!nlohmann::json::sax_parse(line, &fields, nlohmann::json::input_format_t::json, false)) return false;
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

} // namespace report
