// The terminal input decoder on any bytes arriving in any pieces at any times.
#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "platform/terminal/input_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    platform::InputDecoder decoder;
    std::vector<uint16_t> keys;
    int64_t now = 0;
    while (in.remaining_bytes() > 0) {
        now += in.ConsumeIntegralInRange<int64_t>(0, 120);
        if (in.ConsumeBool()) decoder.expire(now, keys);
        else decoder.feed(in.ConsumeRandomLengthString(16), now, keys);
    }
    decoder.expire(now + 1000, keys);
    return 0;
}
