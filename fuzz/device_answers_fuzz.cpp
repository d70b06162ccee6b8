// What a device answers, of any status, sense and data length, through the manager into atpZ47's
// identification, diagnostic and TOC items and the updaters' detection and identification.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>

#include "atp/items/inquiry_disc_toc.h"
#include "platform/clock/clock.h"
#include "platform/dos/dos.h"
#include "platform/keyboard/keyboard.h"
#include "tests/atp_core/atp_test_machine.h"
#include "updaters/updater.h"

namespace {

constexpr uint8_t kHostStatuses[] = {0x00, 0x00, 0x00, 0x09, 0x11, 0x12, 0x13, 0x14, 0x20};
constexpr uint8_t kTargetStatuses[] = {0x00, 0x00, 0x02, 0x02, 0x08, 0x18};

// Every answer takes a while, so waits of a minute on the virtual clock stay a few hundred commands.
constexpr int64_t kCommandTimeUs = 100000;

platform::TestBus::Reply standing() {
    platform::TestBus::Reply r;
    r.delayUs = kCommandTimeUs;
    return r;
}

platform::TestBus::Reply reply(FuzzedDataProvider& in) {
    platform::TestBus::Reply r;
    r.hostStatus = in.PickValueInArray(kHostStatuses);
    r.targetStatus = in.ConsumeBool() ? in.PickValueInArray(kTargetStatuses) : in.ConsumeIntegral<uint8_t>();
    r.sense = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 80));
    r.data = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 3000));
    r.delayUs = kCommandTimeUs;
    return r;
}

void atpItems(FuzzedDataProvider& in) {
    atp_test::TestProgram t;
    t.m.bus.addTarget(0, 6, standing());
    for (int i = 0; i < 12 && in.remaining_bytes() > 0; ++i) t.m.bus.queueReply(0, 6, reply(in));
    atp::ItemArgs args;
    try {
        atp::InquiryTest(t.p, 0, args);
        atp::DiagnosticTest(t.p, 2, args);
        atp::TocReadTest(t.p, 3, args);
    } catch (const atp_test::KeysExhausted&) {
        // an item that waits for the operator: as far as this input goes
    }
}

void updater(FuzzedDataProvider& in) {
    auto clock = platform::makeVirtualClock();
    platform::Keyboard keyboard(*clock);
    keyboard.setExhaustedHandler([](bool waiting) { return waiting; }, [] { throw atp_test::KeysExhausted(); });
    platform::Dos dos;
    platform::TestBus bus(clock.get());
    bus.addTarget(0, 6, standing());
    for (int i = 0; i < 6 && in.remaining_bytes() > 0; ++i) bus.queueReply(0, 6, reply(in));
    platform::AspiManager manager(dos, bus, *clock);
    manager.install();
    std::FILE* sink = std::fopen("/dev/null", "w");
    if (sink == nullptr) return;
    scsi_lib::LibraryIo io{sink, sink, [] {}, [](int) { throw atp_test::KeysExhausted(); }};
    try {
        updaters::Updater u(dos, *clock, keyboard, io);
        u.scsi_id = 6;
        if (u.allocateBuffer() && u.detectTarget() && u.inquire()) u.printIdentification();
    } catch (const atp_test::KeysExhausted&) {
    }
    std::fclose(sink);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool()) atpItems(in);
    else updater(in);
    return 0;
}
