// Tests per unit serial through a filter and a scratch file.
#include "report/unit_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace report {

namespace {

constexpr int kProbes = 6;
constexpr size_t kFlushBytes = 1 << 16;
// One test on the scratch file: serial length (4 bytes), serial, start, minute, outcome, stop item.
constexpr size_t kTestBytes = 4 + 4 + 1 + 1;

// An unnamed file that goes when it is closed; a named one taken away at once where the file system
// has no unnamed ones.
int openScratch(std::string folder) {
    if (folder.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        folder = tmp && *tmp ? tmp : "/tmp";
    }
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string name = folder + "/z47report.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool writeAll(int fd, const char* data, size_t size, int64_t at) {
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

void putTest(std::string& out, std::string_view serial, const UnitTest& t) {
    const uint32_t length = uint32_t(serial.size());
    char fixed[4 + kTestBytes];
    std::memcpy(fixed, &length, 4);
    out.append(fixed, 4);
    out.append(serial);
    std::memcpy(fixed, &t.start, 4);
    std::memcpy(fixed + 4, &t.minute, 4);
    fixed[8] = char(t.outcome);
    fixed[9] = char(t.stopItem);
    out.append(fixed, kTestBytes);
}

// Takes one test off the front of data; false when data does not hold a whole one.
bool takeTest(std::string_view& data, std::string_view& serial, UnitTest& t) {
    uint32_t length = 0;
    if (data.size() < 4) return false;
    std::memcpy(&length, data.data(), 4);
    if (data.size() - 4 < size_t(length) + kTestBytes) return false;
    serial = data.substr(4, length);
    const char* fixed = data.data() + 4 + length;
    std::memcpy(&t.start, fixed, 4);
    std::memcpy(&t.minute, fixed + 4, 4);
    t.outcome = DriveFacts::Outcome(uint8_t(fixed[8]));
    t.stopItem = uint8_t(fixed[9]);
    data.remove_prefix(4 + length + kTestBytes);
    return true;
}

} // namespace

UnitHistory::UnitHistory(std::string scratchFolder) : scratch_(openScratch(std::move(scratchFolder))) {
    if (scratch_ >= 0) filter_.assign(kFilterBits / 64, 0);
}

UnitHistory::~UnitHistory() {
    if (scratch_ >= 0) ::close(scratch_);
}

void UnitHistory::add(std::string_view serial, const UnitTest& test) {
    if (scratch_ < 0) {
        memory_[std::string(serial)].push_back(test);
        return;
    }
    if (seenBefore(serial)) again_.emplace(serial);
    putTest(queued_, serial, test);
    if (queued_.size() >= kFlushBytes) flush();
}

void UnitHistory::flush() {
    if (scratch_ < 0 || queued_.empty()) return;
    if (writeAll(scratch_, queued_.data(), queued_.size(), written_)) written_ += int64_t(queued_.size());
    else toMemory(queued_);
    queued_.clear();
}

// Tests in the scratch file's form into memory.
void UnitHistory::take(const std::string& tests) {
    std::string_view data(tests), serial;
    UnitTest t;
    while (takeTest(data, serial, t))
        memory_[std::string(serial)].push_back(t);
}

// A blocked filter: the probes of a serial all lie in one cache line of the filter.
bool UnitHistory::seenBefore(std::string_view serial) {
    const uint64_t h = std::hash<std::string_view>{}(serial);
    constexpr uint64_t kBlocks = kFilterBits / 512;
    uint64_t* block = filter_.data() + (h % kBlocks) * 8;
    uint64_t bits = h * 0x9E3779B97F4A7C15ull;
    bool all = true;
    for (int i = 0; i < kProbes; ++i, bits >>= 9) {
        uint64_t& word = block[(bits >> 6) & 7];
        const uint64_t mask = uint64_t(1) << (bits & 63);
        all = all && (word & mask) != 0;
        word |= mask;
    }
    return all;
}

// The scratch file cannot take more (the disk is full): what it holds, and what did not go to it,
// into memory, and from now on every unit there.
void UnitHistory::toMemory(const std::string& notWritten) {
    std::string all(size_t(written_), '\0');
    size_t got = 0;
    while (got < all.size()) {
        const ssize_t n = ::pread(scratch_, all.data() + got, all.size() - got, int64_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    all.resize(got);
    all += notWritten;
    ::close(scratch_);
    scratch_ = -1;
    filter_.clear();
    filter_.shrink_to_fit();
    again_.clear();
    take(all);
}

std::vector<std::pair<std::string, std::vector<UnitTest>>> UnitHistory::retested() {
    flush();
    std::vector<std::pair<std::string, std::vector<UnitTest>>> out;
    if (scratch_ >= 0 && !again_.empty()) {
        std::unordered_map<std::string_view, std::vector<UnitTest>> tests;
        for (const std::string& s : again_)
            tests[s];
        std::string buffer(1 << 20, '\0');
        size_t have = 0;
        int64_t at = 0;
        bool ok = true;
        for (;;) {
            const ssize_t n = ::pread(scratch_, buffer.data() + have, buffer.size() - have, at);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) ok = false;
            if (n <= 0) break;
            at += n;
            have += size_t(n);
            std::string_view data(buffer.data(), have), serial;
            UnitTest t;
            while (takeTest(data, serial, t)) {
                auto it = tests.find(serial);
                if (it != tests.end()) it->second.push_back(t);
            }
            // A test cut by the end of the buffer moves to its front; one longer than the buffer
            // makes room.
            const size_t rest = data.size();
            std::memmove(buffer.data(), data.data(), rest);
            have = rest;
            if (have == buffer.size()) buffer.resize(buffer.size() * 2);
        }
        if (ok && at == written_) {
            for (auto& [serial, list] : tests)
                if (list.size() > 1) out.emplace_back(std::string(serial), std::move(list));
        } else {
            toMemory({});
        }
    }
    if (scratch_ < 0)
        for (auto& [serial, list] : memory_)
            if (list.size() > 1) out.emplace_back(serial, list);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

} // namespace report
