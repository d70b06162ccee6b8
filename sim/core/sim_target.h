#pragma once
// A target on the simulated bus. The bus hands each delivered command to execute(); the target
// answers at once with its status, sense, data and modelled duration, and the bus completes the
// request when the clock reaches that duration. Rules common to all targets are kept here, outside
// the device code: the command log, a wrong LUN, an unknown opcode, pending unit attentions, the
// not-ready check, and REQUEST SENSE of what was last reported.
#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "platform/bus/scsi_bus.h"
#include "sim/core/sense.h"

namespace sim {

// One command as a target received it (for tests that assert exact sequences).
struct CommandRecord {
    std::array<uint8_t, 16> cdb{};
    uint8_t cdbLength = 0;
    platform::DataDirection direction = platform::DataDirection::None;
    uint32_t length = 0;
    int64_t timeUs = 0; // clock time at which the command was delivered
};

// The command in progress: what came in and what goes back.
class Command {
  public:
    Command(const platform::BusRequest& request, int64_t nowUs, std::vector<uint8_t>& dataIn)
        : request_(request), nowUs_(nowUs), dataIn_(dataIn) {
        dataIn_.clear();
    }
    const uint8_t* cdb() const { return request_.cdb.data(); }
    uint8_t opcode() const { return request_.cdb[0]; }
    uint8_t cdbLength() const { return request_.cdbLength; }
    int64_t nowUs() const { return nowUs_; }
    const platform::BusRequest& request() const { return request_; }
    // Data the host sends (DATA OUT): at most what the request carries.
    uint32_t dataOutLength() const {
        return request_.direction == platform::DataDirection::Out && request_.dataOut ? request_.length : 0;
    }
    // Reading the data is taking them: a command refused before that took none.
    const uint8_t* dataOut() {
        outTaken_ = true;
        return request_.dataOut;
    }
    uint32_t dataOutTaken() const { return outTaken_ ? dataOutLength() : 0; }
    // Room for n bytes of DATA IN, zero-filled; the bus moves at most the request's length.
    uint8_t* in(uint32_t n) {
        dataIn_.assign(n, 0);
        return dataIn_.data();
    }
    std::vector<uint8_t>& dataIn() { return dataIn_; }

    void fail(const Sense& s) {
        status = platform::target_status::CheckCondition;
        sense = s;
        dataIn_.clear();
    }
    void failAt(const Sense& s, uint32_t info) {
        fail(s);
        information = info;
        informationValid = true;
    }
    bool failed() const { return status != platform::target_status::Good; }

    uint8_t status = platform::target_status::Good;
    Sense sense{};
    std::array<uint8_t, 8> vendor{}; // sense bytes 18-25 of a failed command
    uint32_t information = 0;
    bool informationValid = false;
    int64_t durationUs = 0;
    uint8_t hostStatus = platform::host_status::Ok; // a bus fault overrides the target's answer
    bool neverCompletes = false;

  private:
    const platform::BusRequest& request_;
    int64_t nowUs_;
    std::vector<uint8_t>& dataIn_;
    bool outTaken_ = false;
};

class SimTarget {
  public:
    virtual ~SimTarget() = default;

    // Whether the target answers selection at this moment (absent, powered off, reprogramming).
    virtual bool answersSelection() = 0;
    // Bus reset of this target.
    virtual void busReset() {}
    // Power cycle counter: a command in flight when it changes ends with a bus free.
    virtual uint64_t powerEpoch() const { return 0; }

    // Runs one delivered command.
    void execute(Command& cmd);
    // Keeps a delivered command that a bus fault stopped before the target did anything with it
    // (BUSY, a hang): it was received, and the target's time moves on, nothing else.
    void receiveOnly(const Command& cmd);
    // Which way an opcode's data moves (None when the target does not know it), for a front end
    // that must know before the command runs.
    platform::DataDirection dataDirection(uint8_t opcode) const {
        const Row* r = findRow(opcode);
        return r ? r->direction : platform::DataDirection::None;
    }

    const std::vector<CommandRecord>& received() const { return received_; }
    void clearReceived() { received_.clear(); }
    void setRecording(bool on) { recording_ = on; }

    // The fixed-format sense bytes of a failed command (26 bytes); vendor may be nullptr.
    static void buildSense(const Sense& s, uint32_t information, bool informationValid, const uint8_t* vendor,
                           uint8_t* out);
    // Keeps at most this many records (what a test looks back on); the older half goes when it is
    // reached, so a whole shift on the bench costs no more than this.
    static constexpr size_t MaxRecords = size_t{1} << 13;

  protected:
    // Per-opcode dispatch: one row per opcode with its handler, the direction its data moves and
    // whether it needs a ready medium (checked before the handler runs).
    enum class Ready : uint8_t { Any, Medium };
    using Handler = void (SimTarget::*)(Command&);
    struct Row {
        uint8_t opcode;
        platform::DataDirection direction;
        Ready ready;
        Handler handler;
    };
    template <class T> static constexpr Handler handler(void (T::*h)(Command&)) {
        return static_cast<Handler>(h);
    }
    // The row of an opcode, nullptr when the target does not know it.
    virtual const Row* findRow(uint8_t opcode) const = 0;
    // Brings time-driven state up to now (spin-up done, tray moved, ...).
    virtual void advance(int64_t) {}
    // The not-ready condition for media commands, NoSense when ready.
    virtual Sense notReadySense() const { return sense::NoSense; }
    // Sense bytes 18-25 the target adds to what it reports (opcode is 0 for REQUEST SENSE).
    virtual void vendorSense(uint8_t /*opcode*/, uint8_t* /*out8*/) const {}
    // Commands every target answers the same way.
    void requestSense(Command& cmd);

    void raiseUnitAttention(const Sense& s);
    void clearUnitAttentions() { unitAttentions_.clear(); }

    template <size_t N> static const Row* lookUp(const std::array<Row, N>& table, uint8_t opcode) {
        for (const Row& r : table)
            if (r.opcode == opcode) return &r;
        return nullptr;
    }

  private:
    void refuse(Command& cmd, const Sense& s);
    std::vector<CommandRecord> received_;
    std::deque<Sense> unitAttentions_;
    bool recording_ = true;
};

} // namespace sim
