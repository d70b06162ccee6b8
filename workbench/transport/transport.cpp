#include "workbench/transport/transport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>

#include "wiring/platform.h"
#include "workbench/transport/far_buffer.h"

namespace xcdb {

namespace {

constexpr uint8_t kExecuteIo = 0x02, kResetDevice = 0x04, kAdapterInquiry = 0x00;
constexpr uint8_t kFlagsNoData = 0x18, kFlagsIn = 0x08, kFlagsOut = 0x10, kFlagsByCommand = 0x00;
constexpr uint8_t kCamExecute = 0xFF, kCamReset = 0xFD;

// Low byte first: 00020000h is stored as 00 00 02 00. Writing single bytes also suits fields at
// odd offsets, such as 0Fh.
void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

uint8_t statusOf(uint8_t* block) {
    // Acquire order keeps the reads of host status, target status and data from moving ahead of
    // the read that saw the completion.
    return std::atomic_ref<uint8_t>(block[srb::Status]).load(std::memory_order_acquire);
}

// Posts a request block and waits for the manager to finish it. The status byte is written by the
// manager from its completion, so it is read afresh on every pass. False when the entry took nothing.
bool postAndWait(Xcdb& x, uint8_t* block, size_t size) {
    platform::Dos& dos = x.platform.dos();
    // The execute block is mapped once: it is the one posted for every command of a run.
    platform::FarPtr& known = x.transport.ExecSrbFar;
    const bool exec = block == x.transport.ExecSrb;
    const platform::FarPtr address = exec && known ? known : dos.farMemory().map(block, size);
    if (exec) known = address;
    if (!dos.callFar(x.transport.AspiEntry, address)) return false;
    while (statusOf(block) == platform::srb_status::Pending)
        x.platform.clock().IdleUntilEvent();
    return true;
}

} // namespace

int TableDirection(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength) {
    platform::ScsiBus* bus = x.platform.bus();
    const int type = bus ? bus->deviceType(x.currentAdapter, target, 0) : platform::kUnknownDeviceType;
    const std::optional<platform::DataDirection> known =
        platform::knownDirectionOfCdb(cdb, uint8_t(CdbBytesOf(cdbLength)), type);
    if (!known) return kDirectionUnknown;
    switch (*known) {
    case platform::DataDirection::In:
        return kDataIn;
    case platform::DataDirection::Out:
        return kDataOut;
    default:
        return kNoData;
    }
}

int OpenAspiManager(Xcdb& x) {
    if (x.interfaceKind == InterfaceKind::Cam) return 1;
    x.transport.ExecSrb[srb::Status] = 0xFF; // nothing posted yet
    platform::Dos& dos = x.platform.dos();
    int handle = -1;
    if (dos.open("SCSIMGR$", platform::OpenMode::Read, handle) != 0) {
        std::fputs(" \nSCSIMGR$ Open Error \n", stderr);
        return 0;
    }
    // Receives the four bytes of a far pointer: 34 12 00 C8 gives C8001234h, segment C800h and
    // offset 1234h.
    uint8_t entry[4] = {};
    uint32_t done = 0;
    uint16_t error = dos.ioctlRead(handle, entry, sizeof entry, done);
    if (error == 0 && done != sizeof entry) error = platform::dos_error::ReadFault; // no whole entry
    if (error != 0) {
        std::fprintf(stderr, " \nSCSIMGR$ Read IOCTL Error %04x \n", unsigned(error));
        dos.close(handle);
        return 0;
    }
    // Offset first, then segment: as a little-endian double word it is the far address itself.
    x.transport.AspiEntry =
        uint32_t(entry[0]) | uint32_t(entry[1]) << 8 | uint32_t(entry[2]) << 16 | uint32_t(entry[3]) << 24;
    if (dos.close(handle) != 0) {
        std::fputs(" \nSCSIMGR$ Close Error \n", stderr);
        return 0;
    }
    return 1;
}

uint16_t MapAspiResult(uint8_t status, uint8_t hostStatus, uint8_t targetStatus) {
    using namespace platform;
    if (status == srb_status::Done || status == srb_status::DoneWithError) {
        switch (hostStatus) {
        // The target's byte counts even after DoneWithError: host status Ok with target status 02h
        // gives 0002h, CHECK CONDITION. An over- or underrun is no failure by itself, as a device
        // may return less than was asked for.
        case host_status::Ok:
        case host_status::DataOverUnderrun:
            return targetStatus;
        case host_status::SelectionTimeout:
            return result::SelectionTimeOut;
        case host_status::UnexpectedBusFree:
        case host_status::PhaseSequenceFailure:
            return result::BusPhaseFailure;
        default:
            return result::RequestFailure;
        }
    }
    if (status == srb_status::NoDevice) return result::SelectionTimeOut;
    return result::RequestFailure;
}

bool NothingMovedOverAspi(const Xcdb& x) {
    const uint8_t* block = x.transport.ExecSrb;
    if (x.interfaceKind != InterfaceKind::Aspi || block[srb::Flags] == kFlagsNoData) return false;
    if (block[srb::HostStatus] != platform::host_status::DataOverUnderrun) return false;
    const uint32_t moved = uint32_t(block[srb::Moved]) | uint32_t(block[srb::Moved + 1]) << 8 |
                           uint32_t(block[srb::Moved + 2]) << 16 | uint32_t(block[srb::Moved + 3]) << 24;
    return moved == 0;
}

uint16_t MapCamResult(const platform::Registers& regs) {
    if (!regs.carry) return result::Good;
    // With carry set, AX from FA00h up is reduced to its high byte, so FB12h becomes FB00h. Below
    // that only AL is kept, so 0002h stays 0002h.
    if (regs.ax >= 0xFA00) return uint16_t(regs.ax & 0xFF00);
    return regs.al();
}

uint16_t ExecuteCdbAspi(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength, uint8_t* data,
                        uint32_t length, uint16_t direction) {
    uint8_t* block = x.transport.ExecSrb;
    const int cdbBytes = CdbBytesOf(cdbLength);
    platform::FarMemory& memory = x.platform.dos().farMemory();
    // The data buffer is mapped at start-up for the whole run: its address is looked up once.
    const bool dataBuffer = data != nullptr && data == x.DataBuffer.get() && length <= kDataBufferSize;
    if (dataBuffer && x.transport.DataBufferFar == 0) x.transport.DataBufferFar = memory.farAddress(data);
    const bool known = dataBuffer && x.transport.DataBufferFar != 0;
    FarBuffer buffer(memory, known ? nullptr : data, length);
    const platform::FarPtr dataFar = known ? x.transport.DataBufferFar : buffer.address();

    block[srb::Command] = kExecuteIo;
    block[srb::Adapter] = x.currentAdapter;
    // The direction chosen only where the opcode table knows none (a vendor command): a command it
    // knows goes the way the command says, as on DOS.
    block[srb::Flags] = length == 0                                             ? kFlagsNoData
                        : TableDirection(x, target, cdb, cdbLength) != kDirectionUnknown ? kFlagsByCommand
                        : direction == kDataIn                                  ? kFlagsIn
                                                                                : kFlagsOut;
    block[srb::Target] = target;
    block[srb::Lun] = 0;
    put32(block + srb::DataLength, length);
    block[srb::SenseLength] = kSenseLength;
    put32(block + srb::DataPointer, dataFar);
    block[srb::CdbLength] = uint8_t(cdbLength);
    std::memcpy(block + srb::Cdb, cdb, size_t(cdbBytes));

    if (!postAndWait(x, block, sizeof x.transport.ExecSrb)) return result::RequestFailure;
    return MapAspiResult(statusOf(block), block[srb::HostStatus], block[srb::TargetStatus]);
}

uint16_t ExecuteCdbCam(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength, uint8_t* data,
                       uint32_t length, uint16_t direction) {
    platform::FarMemory& memory = x.platform.dos().farMemory();
    FarBuffer buffer(memory, data, length);
    // A length of zero or less maps one byte; a negative value converted to size_t would be huge.
    FarBuffer command(memory, cdb, cdbLength > 0 ? size_t(cdbLength) : 1);
    platform::Registers& regs = x.transport.CamRegisters;

    // Target 3 gives 18h for Data In and 98h for any other direction.
    const uint8_t al = uint8_t((target & 0x07) << 3) | (direction != kDataIn ? 0x80 : 0x00);
    regs.ax = uint16_t(kCamExecute << 8 | al);
    regs.cx = uint16_t(length & 0xFFFF);
    // DH holds bits 16-23 of the length and DL the CDB length: 20000h bytes with a 10-byte CDB
    // make CX 0000h and DX 020Ah.
    regs.dx = uint16_t(((length >> 16) & 0xFF) << 8 | (uint8_t(cdbLength)));
    regs.es = platform::farSegment(buffer.address());
    regs.bx = platform::farOffset(buffer.address());
    regs.ds = platform::farSegment(command.address());
    regs.di = platform::farOffset(command.address());
    regs.si = kCamMarker;
    x.platform.dos().int86(kCamInterrupt, regs);
    return MapCamResult(regs);
}

uint16_t ExecuteCdb(Xcdb& x, uint8_t target, const uint8_t* cdb, int16_t cdbLength, uint8_t* data,
                    uint32_t length, uint16_t direction) {
    if (x.interfaceKind == InterfaceKind::Cam)
        return ExecuteCdbCam(x, target, cdb, cdbLength, data, length, direction);
    return ExecuteCdbAspi(x, target, cdb, cdbLength, data, length, direction);
}

uint16_t ResetTarget(Xcdb& x, uint8_t target) {
    if (x.interfaceKind == InterfaceKind::Cam) {
        platform::Registers& regs = x.transport.CamRegisters;
        // AL keeps what the last CAM call left in the shared registers.
        regs.ax = uint16_t(kCamReset << 8 | regs.al());
        regs.si = kCamMarker;
        x.platform.dos().int86(kCamInterrupt, regs);
        return 0;
    }
    // A block apart from ExecSrb leaves the last command's sense bytes intact.
    uint8_t* block = x.transport.ControlSrbs + srb::ResetBlock;
    block[srb::Command] = kResetDevice;
    block[srb::Adapter] = x.currentAdapter;
    block[srb::Target] = target;
    block[srb::Lun] = 0;
    postAndWait(x, block, srb::InquiryBlock);
    return 0;
}

uint8_t InquireAdapter(Xcdb& x, uint8_t adapter, char* name) {
    uint8_t* block = x.transport.ControlSrbs + srb::InquiryBlock;
    if (x.interfaceKind == InterfaceKind::Aspi) {
        block[srb::Command] = kAdapterInquiry;
        block[srb::Adapter] = adapter;
        block[srb::Flags] = 0;
        std::memset(block + 4, 0, 4);
        postAndWait(x, block, sizeof x.transport.ControlSrbs - srb::InquiryBlock);
    }
    std::memcpy(name, block + srb::AdapterId, 16);
    return block[srb::AdapterCount];
}

} // namespace xcdb
