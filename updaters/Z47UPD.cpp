// Z47UPD 1.00: the attended firmware updater. Checks the image, identifies the drive, asks, sends
// the image with WRITE BUFFER, commits it, waits while the drive reprograms its flash and
// identifies the drive again.
#include <cstring>
#include <iterator>

#include "updaters/updater.h"

namespace updaters {

namespace {

constexpr const char* kBanner[] = {
    "+------------------------------------------------------------------------------+",
    "|        Flash ROM updater for TAVO KRZ47R series      Ver 1.00                |",
    "|                                                                              |",
    "+------------------------------------------------------------------------------+",
};
constexpr int kReprogramSeconds = 17;

} // namespace

const char* const Z47UPDTitleLine = kBanner[1];

int Z47UPD(Updater& u, int argc, char** argv) {
    u.printBanner(kBanner, int(std::size(kBanner)));
    if (!u.allocateBuffer()) return u.ending();
    if ((argc != 3 && argc != 4) || !u.convertArguments(argc, argv)) {
        std::fputs("Usage :  Z47UPD <binary file> <Target SCSI ID>\n", u.out());
        return u.ending();
    }
    if (!u.openImage(argv[1]) || !u.checkSize(true) || !u.detectTarget() || !u.inquire()) return u.ending();
    u.printIdentification();
    uint8_t revisionBefore[4];
    std::memcpy(revisionBefore, u.buf.get() + 32, sizeof revisionBefore);
    // Nothing but the drive gets a firmware image, whatever the operator would answer.
    if (!u.refuseOtherDevice(u.buf.get())) return u.ending();

    std::fputs("Do you want to UPDATE ?[y/n]", u.out());
    if (!u.readAnswer()) return u.ending();

    const uint32_t limit = u.flash_mode == kFirmwareMode ? u.file_size - kHeaderSize : kBootBlockEnd;
    if (!u.sendHeaderBlock() || !u.sendDataBlocks(limit) || !u.commit()) return u.ending();
    u.printUpdating();

    // The drive is left alone while it reprograms itself.
    u.lib.console.csr_off();
    u.lib.console.indicate_time(kReprogramSeconds);
    u.lib.console.csr_on();

    u.lib.adaptec.req_sense(u.scsi_id, u.buf.get());
    u.lib.adaptec.req_sense(u.scsi_id, u.buf.get());
    // Only a ready drive is a completed update: a drive that lost its firmware (power lost while
    // it reprogrammed) still answers, from its boot block, but never becomes ready.
    const bool ready = u.awaitReady();
    if (!u.inquire()) return u.ending();
    if (!ready) {
        u.printIdentification();
        u.explainNotReady(revisionBefore);
        return u.ending();
    }
    std::fputs("\n Update was successfully completed !!!\n\n", u.out());
    u.printIdentification();
    u.closeImage();
    std::fflush(u.out());
    return 0;
}

} // namespace updaters
