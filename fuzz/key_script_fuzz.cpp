// The key script parser on any text: a script or a message, never a crash.
#include <string>
#include <string_view>

#include "platform/terminal/key_script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::KeyScript script;
    std::string error;
    platform::parseKeyScript(std::string_view(reinterpret_cast<const char*>(data), size), script, error);
    return 0;
}
