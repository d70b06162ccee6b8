#pragma once
// A disc in the bench: its table of contents and its contents, generated from the block address
// (no image is held), plus what a CD-R records. Data tracks read in the reference sector format;
// a data read inside an audio track is refused as a real drive refuses it (05/64/00).
//
// Layouts (blocks of 2048 bytes from the start of the program area):
//   KPTD-77   one data track 0-332849, lead-out 332850 (74:00:00 absolute)
//   VMKT-33   23 tracks, lead-out 332850: data tracks where the seek items read (1: 0-4499,
//             6: 65000-69999, 13: 155000-159999, 23: 265000-332849), audio tracks between them
//             (2-5 from 4500, 7-12 from 70000, 14-22 from 160000), which hold the three play
//             passages and the subcode test's blocks
//   recorded reference CD-R   one data track 0-269999, lead-out 270000 (closed)
//   blank CD-R   capacity 333000 blocks, next writable address 0; packets are written at the next
//                writable address and kept (each distinct block once, so a whole write test costs a
//                few packets of memory); blocks before the first writable address (a disc with
//                little blank area) read as the reference format
//
// Raw blocks (READ CD-DA): an audio block is a stereo tone of its track (a whole number of periods
// per block, so the blocks of a track sum alike); a data block is its raw sector (sync, header,
// the 2048 bytes, zero EDC/ECC). Subcode, 96 bytes: bit 7 the P channel (set in the first two
// seconds of an audio track), bit 6 the Q channel (mode 1: control, track, index, relative and
// absolute time in BCD, CRC), bits 0-5 the R-W symbols: on audio tracks four packs whose check
// value is the sum of symbols 4-17 and whose pack 0 carries the block address; none on data tracks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "sim/core/sense.h"
#include "sim/drive_link.h"

namespace sim {

// Properties and faults that every disc of one kind gets (bench file [discs.<name>]).
struct DiscProfile {
    std::vector<uint32_t> mediumErrors; // blocks that cannot be read
    std::vector<uint32_t> badSums;      // blocks whose word sum is wrong
    std::vector<uint32_t> badAddresses; // blocks whose address bytes are wrong
    bool damaged = false;               // a CD-R that needs RECOVER TRACK before writing
    int64_t freeBlocks = -1;            // a CD-R with only this much blank area (-1: all of it)
    // A written byte that reads back wrong: block (-1: the first block written) and offset 0-2047.
    bool verifyMismatch = false;
    int64_t mismatchBlock = -1;
    uint32_t mismatchByte = 0;
    std::vector<uint32_t> silentBlocks; // audio blocks that read as silence
    std::vector<uint32_t> badSubcode;   // blocks whose R-W packs are damaged (a wrong check value)
};

struct TrackInfo {
    uint8_t number = 0;
    bool audio = false;
    uint32_t start = 0;
};

class Disc {
  public:
    static constexpr uint32_t CdrCapacity = 333000;
    static constexpr uint32_t PressedLeadOut = 332850;
    static constexpr uint32_t RecordedLeadOut = 270000;
    static constexpr uint32_t BlockSize = 2048;
    static constexpr uint32_t AudioBlockSize = 2352;
    static constexpr uint32_t SubcodeSize = 96;

    Disc(DiscKind kind, const DiscProfile& profile);

    DiscKind kind() const { return kind_; }
    bool isCdr() const { return kind_ == DiscKind::BlankCdr || kind_ == DiscKind::RecordedCdr; }
    const char* name() const;

    const std::vector<TrackInfo>& tracks() const { return tracks_; }
    uint32_t leadOut() const;
    // One past the last block that can be read.
    uint32_t readableEnd() const;
    const TrackInfo* trackAt(uint32_t lba) const;

    // A 2048-byte data block; NoSense or the medium's error.
    Sense readBlock(uint32_t lba, uint8_t* out) const;
    // 2352 bytes of a raw block and its 96 subcode bytes.
    void audioBlock(uint32_t lba, uint8_t* out) const;
    void subcode(uint32_t lba, uint8_t* out) const;
    // Whether a written block lies there (for drive faults that hit written data only).
    bool written(uint32_t lba) const;
    // Distinct written blocks held (the memory the recording costs).
    size_t storedBlocks() const { return pool_.size(); }

    // CD-R recording.
    uint32_t nextWritable() const { return nextWritable_; }
    uint32_t freeBlocks() const { return nextWritable_ < capacity_ ? capacity_ - nextWritable_ : 0; }
    bool damaged() const { return damaged_; }
    bool writable() const { return kind_ == DiscKind::BlankCdr; }
    Sense write(uint32_t lba, uint32_t count, const uint8_t* data);
    void recover() { damaged_ = false; }

    // The reference sector format: address + 1 in bytes 0-2, the 16-bit word sum in 2046-2047.
    static void referenceBlock(uint32_t lba, uint8_t* out);
    static uint16_t wordSum(const uint8_t* block);

  private:
    static bool listed(const std::vector<uint32_t>& list, uint32_t lba);
    DiscKind kind_;
    DiscProfile profile_;
    std::vector<TrackInfo> tracks_;
    uint32_t capacity_ = 0;
    uint32_t nextWritable_ = 0;
    uint32_t firstWritable_ = 0;
    int64_t firstWritten_ = -1;
    bool damaged_ = false;
    // Written blocks: each distinct content once in the pool, an index per block from firstWritable_.
    std::vector<std::array<uint8_t, BlockSize>> pool_;
    std::unordered_multimap<uint64_t, uint32_t> poolByHash_;
    std::vector<uint32_t> writtenIndex_;
};

} // namespace sim
