#pragma once
// A disc in the bench: its table of contents and its contents, generated from the block address
// (no image is held), plus what a CD-R records. Pressed discs answer data reads in the reference
// sector format and audio reads with a steady tone whose blocks all sum alike, at every address.
//
// Layouts (blocks of 2048 bytes from the start of the program area):
//   KPTD-77   one data track 0-332849, lead-out 332850 (74:00:00 absolute)
//   VMKT-33   track 1 data 0-4499, tracks 2-23 audio of 14925 blocks each from 4500, lead-out 332850
//   recorded reference CD-R   one data track 0-269999, lead-out 270000 (closed)
//   blank CD-R   capacity 333000 blocks, next writable address 0; packets are written at the next
//                writable address and kept; blocks before the first writable address (a disc with
//                little blank area) read as the reference format
#include <array>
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
    // 2352 bytes of audio and 96 subcode bytes of a block.
    void audioBlock(uint32_t lba, uint8_t* out) const;
    void subcode(uint32_t lba, uint8_t* out) const;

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
    std::unordered_map<uint32_t, std::array<uint8_t, BlockSize>> written_;
};

} // namespace sim
