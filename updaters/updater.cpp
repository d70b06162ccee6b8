#include "updaters/updater.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <new>

namespace updaters {

namespace {

constexpr uint8_t kDownloadMode = 1;
constexpr uint8_t kCommitMode = 5;
constexpr uint8_t kFirmwareBuffer = 1;
constexpr uint8_t kBootBlockBuffer = 2;

constexpr uint16_t kCheckCondition = 0x02;
constexpr uint8_t kNotReady = 0x02;
constexpr uint8_t kMediumNotPresent = 0x3A;
constexpr uint8_t kVendorSenseCodes = 0x80; // ASC 80h-FFh: the maker's own conditions
constexpr int64_t kReadyPollIntervalUs = 500000;

// A field of device text as "%.*s" would print it, with anything a terminal could take for a
// control (C0, DEL, bytes above 7Fh) shown as '?'.
std::string printable(const uint8_t* field, size_t width) {
    std::string text;
    for (size_t i = 0; i < width && field[i] != 0; ++i)
        text += field[i] >= 0x20 && field[i] < 0x7F ? char(field[i]) : '?';
    return text;
}

// atol as the arguments were converted: decimal, no range check, text that is no number gives 0.
uint8_t argumentByte(const char* text) {
    return uint8_t(std::strtol(text, nullptr, 10));
}

// A SCSI ID of a narrow bus: decimal digits only, 0 to 7.
bool scsiIdArgument(const char* text, uint8_t& id) {
    if (!*text) return false;
    unsigned value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + unsigned(*c - '0');
        if (value > 7) return false;
    }
    id = uint8_t(value);
    return true;
}

constexpr char kModel[] = "KRZ47R";

} // namespace

Updater::Updater(platform::Dos& dos, platform::Clock& clock, platform::Keyboard& keyboard,
                 scsi_lib::LibraryIo io)
    : lib(dos, clock, keyboard, std::move(io)), dos_(dos), clock_(clock), keyboard_(keyboard) {}

Updater::~Updater() {
    closeImage();
    if (buf) dos_.farMemory().unmap(buf.get());
}

// Each line is 80 characters; it gets its own line end rather than relying on the wrap of an
// 80-column console.
void Updater::printBanner(const char* const* lines, int count) {
    for (int i = 0; i < count; ++i)
        std::fprintf(out(), "%s\n", lines[i]);
}

bool Updater::allocateBuffer() {
    buf.reset(new (std::nothrow) uint8_t[kTransferSize]());
    if (!buf) {
        std::fputs("\n\tNot enough memory.\n", out());
        return false;
    }
    dos_.farMemory().map(buf.get(), kTransferSize);
    return true;
}

bool Updater::convertArguments(int argc, char** argv) {
    if (!scsiIdArgument(argv[2], scsi_id)) return false;
    flash_mode = argc > 3 ? argumentByte(argv[3]) : kFirmwareMode;
    return true;
}

bool Updater::openImage(const char* path) {
    if (dos_.open(path, platform::OpenMode::Read, hdlbin) != 0) {
        hdlbin = -1;
        std::fputs("Cannot Open Binary File\n", out());
        return false;
    }
    return true;
}

bool Updater::checkSize(bool accept512) {
    uint32_t length = 0;
    if (dos_.fileLength(hdlbin, length) == 0 &&
        (length == kImage256Size || (accept512 && length == kImage512Size))) {
        file_size = length;
        return true;
    }
    std::fputs("Binary File size mismatch\n", out());
    return false;
}

bool Updater::detectTarget() {
    lib.adaptec.req_sense(scsi_id, buf.get()); // the first one clears a pending unit attention
    if (lib.adaptec.req_sense(scsi_id, buf.get()) != 0) {
        std::fputs("Target was not detected\n", out());
        return false;
    }
    return true;
}

bool Updater::inquire(uint8_t* into) {
    const uint16_t code = lib.scsilib.inquiry(scsi_id, into ? into : buf.get());
    if (code != 0) {
        std::fputs("Inquiry Fail\n", out());
        lib.error.err_scsi(scsi_id, code);
        return false;
    }
    return true;
}

bool Updater::isKrz47r(const uint8_t* inquiry) {
    const char* product = reinterpret_cast<const char*>(inquiry + 16);
    return std::search(product, product + 16, kModel, kModel + sizeof kModel - 1) != product + 16;
}

bool Updater::refuseOtherDevice(const uint8_t* inquiry) {
    if (isKrz47r(inquiry)) return true;
    std::fprintf(out(), "Target is not a KRZ47R: %s\n", printable(inquiry + 8, 24).c_str());
    return false;
}

void Updater::printIdentification() {
    const uint8_t* data = buf.get();
    std::fputs("Now.....\n", out());
    std::fprintf(out(), "Target is: %s\n", printable(data + 8, 24).c_str());
    std::fprintf(out(), "Version  : %s\n", printable(data + 32, 4).c_str());
    std::fprintf(out(), "Date     : %s\n", printable(data + 36, 11).c_str());
    std::fprintf(out(), "Mechacon : %s\n", printable(data + 48, 7).c_str());
}

bool Updater::awaitReady() {
    const int64_t deadline = clock_.nowUs() + int64_t(kReadyPollSeconds) * 1000000;
    uint16_t code = 0;
    bool told = false;
    std::memset(readySense, 0, sizeof readySense);
    for (;;) {
        code = lib.scsilib.test_unit_ready(scsi_id);
        if (code == 0) return true;
        if (code == kCheckCondition) {
            // The sense of this CHECK CONDITION, still in the request block: no command is sent.
            if (lib.adaptec.req_sense(scsi_id, readySense) == 0) {
                const uint8_t key = readySense[2] & 0x0F;
                // Ready but for the disc: what the update needs is there.
                if (key == kNotReady && readySense[12] == kMediumNotPresent) return true;
            }
        }
        if (clock_.nowUs() >= deadline) break;
        if (!told) {
            std::fprintf(out(), "Waiting for the drive to become ready (up to %d seconds)...\n", kReadyPollSeconds);
            std::fflush(out());
            told = true;
        }
        const int64_t until = clock_.nowUs() + kReadyPollIntervalUs;
        platform::PollWait wait(clock_);
        while (clock_.nowUs() < until)
            wait.idleUntil(until);
    }
    std::fputs("Drive is not ready after the update\n", out());
    lib.error.err_scsi(scsi_id, code);
    return false;
}

void Updater::explainNotReady(const uint8_t* revisionBefore) {
    if (flash_mode != kFirmwareMode) {
        // The firmware was not touched; a drive that had none is still without it.
        std::fputs("The boot block was written: only the drive's readiness failed "
                   "(a drive without its firmware is never ready: update the firmware next)\n",
                   out());
        return;
    }
    const bool newRevision = std::memcmp(buf.get() + 32, revisionBefore, 4) != 0;
    const bool vendorCondition = readySense[12] >= kVendorSenseCodes;
    if (newRevision && !vendorCondition)
        std::fputs("The firmware was written: only the drive's readiness failed\n", out());
    else
        std::fputs("The drive may run its boot block only: the firmware may not have been written; "
                   "update it again\n",
                   out());
}

bool Updater::readAnswer() {
    std::fflush(out());
    buf[0] = uint8_t(keyboard_.readKey());
    if (buf[0] >= 0x20 && buf[0] < 0x7F) std::fputc(buf[0], out());
    std::fputc('\n', out());
    return buf[0] == 'y' || buf[0] == 'Y';
}

// A read that stops short means the file changed since its size was checked: nothing of it may
// reach the drive's flash.
bool Updater::readImage(uint8_t* to, uint32_t count) {
    uint32_t done = 0;
    if (dos_.read(hdlbin, to, count, done) != 0 || done != count) {
        std::fputs("Read Binary File was failed\n", out());
        return false;
    }
    return true;
}

// One WRITE BUFFER from the start of buf; a failure is named and explained.
bool Updater::writeBuffer(uint32_t at, uint32_t length, uint8_t mode, uint8_t bufferId, const char* failure) {
    const uint16_t code = lib.scsilib.write_buffer(scsi_id, buf.get(), at, length, mode, bufferId);
    if (code == 0) return true;
    std::fputs(failure, out());
    lib.error.err_scsi(scsi_id, code);
    return false;
}

bool Updater::sendHeaderBlock() {
    if (!readImage(buf.get() + kLeadBytes, kHeaderSize)) return false;
    // 30 bytes from the start of buf: the 4 bytes in front as they are, then header bytes 0-25.
    return writeBuffer(0, kHeaderSize, kDownloadMode, 0, "Write Buffer Fail\n");
}

bool Updater::sendDataBlocks(uint32_t limit) {
    for (offset = kHeaderSize; offset < limit; offset += kBlockSize) {
        std::memset(buf.get(), 0, kLeadBytes);
        if (!readImage(buf.get() + kLeadBytes, kBlockSize)) return false;
        if (!writeBuffer(offset, kTransferSize, kDownloadMode, 0, "Write Buffer Fail\n")) return false;
    }
    return true;
}

bool Updater::commit() {
    const uint8_t bufferId = flash_mode == kFirmwareMode ? kFirmwareBuffer : kBootBlockBuffer;
    return writeBuffer(0, 0, kCommitMode, bufferId, "Mode5 Write Buffer Fail\n");
}

void Updater::printUpdating() {
    std::fputs(flash_mode == kFirmwareMode ? "\nNow, Firmware is updating.\n"
                                           : "\nNow, BootBlock is updating.\n",
               out());
    std::fputs("Please wait untill your drive's LED goes to GREEN.\n\n", out());
    std::fputs(
        "!!Caution!!\nIf you turn off the power during drive's LED is amber,program will be destroyed.\n",
        out());
    std::fflush(out());
}

void Updater::closeImage() {
    if (hdlbin >= 0) dos_.close(hdlbin);
    hdlbin = -1;
}

int Updater::ending() {
    lib.console.pii();
    closeImage();
    std::fflush(out());
    return 1;
}

} // namespace updaters
