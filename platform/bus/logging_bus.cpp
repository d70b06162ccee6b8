/*
 * Turns requests and completions into text for the sink and forwards the calls to the wrapped bus.
 * Each call is logged before forwarding, so its ">" line precedes its "<" line even when the bus
 * completes before returning.
 */
#include "platform/bus/logging_bus.h"

#include <cstdio>

namespace platform {

namespace {

std::string address(uint8_t adapter, uint8_t target, uint8_t lun) {
    char text[32];
    std::snprintf(text, sizeof text, "%u:%u:%u", adapter, target, lun);
    return text;
}

} // namespace

// An INQUIRY for 36 bytes reads "0:3:0 cdb 12 00 00 00 24 00 in 36".
std::string LoggingBus::describe(const BusRequest& r) {
    std::string line = address(r.adapter, r.target, r.lun) + " cdb";
    char byte[4];
    // The second bound stops at the 16-byte array if cdbLength claims more.
    for (int i = 0; i < r.cdbLength && i < int(r.cdb.size()); ++i) {
        std::snprintf(byte, sizeof byte, " %02X", r.cdb[i]);
        line += byte;
    }
    // Indexed by DataDirection, so the order must match the enum.
    static const char* const kDirections[] = {"none", "in", "out"};
    char tail[48];
    std::snprintf(tail, sizeof tail, " %s %u", kDirections[int(r.direction)], r.length);
    return line + tail;
}

std::string LoggingBus::describe(const BusCompletion& c) {
    char text[96];
    // Byte 13 is read below, so at least 14 valid sense bytes are needed.
    if (c.senseLength > 13)
        std::snprintf(text, sizeof text, "host %02X target %02X sense %X/%02X/%02X resid %u %lld us",
                      c.hostStatus, c.targetStatus, c.sense[2] & 0x0F, c.sense[12], c.sense[13], c.residual,
                      static_cast<long long>(c.durationUs));
    else
        std::snprintf(text, sizeof text, "host %02X target %02X resid %u %lld us", c.hostStatus,
                      c.targetStatus, c.residual, static_cast<long long>(c.durationUs));
    return text;
}

void LoggingBus::execute(const BusRequest& request, Done done) {
    std::string what = describe(request);
    sink_("> " + what);
    // Captures copies rather than this, so a late completion doesn't depend on this object or the
    // request.
    inner_.execute(request, [sink = sink_, what, done = std::move(done)](const BusCompletion& c) {
        sink("< " + what + ": " + describe(c));
        done(c);
    });
}

void LoggingBus::reset(uint8_t adapter, uint8_t target, ResetDone done) {
    std::string what = address(adapter, target, 0) + " reset";
    sink_("> " + what);
    inner_.reset(adapter, target, [sink = sink_, what, done = std::move(done)](uint8_t host) {
        char text[16];
        std::snprintf(text, sizeof text, ": host %02X", host);
        sink("< " + what + text);
        done(host);
    });
}

} // namespace platform
