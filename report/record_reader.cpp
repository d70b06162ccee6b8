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

bool ParseDriveRecord(const std::string& line, DriveRecordEntry& e) {
    using nlohmann::json;
    const json r = json::parse(line, nullptr, false);
    if (!r.is_object() || r.value("record", "") != "krz47r-drive" || !r.contains("version") ||
        !r["version"].is_number_integer() || r["version"].get<int>() != 1)
        return false;
    try {
        e = DriveRecordEntry();
        e.station = r.value("station", "");
        e.logStart = r.value("log_start", "");
        if (r.contains("counter") && r["counter"].is_number_integer())
            e.serial = std::to_string(r["counter"].get<int64_t>());
        else
            e.serial = r.value("typed_serial", "");
        using O = DriveFacts::Outcome;
        const std::string outcome = r.value("outcome", "");
        static const std::pair<const char*, O> kOutcomes[] = {
            {"passed", O::Passed}, {"failed", O::Failed}, {"aborted", O::Aborted}, {"signal", O::Signal},
            {"station", O::Station}};
        bool known = false;
        for (const auto& [name, o] : kOutcomes)
            if (outcome == name) {
                e.facts.outcome = o;
                known = true;
            }
        if (!known) return false;
        e.facts.stopItem = r.value("stop_item", 0);
        e.facts.durationMs = r.value("duration_ms", int64_t(-1));
        e.facts.start = r.value("start", "");
        e.facts.startMinute = e.facts.start.empty() ? -1 : IsoMinute(e.facts.start.substr(0, 16), false);
        if (r.contains("drive") && r["drive"].is_object()) e.facts.unitSerial = r["drive"].value("unit_serial", "");
        if (r.contains("items") && r["items"].is_array())
            for (const json& it : r["items"])
                if (it.is_object() && it.contains("item") && it.contains("duration_ms"))
                    e.facts.itemMs.emplace_back(it["item"].get<int>(), it["duration_ms"].get<int64_t>());
    } catch (const json::exception&) {
        return false; // a member of the wrong type
    }
    return true;
}

} // namespace report
