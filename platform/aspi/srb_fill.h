#pragma once
// An execute request block filled the way the DOS programs fill theirs (flags 18h without data,
// 00h with), for tests, benchmarks and checks that act as a program.
#include <algorithm>
#include <cstdint>
#include <initializer_list>

#include "platform/aspi/aspi_manager.h"

namespace platform {

struct ExecuteFields {
    uint8_t adapter = 0;
    uint8_t target = 0;
    uint32_t length = 0;
    uint8_t senseLength = 26;
    FarPtr buffer = 0;
};

// block must hold 64 bytes + CDB + sense; everything else is cleared, the status set to FFh as a
// program leaves it before its first request.
inline void fillExecuteSrb(uint8_t* block, size_t blockSize, const ExecuteFields& f,
                           std::initializer_list<uint8_t> cdb) {
    std::fill(block, block + blockSize, 0);
    block[srb::Command] = srb::CmdExecute;
    block[srb::Status] = 0xFF;
    block[srb::Adapter] = f.adapter;
    block[srb::Flags] = f.length == 0 ? srb::FlagNoData : 0x00;
    block[srb::Target] = f.target;
    putLe32(block + srb::DataLength, f.length);
    block[srb::SenseLength] = f.senseLength;
    putLe32(block + srb::DataBuffer, f.buffer);
    block[srb::CdbLength] = uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block + srb::Cdb);
}

} // namespace platform
