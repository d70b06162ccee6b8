#pragma once
// What the two firmware updaters share: the program-wide state of one run (the library, the target,
// the image file, the one 32,772-byte transfer buffer) and the steps of the download protocol:
// a 30-byte header block, 32 KB data blocks at their file offsets, the mode-5 commit. Each step
// prints its own failure message and reports false; the flows then end through ending().
#include <cstdint>
#include <memory>

#include "SCSI/SRC/scsi_lib.h"

namespace updaters {

inline constexpr uint32_t kTransferSize = 32772; // 4 leading bytes + one 32 KB block
inline constexpr uint32_t kLeadBytes = 4;
inline constexpr uint32_t kHeaderSize = 30;
inline constexpr uint32_t kBlockSize = 32768;
inline constexpr uint32_t kImage256Size = 262174; // 256 KiB + header
inline constexpr uint32_t kImage512Size = 524318; // 512 KiB + header
inline constexpr uint32_t kBootBlockEnd = 0x401E; // one data block
inline constexpr uint8_t kFirmwareMode = 1;
inline constexpr int kReadyPollSeconds = 20;

class Updater {
  public:
    Updater(platform::Dos& dos, platform::Clock& clock, platform::Keyboard& keyboard, scsi_lib::LibraryIo io);
    ~Updater();
    Updater(const Updater&) = delete;
    Updater& operator=(const Updater&) = delete;

    FILE* out() { return lib.io.out; }
    void printBanner(const char* const* lines, int count);
    bool allocateBuffer();
    // Target ID and flash mode from arguments 2 and 3. The ID must be a whole number 0-7: a typo
    // must not send an image to whatever answers at ID 0 (false, and the caller shows the usage).
    // The flash mode is decimal, truncated to 8 bits.
    bool convertArguments(int argc, char** argv);
    bool openImage(const char* path);
    bool checkSize(bool accept512);
    // Two REQUEST SENSE; the second must succeed.
    bool detectTarget();
    // INQUIRY into buf (or `into`, inside buf); "Inquiry Fail" and the error report when it fails.
    bool inquire(uint8_t* into = nullptr);
    // True when INQUIRY data (at `inquiry`) are a KRZ47R's: its product identification names the
    // model. A drive running its boot block keeps that identification and is one too.
    static bool isKrz47r(const uint8_t* inquiry);
    // "Target is not a KRZ47R" with what it is, and false, for any other device.
    bool refuseOtherDevice(const uint8_t* inquiry);
    // The identification lines; device text outside printable ASCII shows as '?'.
    void printIdentification();
    // One key for the y/n question into buf position 0, echoed as the console would; true for y/Y.
    bool readAnswer();
    // The 30-byte header block, sent with the 4 bytes in front of it.
    bool sendHeaderBlock();
    // Data blocks from offset 30 while the offset is below `limit`.
    bool sendDataBlocks(uint32_t limit);
    bool commit();
    void printUpdating();
    // After the reprogramming wait: polls TEST UNIT READY until the drive is ready (or only lacks a
    // disc); any other answer is asked again for up to kReadyPollSeconds, since the drive may only
    // be becoming ready, and the screen says that the program waits. false after "Drive is not
    // ready after the update" and the report; readySense then holds the last answer's sense.
    bool awaitReady();
    // After a failed readiness poll, with the new identification in buf: what the operator has to
    // know. Nothing documents how a KRZ47R running its boot block identifies itself, so the poll is
    // the judge; the firmware counts as written only when the drive gives another revision than
    // `revisionBefore` and a standard not-ready condition (a vendor-specific one, ASC 80h and
    // above, is what a drive without its firmware gives on the bench).
    void explainNotReady(const uint8_t* revisionBefore);
    void closeImage();
    // The common exit of every failure: beep, close the image, status 1.
    int ending();

    scsi_lib::Library lib;
    uint8_t scsi_id = 0;
    uint8_t flash_mode = kFirmwareMode;
    int hdlbin = -1;
    std::unique_ptr<uint8_t[]> buf;
    uint32_t file_size = 0;
    uint32_t offset = 0;
    uint8_t readySense[scsi_lib::kSenseLength] = {};

  private:
    bool readImage(uint8_t* to, uint32_t count);
    bool writeBuffer(uint32_t at, uint32_t length, uint8_t mode, uint8_t bufferId, const char* failure);
    platform::Dos& dos_;
    platform::Clock& clock_;
    platform::Keyboard& keyboard_;
};

// The programs' main flows; each gives the exit status.
int Z47UPD(Updater& updater, int argc, char** argv);
int ROMWRITE(Updater& updater, int argc, char** argv);
// The title lines of their banners, which carry the programs' versions (shown by --version too).
extern const char* const Z47UPDTitleLine;
extern const char* const ROMWRITETitleLine;

} // namespace updaters
