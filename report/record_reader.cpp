#include "report/record_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
            if (key_ == "record") recordTag = v;
            else if (key_ == "station") e_.station = v;
            else if (key_ == "log_start") e_.logStart = v;
            else if (key_ == "typed_serial") typedSerial = v;
            else if (key_ == "outcome") outcome = v;
            else if (key_ == "start") e_.facts.start = v;
        } else if (depth_ == 2 && inDrive_ && key_ == "unit_serial") {
            e_.facts.unitSerial = v;
        }
        return done();
    }
    bool start_object(std::size_t) override {
        ++depth_;
        if (depth_ == 2) inDrive_ = parentKey_ == "drive";
        if (depth_ == 3 && inItems_) item_ = itemMs_ = -1;
        return true;
    }
    bool end_object() override {
        if (depth_ == 3 && inItems_ && item_ > 0 && itemMs_ >= 0) e_.facts.itemMs.emplace_back(int(item_), itemMs_);
        if (depth_ == 2) inDrive_ = false;
        --depth_;
        key_.clear();
        return true;
    }
    bool start_array(std::size_t) override {
        ++depth_;
        if (depth_ == 2) inItems_ = parentKey_ == "items";
        return true;
    }
    bool end_array() override {
        if (depth_ == 2) inItems_ = false;
        --depth_;
        key_.clear();
        return true;
    }
    bool key(string_t& k) override {
        key_ = k;
        if (depth_ == 1) parentKey_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  private:
    bool done() {
        key_.clear();
        return true;
    }
    bool integer(int64_t v) {
        if (depth_ == 1) {
            if (key_ == "version") version = v;
            else if (key_ == "counter") haveCounter = true, counter = v;
            else if (key_ == "stop_item") e_.facts.stopItem = int(v);
            else if (key_ == "duration_ms") e_.facts.durationMs = v;
        } else if (depth_ == 3 && inItems_) {
            if (key_ == "item") item_ = v;
            else if (key_ == "duration_ms") itemMs_ = v;
        }
        return done();
    }
    DriveRecordEntry& e_;
    int depth_ = 0;
    std::string key_, parentKey_;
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
