// ROMWRITE 3.01: the unattended updater. Only the 256 KiB image; no identification shown, no
// question, no wait: it ends as soon as the commit is accepted, while the drive is still
// reprogramming.
#include <iterator>

#include "updaters/updater.h"

namespace updaters {

namespace {

constexpr const char* kBanner[] = {
    "+------------------------------------------------------------------------------+",
    "|        Flash ROM updater for KRZ47R                  Ver 3.01                |",
    "|                                                                              |",
    "|                         Ver 1.20 at 1994. 7.12 Check binary file size        |",
    "|                         Ver 1.21 at 1994. 9.27 Correct spell miss.           |",
    "|                         Ver 3.01 at 1996. 7.16 for KRZ47R.                   |",
    "+------------------------------------------------------------------------------+",
};
constexpr uint32_t kFirmwareEnd = 0x40000;

} // namespace

const char* const ROMWRITETitleLine = kBanner[1];

int ROMWRITE(Updater& u, int argc, char** argv) {
    u.printBanner(kBanner, int(std::size(kBanner)));
    if (!u.allocateBuffer()) return u.ending();
    if ((argc != 3 && argc != 4) || !u.convertArguments(argc, argv)) {
        std::fputs("Usage :  ROMWRITE <binary file> <Target SCSI ID>\n", u.out());
        return u.ending();
    }
    if (!u.openImage(argv[1]) || !u.checkSize(false) || !u.detectTarget()) return u.ending();
    // A silent INQUIRY, so that no other device gets the image. It lands behind the 4 leading
    // bytes, which keep the sense bytes that the header block carries in front.
    uint8_t* const inquiry = u.buf.get() + kLeadBytes;
    if (!u.inquire(inquiry) || !u.refuseOtherDevice(inquiry)) return u.ending();

    const uint32_t limit = u.flash_mode == kFirmwareMode ? kFirmwareEnd : kBootBlockEnd;
    if (!u.sendHeaderBlock() || !u.sendDataBlocks(limit) || !u.commit()) return u.ending();
    u.printUpdating();
    u.closeImage();
    return 0;
}

} // namespace updaters
