#pragma once
// The command ring of one target_core_user backstore, over its mapped memory (the mailbox, the
// ring, the data area). It reads what the kernel queued since the last look (commands, task
// management notices, padding), copies each request out at once (the response overlays it), moves
// data between the iovecs and the caller, and writes each response into its own entry in ring
// order: a command ended early waits behind an earlier one still running, as on a drive without
// tagged queuing. So the entries between the mailbox's tail and head are always exactly the
// commands not yet answered, and a restarted server carries on with them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace sim::tcmu {

// The CDB length the kernel copies into the ring: by the opcode's group, whatever the initiator
// sent (a 12-byte vendor command in C0h-FFh arrives as 10 bytes).
uint8_t kernelCdbLength(const uint8_t* cdb);

struct Segment {
    uint64_t offset = 0; // from the start of the mapping
    uint64_t length = 0;
};

struct Request {
    uint16_t cmdId = 0;
    bool unknownOp = false; // an entry this server does not know: complete it with its flag
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 0;
    std::vector<Segment> iov;
    uint64_t dataLength = 0; // the initiator's transfer length (all iovecs)
};

struct TaskManagement {
    uint8_t type = 0; // TCMU_TMR_*
    std::vector<uint16_t> cmdIds;
};

class Ring {
  public:
    Ring(uint8_t* map, size_t mapSize) : map_(map), size_(mapSize) {}

    // Checks the mailbox and starts from its tail; false with a reason when it makes no sense.
    bool attach(std::string& error);

    struct Batch {
        std::vector<Request> commands;
        std::vector<TaskManagement> notices;
        std::vector<std::string> problems; // one line each, for standard error
    };
    // Everything queued since the last call.
    Batch poll();

    // DATA OUT: the iovecs' bytes, at most max of them; returns how many were copied.
    size_t gather(const Request& r, uint8_t* out, size_t max) const;
    // DATA IN: n bytes into the iovecs (at most their room); returns how many were placed.
    size_t scatter(const Request& r, const uint8_t* in, size_t n);

    struct Response {
        uint8_t status = 0;
        const uint8_t* sense = nullptr;
        size_t senseLength = 0;
        std::optional<uint32_t> readLength; // DATA IN moved, when less than the transfer length
        bool unknownOp = false;
    };
    // Ends one command taken from poll(); false when it is not outstanding. True when responses
    // were written to the ring (the kernel is then to be told).
    bool complete(uint16_t cmdId, const Response& r);

    size_t outstanding() const { return outstanding_.size(); }
    // Answered, but waiting behind an earlier command.
    size_t held() const;
    bool broken() const { return broken_; }
    // Why a response could not be written (empty when it could): the ring is broken then.
    const std::string& problem() const { return problem_; }
    uint16_t flags() const;

  private:
    uint32_t head() const;
    uint32_t tail() const;
    void setTail(uint32_t t);
    bool inMap(uint64_t offset, uint64_t length) const {
        return offset <= size_ && length <= size_ - offset;
    }

    uint8_t* map_;
    size_t size_;
    uint32_t ringOff_ = 0;
    uint32_t ringSize_ = 0;
    uint32_t cursor_ = 0; // next entry not yet read
    bool broken_ = false;
    std::string problem_;
    struct Slot {
        uint16_t cmdId = 0;
        bool answered = false;
        uint8_t status = 0;
        uint8_t uflags = 0;
        uint32_t readLength = 0;
        std::vector<uint8_t> sense;
    };
    bool write(const Slot& s); // false when the ring is found broken
    TaskManagement readNotice(const uint8_t* at, uint32_t len) const;
    Request readCommand(const uint8_t* at, uint32_t len, std::vector<std::string>& problems) const;
    std::deque<Slot> outstanding_;
};

} // namespace sim::tcmu
