#pragma once
// What one request means to the Linux SCSI generic driver and back, kept apart from the system
// calls so that every rule is tested without a kernel.
//
// The rules, so that a request means on Linux what it meant to the DOS manager:
// - Data In starts from the program's buffer (SG_DXFER_TO_FROM_DEV: the driver copies it in before
//   the command and the whole buffer back after it; in the node's mapped reserve buffer it is
//   copied there and the driver moves the data one way), so bytes the target did not send keep
//   what they held (residual counts are not reliable: sym53c8xx and virtio_scsi both get them
//   wrong), as under ASPI. The driver copies its whole buffer back whatever the status, so the
//   program's own memory is never the driver's buffer: a refused read would leave it what the
//   driver's buffer held from an earlier command.
// - Over-run: a target that offers more than the transfer length makes the kernel end the command
//   with DID_ERROR and GOOD. Where the CDB has an allocation length in bytes larger than the
//   transfer length, the kernel gets a bounce buffer of the allocation length, the target can send
//   all it wants, and the program gets the first transfer-length bytes with host status 12h.
//   Block-count commands are sized the same way from the device's block size (see prepareTransfer).
//   Where nothing better exists (vendor commands, Data Out), DID_ERROR with GOOD is
//   taken as the over-run it is on the adapters we know of: 12h, the first bytes delivered.
//   DID_ERROR with CHECK CONDITION and sense is the target's answer (12h, its status and sense).
//   DID_ERROR with GOOD and a residual of the whole buffer moved nothing: no over-run, a failure.
// - Valid sense, or the driver's DRIVER_SENSE, makes the answer CHECK CONDITION whatever the
//   status byte says (vmw_pvscsi reports a refused command with a data phase as DID_ERROR, GOOD).
// - A REQUEST SENSE that the target ends with CHECK CONDITION (QEMU's devices behind virtio-scsi
//   do so for the unit attention of a reset) gets the sense the adapter fetched as its data, with
//   GOOD: what a target on a DOS adapter, which fetched no sense itself, answered.
// - A residual count turns GOOD into 12h; the data go back whole either way. Some adapters
//   (megasas) write the whole buffer on a short read themselves: no transport can keep the
//   prefill there.
#include <cstdint>
#include <optional>
#include <vector>

#include <scsi/sg.h>

#include "platform/bus/scsi_bus.h"

namespace platform {

// The allocation length in bytes a Data In CDB names (INQUIRY, REQUEST SENSE, MODE SENSE, READ
// TOC, ...; READ CAPACITY's fixed 8), by the target's device type where opcodes differ; nothing
// for commands that count blocks or are not known.
std::optional<uint32_t> allocationLength(const uint8_t* cdb, uint8_t length, int deviceType);

// Largest bounce buffer; a larger allocation length falls back to the DID_ERROR rule.
inline constexpr uint32_t kMaxBounceBytes = 256 * 1024;
// Largest kernel buffer sized from a block count.
inline constexpr uint32_t kMaxBlockBytes = 16u << 20;

// Whether a CDB counts logical blocks of the device's block size (READ and WRITE 6/10/12/16 and
// their kin), so that the transport needs that size.
bool countsLogicalBlocks(const uint8_t* cdb, uint8_t length);
// The bytes a block-count CDB moves: its count times the device's logical block size (0: not
// known), or for READ CD (and the drive's READ CD-DA) by the sector layout it asks for; nothing
// for other commands, or where the size cannot be told.
std::optional<uint64_t> blockCountBytes(const uint8_t* cdb, uint8_t length, int deviceType, uint32_t blockSize);

// Room the kernel moves a request's data in without a copy of its own: the node's reserve buffer,
// mapped into the process (SG_FLAG_MMAP_IO). Its bytes are the transport's between requests.
struct SgRoom {
    uint8_t* at = nullptr;
    uint32_t bytes = 0;
};

struct SgTransfer {
    int dxferDirection = 0;      // SG_DXFER_*, as the data are meant (see kernelDirection)
    std::vector<uint8_t> buffer; // what the kernel gets (program length, or the bounce buffer)...
    uint8_t* mapped = nullptr;   // ... or where it moves them in the node's mapped reserve buffer
    uint32_t mappedLength = 0;
    uint32_t programLength = 0;  // bytes the program gave
    bool bounced = false;        // buffer is longer than programLength
    bool requestSense = false;   // REQUEST SENSE: the sense of its CHECK CONDITION is its answer
    // The host's residual is exact (the kernel's own loopback to its SCSI target, which also
    // clears the first page of a command's buffer before the target sees it): only what moved goes
    // back, so the program's bytes behind it keep what they held.
    bool exactResidual = false;

    uint8_t* data() { return mapped ? mapped : buffer.data(); }
    uint32_t size() const { // the kernel buffer's bytes (0 without data)
        if (dxferDirection == SG_DXFER_NONE) return 0;
        return mapped ? mappedLength : uint32_t(buffer.size());
    }
    // The direction the driver is told: in the mapped reserve buffer the pre-fill is there already
    // (the driver takes no user buffer to copy it from), and the device overwrites what it sends.
    int kernelDirection() const {
        return mapped && dxferDirection == SG_DXFER_TO_FROM_DEV ? SG_DXFER_FROM_DEV : dxferDirection;
    }
};

// The buffer and direction of a request; Out copies the program's data, In its prefill. A
// block-count command gets a kernel buffer of what its count moves (blockSize: the device's logical
// block size, 0 unknown) where that is more than the program's: In as a bounce buffer, Out filled
// up with zeros, so that no over-run reaches the adapter (some recover for seconds from one,
// am53c974 resets the bus).
// A block-count Data In whose count fills the program's buffer exactly goes one way (FROM_DEV):
// the target's answer overwrites all of it, so no pre-fill is carried in; only GOOD data go back.
// A kernel buffer that fits into room goes there, with the same bytes (the pre-fill, the data out
// and its zeros); no copy is made into it for a read that goes one way.
SgTransfer prepareTransfer(const BusRequest& request, int deviceType, uint32_t blockSize = 0, SgRoom room = {});
// The same into a transfer used before, whose buffer's room is used again.
void prepareTransfer(SgTransfer& t, const BusRequest& request, int deviceType, uint32_t blockSize,
                     SgRoom room = {});

// The one table from what the driver reports to a host adapter status: an error of the call
// itself (errno, 0 for none), then the Linux host status (DID_*), then the driver status.
// No connection and bad targets give a selection time-out, bus errors and resets 13h/14h, time-outs
// the manager's time-out status, everything else a failure the programs report as FE00h.
// (DID_ERROR with GOOD, the over-run, is decided by interpretOutcome.)
uint8_t sgHostStatus(int ioctlErrno, uint16_t linuxHost, uint16_t linuxDriver);

// What the driver reported for one command (the fields of sg_io_hdr that matter).
struct SgOutcome {
    int error = 0; // errno of the submission or completion, 0 for none
    uint8_t status = 0;
    uint16_t hostStatus = 0;
    uint16_t driverStatus = 0;
    int32_t resid = 0;
    uint8_t senseLength = 0;
    const uint8_t* sense = nullptr;
    int64_t durationUs = 0;
};

// The completion the program's manager gets. dataIn points into transfer.buffer, which takes the
// sense of a REQUEST SENSE that ended with CHECK CONDITION.
BusCompletion interpretOutcome(SgTransfer& transfer, const SgOutcome& outcome);

} // namespace platform
