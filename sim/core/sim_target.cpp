/*
 * Takes a delivered command through a fixed order of gates: log and time, LUN, opcode, pending
 * unit attention, readiness, and only then the row's handler. Unit attentions wait in one queue,
 * which execute() and requestSense() both drain from the front, one per command. A refusal or a
 * failing handler leaves its sense in the Command, and buildSense() lays such a condition out as
 * bytes.
 */
#include "sim/core/sim_target.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {
constexpr uint8_t OpRequestSense = 0x03;
constexpr uint8_t OpInquiry = 0x12;
} // namespace

void SimTarget::buildSense(const Sense& s, uint32_t information, bool informationValid, const uint8_t* vendor,
                           uint8_t* out) {
    std::memset(out, 0, SenseDataLength);
    if (vendor) std::memcpy(out + 18, vendor, 8);
    out[0] = static_cast<uint8_t>(0x70 | (informationValid ? 0x80 : 0x00));
    out[2] = s.key;
    out[3] = static_cast<uint8_t>(information >> 24);
    out[4] = static_cast<uint8_t>(information >> 16);
    out[5] = static_cast<uint8_t>(information >> 8);
    out[6] = static_cast<uint8_t>(information);
    // Counts the bytes that follow byte 7: 26 - 8 = 18.
    out[7] = SenseDataLength - 8;
    out[12] = s.asc;
    out[13] = s.ascq;
}

void SimTarget::raiseUnitAttention(const Sense& s) {
    // A condition already waiting is not queued again, so two equal events before the next command
    // cost the host one refusal.
    if (std::find(unitAttentions_.begin(), unitAttentions_.end(), s) == unitAttentions_.end())
        unitAttentions_.push_back(s);
}

void SimTarget::refuse(Command& cmd, const Sense& s) {
    cmd.fail(s);
    vendorSense(cmd.opcode(), cmd.vendor.data());
}

void SimTarget::receiveOnly(const Command& cmd) {
    if (recording_) {
        // Dropping half at once, 4096 of 8192, keeps the costly shift of the vector rare.
        if (received_.size() >= MaxRecords)
            received_.erase(received_.begin(), received_.begin() + MaxRecords / 2);
        CommandRecord rec;
        rec.cdb = cmd.request().cdb;
        rec.cdbLength = cmd.request().cdbLength;
        rec.direction = cmd.request().direction;
        rec.length = cmd.request().length;
        rec.timeUs = cmd.nowUs();
        received_.push_back(rec);
    }
    // Runs even with recording off, and before execute() checks readiness, so that check sees the
    // state at delivery time.
    advance(cmd.nowUs());
}

void SimTarget::execute(Command& cmd) {
    receiveOnly(cmd);
    cmd.durationUs = 500; // command and status phases of the shortest command
    const uint8_t op = cmd.opcode();
    // The larger LUN wins: CDB byte 1 of 0x20 gives LUN 1 though the request says 0.
    const uint8_t lun = std::max<uint8_t>(cmd.request().lun, static_cast<uint8_t>(cmd.cdb()[1] >> 5));
    if (lun != 0) {
        if (op == OpInquiry) {
            uint8_t* d = cmd.in(36);
            d[0] = 0x7F; // no device at this logical unit
            d[4] = 31;
            return;
        }
        if (op != OpRequestSense) return refuse(cmd, sense::LunNotSupported);
    }
    const Row* row = findRow(op);
    if (!row) return refuse(cmd, sense::InvalidOpcode);
    // INQUIRY passes and leaves the attention queued; REQUEST SENSE passes because it reports the
    // attention itself.
    if (op != OpInquiry && op != OpRequestSense && !unitAttentions_.empty()) {
        Sense ua = unitAttentions_.front();
        unitAttentions_.pop_front();
        return refuse(cmd, ua);
    }
    if (row->ready == Ready::Medium) {
        Sense nr = notReadySense();
        if (nr.key != 0) return refuse(cmd, nr);
    }
    (this->*row->handler)(cmd);
    // Handlers that fail set only the sense; refuse() has already done this for the early returns.
    if (cmd.failed()) vendorSense(op, cmd.vendor.data());
}

void SimTarget::requestSense(Command& cmd) {
    // The adapter fetched the sense of a failed command with it, so what is left to report is a
    // pending unit attention or the unit's present condition.
    Sense s = sense::NoSense;
    if (!unitAttentions_.empty()) {
        s = unitAttentions_.front();
        unitAttentions_.pop_front();
    } else {
        s = notReadySense();
    }
    const uint32_t alloc = cmd.cdb()[4];
    uint8_t vendor[8] = {};
    vendorSense(0, vendor);
    uint8_t full[SenseDataLength];
    buildSense(s, 0, false, vendor, full);
    // An allocation length of 18 cuts off the vendor bytes.
    const uint32_t n = std::min<uint32_t>(alloc, SenseDataLength);
    std::memcpy(cmd.in(n), full, n);
}

} // namespace sim
