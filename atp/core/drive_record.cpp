// The drive record: gathered during the run, written as one JSON line beside the CSV line.
#include "atp/core/drive_record.h"

#include <fcntl.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "atp/core/atp_program.h"
#include "platform/clock/civil_time.h"
#include "platform/dos/package_version.h"

namespace atp {

namespace {

using json = nlohmann::ordered_json;

constexpr int kRecordVersion = 1;
constexpr size_t kMaxMessages = 64;          // per item attempt: the record stays small
constexpr size_t kMaxMessageBytes = 4096;
// Item runs kept per drive (RETRY in STEP mode may repeat an item without end); past it each new
// run takes the place of the one before, so the last is always there.
constexpr size_t kMaxItemRuns = 128;
constexpr int kResultFieldWidth = 14;
constexpr uint8_t kSerialPageCdb[6] = {0x12, 0x01, 0x80, 0x00, 0xFF, 0x00};
constexpr size_t kSerialPageSize = 255;

std::string trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

// A text from the drive or the screen as the record keeps it: printable ASCII as it stands; a text
// with any other byte also gets its exact bytes in hexadecimal, since the JSON string replaces what
// is not UTF-8.
void putDriveText(json& into, const char* key, std::string_view bytes) {
    into[key] = std::string(bytes);
    bool plain = true;
    for (unsigned char c : bytes)
        if (c < 0x20 || c > 0x7E) plain = false;
    if (plain) return;
    std::string hex;
    char two[3];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    into[std::string(key) + "_hex"] = hex;
}

const char* speedName(int speed) {
    return speed == 1 ? "x1" : speed == 2 ? "x2" : "x4";
}

// The names of an item's CSV values (as the report names its columns) and their upper limits.
struct ValueSpec {
    std::string name;
    int limit;
};

std::vector<ValueSpec> valueSpecs(const TestSettings& s, ItemOp op, int speed) {
    auto seek = [&](const char* what, SeekSettings l) {
        const std::string base = std::string(what) + " (" + speedName(speed) + ")";
        return std::vector<ValueSpec>{{base + " Ave", l.ave}, {base + " Max", l.max}};
    };
    switch (op) {
    case ItemOp::FullSeekTest: {
        std::vector<ValueSpec> v{{std::string("SpinUp (") + speedName(speed) + ")", s.SpinUp(speed)},
                                 {std::string("SpinDown (") + speedName(speed) + ")", s.SpinDown(speed)}};
        for (ValueSpec& x : seek("Full Seek CD", s.FullCD(speed)))
            v.push_back(std::move(x));
        return v;
    }
    case ItemOp::OneThirdSeekTest:
        return seek("1/3 Seek CD", s.OneThirdCD(speed));
    case ItemOp::RandomSeekTest:
        return seek("Random Seek CD", s.RndCD(speed));
    case ItemOp::CdrFullSeekTest:
        return seek("Full Seek CD-R", s.FullCDR(speed));
    case ItemOp::CdrOneThirdSeekTest:
        return seek("1/3 Seek CD-R", s.OneThirdCDR(speed));
    case ItemOp::CdrRandomSeekTest:
        return seek("Random Seek CD-R", s.RndCDR(speed));
    case ItemOp::EjectTest:
        return {{"Eject", s.Eject}};
    default:
        return {};
    }
}

// The trace file's size and how many lines it holds up to there, counting only what was added
// since the last look.
void traceMark(const std::string& path, int64_t& countedOffset, int64_t& countedLines, int64_t& offset) {
    offset = -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (st.st_size < countedOffset) countedOffset = countedLines = 0; // cut or replaced
        char buffer[65536];
        int64_t at = countedOffset;
        while (at < st.st_size) {
            const ssize_t n = ::pread(fd, buffer, size_t(std::min<int64_t>(sizeof buffer, st.st_size - at)), at);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == '\n') ++countedLines;
            at += n;
        }
        countedOffset = at;
        offset = at;
    }
    ::close(fd);
}

} // namespace

std::string_view OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Passed:
        return "passed";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::Aborted:
        return "aborted";
    case RunOutcome::Signal:
        return "signal";
    case RunOutcome::Station:
        return "station";
    }
    return "?";
}

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RecordPathFor(const std::string& logPath) {
    const size_t slash = logPath.rfind('/');
    const size_t dot = logPath.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
        return logPath.substr(0, dot) + ".jsonl";
    return logPath + ".jsonl";
}

std::string FileSha256(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string digest;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        sha256_ctx ctx;
        sha256_init(&ctx);
        uint8_t buffer[65536];
        bool ok = true;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            sha256_update(&ctx, size_t(n), buffer);
        }
        if (ok) {
            uint8_t sum[SHA256_DIGEST_SIZE];
            sha256_digest(&ctx, sizeof sum, sum);
            char two[3];
            for (uint8_t b : sum) {
                std::snprintf(two, sizeof two, "%02x", b);
                digest += two;
            }
        }
    }
    ::close(fd);
    return digest;
}

void DriveRecord::Begin(AtpProgram& p) {
    begun_ = true;
    startUs_ = p.machine.clock.noteLocalUs();
    operatorQuit_ = false;
    haveInquiry_ = false;
    unitSerial_.clear();
    items_.clear();
    runsNotKept_ = 0;
    traceOffset_ = -1;
    if (!p.traceFile.empty()) {
        traceMark(p.traceFile, countedOffset_, countedLines_, traceOffset_);
        traceLine_ = countedLines_ + 1;
    }
}

// The station's local time with milliseconds (the virtual clock's own on the virtual clock).
std::string DriveRecord::timeText(int64_t localUs) const {
    const platform::LocalDateTime t = platform::localDateTimeAt(localUs);
    const int64_t ms = ((localUs % platform::kUsPerSecond) + platform::kUsPerSecond) % platform::kUsPerSecond / 1000;
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, int(ms));
    return text;
}

void DriveRecord::BeginItem(AtpProgram& p, int n, const ItemEntry& entry) {
    Item item;
    item.index = n;
    for (const Item& earlier : items_)
        if (earlier.index == n) item.attempt = earlier.attempt + 1;
    std::string_view label(entry.label);
    if (label.size() > 3 && label[2] == '.') label.remove_prefix(3); // " 5." -> the name
    for (char c : trimmed(label))
        if (!(c == ' ' && !item.label.empty() && item.label.back() == ' ')) item.label.push_back(c);
    item.op = int(entry.op);
    item.speed = entry.speed;
    item.startUs = p.machine.clock.noteLocalUs();
    if (items_.size() >= kMaxItemRuns) {
        items_.pop_back();
        ++runsNotKept_;
    }
    items_.push_back(std::move(item));
}

void DriveRecord::EndItem(AtpProgram& p, int result) {
    if (items_.empty()) return;
    Item& item = items_.back();
    item.endUs = p.machine.clock.noteLocalUs();
    item.verdict = result != 1 ? 0 : operatorQuit_ ? 2 : 1;
    std::string field;
    for (int i = 0; i < kResultFieldWidth; ++i) {
        const uint8_t ch = p.machine.video.peek(ResultColumn(item.index) + i, ResultRow(item.index)).ch;
        field.push_back(ch == 0 ? ' ' : char(ch));
    }
    item.result = trimmed(field);
}

void DriveRecord::AddValue(int value) {
    if (!items_.empty() && items_.back().endUs < 0) items_.back().values.push_back(value);
}

void DriveRecord::AddMessage(int col, std::string_view text) {
    // Messages that start a line; the running figures written over one line (a loop's count, the
    // running average) would fill the record with thousands of copies.
    if (col >= 3 || items_.empty() || items_.back().endUs >= 0) return;
    Item& item = items_.back();
    std::string line = trimmed(text);
    if (line.empty() || item.messages.size() >= kMaxMessages || item.messageBytes >= kMaxMessageBytes) return;
    if (line.size() > kMaxMessageBytes - item.messageBytes) line.resize(kMaxMessageBytes - item.messageBytes);
    item.messageBytes += line.size();
    item.messages.push_back(std::move(line));
}

void DriveRecord::SetInquiry(const uint8_t* data) {
    std::memcpy(inquiry_, data, sizeof inquiry_);
    haveInquiry_ = true;
}

std::string DriveRecord::Json(AtpProgram& p, RunOutcome outcome, const std::string& csvLine) {
    const int64_t endUs = p.machine.clock.noteLocalUs();
    json r;
    putRun(r, p);
    putSerial(r, p, csvLine);
    putDrive(r);
    r["start"] = timeText(startUs_);
    r["end"] = timeText(endUs);
    r["duration_ms"] = (endUs - startUs_) / 1000;
    std::vector<int> lastVerdict(size_t(kListSize) + 1, -1);
    putItems(r, p, endUs, lastVerdict);
    putOutcome(r, p, outcome, lastVerdict);
    return r.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What the station ran: the format, the station, the program, the setup and its item list.
void DriveRecord::putRun(json& r, AtpProgram& p) const {
    r["record"] = "krz47r-drive";
    r["version"] = kRecordVersion;
    r["station"] = p.station;
    r["product"] = p.product;
    if (!p.logStartTime.empty()) r["log_start"] = p.logStartTime;
    r["program"] = {{"name", "atpZ47"}, {"version", KRZ_PACKAGE_VERSION}, {"banner", kBanner}};
    r["setup"] = {{"file", p.setupFile}, {"sha256", p.setupSha256}};
    const bool list22 = p.settings.SelectTest == 0;
    r["list"] = list22 ? kItemsIn22 : kItemsIn24;
    r["mode"] = p.settings.ExecMode != 0 ? "auto" : "step";
    json off = json::array();
    for (int n = 0; n < p.SelectedCount(); ++n)
        if (p.settings.itemOff[size_t(n)]) off.push_back(n + 1);
    r["items_off"] = off;
}

// The serial field of the CSV line: typed by the operator or the run counter.
void DriveRecord::putSerial(json& r, AtpProgram& p, const std::string& csvLine) const {
    const std::string serialField = trimmed(csvLine.substr(0, csvLine.find(", ")));
    if (p.settings.DataSave == 1)
        r["typed_serial"] = serialField;
    else if (!serialField.empty())
        r["counter"] = std::atoi(serialField.c_str());
}

// The drive as it named itself, once it answered INQUIRY.
void DriveRecord::putDrive(json& r) const {
    if (!haveInquiry_) return;
    json drive = json::object();
    putDriveText(drive, "vendor", std::string_view(reinterpret_cast<const char*>(inquiry_ + 8), 8));
    putDriveText(drive, "product", std::string_view(reinterpret_cast<const char*>(inquiry_ + 16), 16));
    putDriveText(drive, "revision", std::string_view(reinterpret_cast<const char*>(inquiry_ + 32), 4));
    if (!unitSerial_.empty()) putDriveText(drive, "unit_serial", unitSerial_);
    r["drive"] = drive;
}

void DriveRecord::putItems(json& r, AtpProgram& p, int64_t endUs, std::vector<int>& lastVerdict) const {
    json items = json::array();
    for (const Item& item : items_) {
        items.push_back(itemJson(item, p, endUs));
        lastVerdict[size_t(item.index) + 1] = item.verdict;
    }
    r["items"] = items;
    if (runsNotKept_ > 0) r["item_runs_not_kept"] = runsNotKept_;
}

// One item run: its times, its values with their limits, its verdict and its texts.
json DriveRecord::itemJson(const Item& item, AtpProgram& p, int64_t endUs) const {
    json it;
    it["item"] = item.index + 1;
    it["label"] = item.label;
    if (item.attempt > 1) it["attempt"] = item.attempt;
    const int64_t itemEnd = item.endUs >= 0 ? item.endUs : endUs;
    it["start"] = timeText(item.startUs);
    it["end"] = timeText(itemEnd);
    it["duration_ms"] = (itemEnd - item.startUs) / 1000;
    const std::vector<ValueSpec> specs = valueSpecs(p.settings, ItemOp(item.op), item.speed);
    json values = json::array();
    for (size_t i = 0; i < item.values.size(); ++i) {
        json v;
        v["name"] = i < specs.size() ? specs[i].name : "value " + std::to_string(i + 1);
        v["value"] = item.values[i];
        // Every limit is an upper one, judged as the item does: unsigned 16-bit.
        if (i < specs.size()) {
            v["limit"] = specs[i].limit;
            v["within"] = uint16_t(item.values[i]) <= uint16_t(specs[i].limit);
        }
        values.push_back(std::move(v));
    }
    it["values"] = values;
    static constexpr const char* kVerdicts[] = {"pass", "fail", "break"};
    it["verdict"] = item.verdict < 0 ? "interrupted" : kVerdicts[item.verdict];
    json messages = json::array();
    for (const std::string& m : item.messages) {
        json one;
        putDriveText(one, "text", m);
        messages.push_back(one.size() == 1 ? one["text"] : one);
    }
    it["messages"] = messages;
    putDriveText(it, "result", item.result);
    return it;
}

// How the run ended, the failures passed over on the way, and where its trace begins.
void DriveRecord::putOutcome(json& r, AtpProgram& p, RunOutcome outcome, const std::vector<int>& lastVerdict) const {
    r["outcome"] = OutcomeName(outcome);
    if (outcome != RunOutcome::Passed && !items_.empty()) r["stop_item"] = items_.back().index + 1;
    json passedOver = json::array();
    for (size_t i = 1; i < lastVerdict.size(); ++i)
        if (lastVerdict[i] == 1 && !(outcome != RunOutcome::Passed && int(i) == items_.back().index + 1))
            passedOver.push_back(int(i));
    if (!passedOver.empty()) r["failed_passed_over"] = passedOver;
    if (traceOffset_ >= 0) r["trace"] = {{"file", p.traceFile}, {"line", traceLine_}, {"offset", traceOffset_}};
}

void NoteDriveIdentity(AtpProgram& p, const uint8_t* inquiry) {
    p.record.SetInquiry(inquiry);
    if (!p.log.IsOpen()) return;
    uint8_t page[kSerialPageSize] = {};
    if (p.drive.PostSrb(p.settings.targetId, kSerialPageCdb, 6, page, kSerialPageSize) != 0) return;
    if (page[1] != 0x80) return; // not the page asked for
    const size_t length = std::min<size_t>(page[3], kSerialPageSize - 4);
    std::string serial(reinterpret_cast<const char*>(page + 4), length);
    while (!serial.empty() && (serial.back() == ' ' || serial.back() == '\0'))
        serial.pop_back();
    const size_t first = serial.find_first_not_of(' ');
    p.record.SetUnitSerial(first == std::string::npos ? std::string() : serial.substr(first));
}

void EndDriveLog(AtpProgram& p, std::string_view end, RunOutcome outcome) {
    if (!p.log.IsOpen()) return;
    if (p.records.IsOpen()) {
        if (!p.records.WriteLines(p.record.Json(p, outcome, p.log.Line()) + "\n")) {
            // No record, no line: the CSV never holds a drive the records do not.
            p.log.DropLine(FileName(p.records.path()) + ": " + p.records.error());
            return;
        }
    }
    if (!p.log.EndLine(end)) p.records.TakeBackLast();
}

} // namespace atp
