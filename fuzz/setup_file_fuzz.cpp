// The setup file reader on any bytes: every line is applied, nothing is rejected.
#include <cstdio>

#include "atp/core/setup_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;
    atp::TestSettings settings;
    atp::LoadSetupFile(f, settings);
    std::fclose(f);
    return 0;
}
