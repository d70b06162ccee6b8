#include <cstring>
#include <vector>

#include "workbench/dialogs/dialogs.h"
#include "workbench/dialogs/execute_window.h"
#include "workbench/transport/transport.h"

namespace xcdb {

namespace {

constexpr int kMapRequests = 256;
constexpr uint32_t kMapTransferSize = 128;
constexpr size_t kKeptByte = 11; // the byte of each reply that the map keeps

bool sentAsItIs(int16_t cdbLen) {
    return cdbLen == 6 || cdbLen == 10 || cdbLen == 12;
}

// 256 requests of the vendor memory read from `address` on, one address further each time; byte 11
// of every reply goes to DataBuffer[i]. The transfer buffer is never smaller than 12 bytes, so the
// kept byte lies inside it even when the request moves fewer; the request keeps the size asked.
void mapFrom(Xcdb& x, const uint8_t* address, uint32_t size, uint16_t direction) {
    uint8_t* cdb = x.map.MapCdb;
    const uint8_t head[4] = {0xD7, 0x06, 0xFF, 0x00};
    std::memcpy(cdb, head, 4);
    std::memcpy(cdb + 4, address, 4);
    std::memset(cdb + 8, 0, 4);
    std::vector<uint8_t> transfer(size > kKeptByte ? size : kKeptByte + 1, 0);
    for (int i = 0; i < kMapRequests; ++i) {
        x.lastResult = ExecuteCdb(x, x.currentTarget, cdb, 12, transfer.data(), size, direction);
        uint32_t next = uint32_t(cdb[4]) << 24 | uint32_t(cdb[5]) << 16 | uint32_t(cdb[6]) << 8 | cdb[7];
        ++next;
        for (int b = 0; b < 4; ++b)
            cdb[4 + b] = uint8_t(next >> (24 - 8 * b));
        x.DataBuffer[size_t(i)] = transfer[kKeptByte];
    }
}

// Step 8 of the flows: the run and its result window.
void runAndShow(Xcdb& x) {
    ShowExecuteFields(x);
    if (sentAsItIs(x.currentEntry().cdbLen)) {
        RunCurrentCommand(x);
        ShowResultData(x);
    } else {
        MapMemory(x);
        ShowMemoryMap(x);
    }
}

} // namespace

void ExecuteWithDialogs(Xcdb& x) {
    CommandEntry& e = x.currentEntry();
    if (e.cdbLen == 0) {
        MapMemoryAtAddress(x);
        return;
    }
    OpenExecuteWindow(x);
    bool accepted = EditHexBytes(x, e.cdbBytes, CdbBytesOf(e.cdbLen)) == DialogResult::Accepted;
    DialogResult (*const dialogs[])(Xcdb&) = {EditDirection, EditDataSize, EditCount, EditErrorStop};
    for (auto dialog : dialogs) {
        if (!accepted) break;
        ShowExecuteFields(x);
        accepted = dialog(x) == DialogResult::Accepted;
    }
    if (accepted) runAndShow(x);
    CloseExecuteWindow(x);
}

void ExecuteNow(Xcdb& x) {
    OpenExecuteWindow(x);
    runAndShow(x);
    CloseExecuteWindow(x);
}

void MapMemoryAtAddress(Xcdb& x) {
    const uint8_t start[4] = {0x00, 0x80, 0x00, 0x00};
    std::memcpy(x.map.MapAddress, start, 4);
    OpenExecuteWindow(x);
    if (EditHexBytes(x, x.map.MapAddress, 4) == DialogResult::Accepted) {
        mapFrom(x, x.map.MapAddress, kMapTransferSize, kDataIn);
        ShowMemoryMap(x);
    }
    CloseExecuteWindow(x);
}

void MapMemory(Xcdb& x) {
    const CommandEntry& e = x.currentEntry();
    mapFrom(x, e.cdbBytes, e.dataSize, e.direction);
}

} // namespace xcdb
