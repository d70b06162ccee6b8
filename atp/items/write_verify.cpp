/*
 * Tests writing on a disc: packet size and count are checked, the pattern is filled in once, the
 * drive is set up, a disc with enough blank area is found, then all packets are written and
 * afterwards read back and compared. The steps share one Run and hand on a Step; the two passes
 * start only after Ok. prepareDisc sets the start address that both passes use, so it has to come
 * before them. WriteBuffer is the reference for the comparison and must stay unchanged from the
 * fill to the last read.
 */
#include "atp/items/write_verify.h"

#include <cstring>

#include "atp/core/atp_program.h"
#include "atp/core/dialogs.h"
#include "atp/core/run_driver.h"
#include "atp/items/item_steps.h"

namespace atp {

namespace {

// With the 500 ms pause after each unready answer this gives the operator at least 1000 seconds,
// about 17 minutes, to change the disc.
constexpr int kNewDiscAttempts = 2000;
constexpr int kWaitColour = 143;

// Outcomes of the steps below: go on, failed with a message, broken off by the operator.
enum class Step { Ok, Failed, Break };

struct Run {
    Run(AtpProgram& program, int item, uint16_t blocks, uint16_t count)
        : p(program), n(item), packetBlocks(blocks), packets(count) {}

    AtpProgram& p;
    int n;
    uint16_t packetBlocks;
    uint16_t packets;
    const char* message = nullptr;
    uint32_t start = 0;

    // Only the pointer is kept, so the text must be a literal or live in the text member; a local
    // string would be gone when WriteVerifyTest shows it.
    Step fail(const char* text) {
        message = text;
        return Step::Failed;
    }
    bool command(const uint8_t* cdb, int len, uint8_t* buffer, uint16_t length) {
        return RunCommand(p, cdb, len, buffer, length);
    }
    uint8_t* mode() { return p.ModeBuffer.data(); }

    Step setUp(int speed) {
        static constexpr uint8_t kSpeedSelect[6] = {0x15, 0x00, 0x00, 0x00, 0x08, 0x00};
        static constexpr uint8_t kRezero[6] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
        static constexpr uint8_t kBlockSelect[6] = {0x15, 0x00, 0x00, 0x00, 0x0C, 0x00};
        uint8_t data[kShortTransfer] = {0x00, 0x00, 0x00, 0x00, 0x31, 0x02, uint8_t(speed == 1 ? 0x00 : 0x01), 0x00};
        if (!command(kSpeedSelect, 6, data, kShortTransfer)) return fail(" Error! Change Speed Command ");
        std::memset(data, 0, sizeof data);
        if (!command(kRezero, 6, data, kShortTransfer)) return fail(" Error! Rezero Command ");
        // A 4-byte header announces an 8-byte block descriptor, whose last three bytes 00 08 00
        // give 2048, the kBlockSize on which the transfer lengths are built.
        const uint8_t blockLength[12] = {0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00};
        std::memcpy(data, blockLength, sizeof blockLength);
        if (!command(kBlockSelect, 6, data, kShortTransfer)) return fail(" Error! Mode Select Command ");
        return Step::Ok;
    }

    bool senseMode23() {
        static constexpr uint8_t kSense23[6] = {0x1A, 0x00, 0x23, 0x00, 0x30, 0x00};
        return command(kSense23, 6, mode(), kShortTransfer);
    }

    // Pages 22h and 23h ready for writing; true when the blank area suffices.
    Step prepareDisc(bool& enough) {
        static constexpr uint8_t kSense22[6] = {0x1A, 0x00, 0x22, 0x00, 0x2C, 0x00};
        static constexpr uint8_t kSelect22[6] = {0x15, 0x00, 0x00, 0x00, 0x2C, 0x00};
        static constexpr uint8_t kSelect23[6] = {0x15, 0x00, 0x00, 0x00, 0x30, 0x00};
        uint8_t* m = mode();
        if (!command(kSense22, 6, m, kShortTransfer)) return fail(" Error! Mode Sense 22H ");
        // The sensed page is edited in place and sent back, so bytes not touched here keep the
        // drive's values. Byte 0, the mode data length, is reserved in a MODE SELECT and therefore
        // cleared.
        m[0] = 0, m[14] = 0xC0, m[15] = 0, m[30] = m[17];
        if (!command(kSelect22, 6, m, kShortTransfer)) return fail(" Error! Mode Select 22H ");
        if (!senseMode23()) return fail(" Error! Mode Sens 23H ");
        if (m[19] == 8) {
            p.screen.PutMessage(2, 7, " Damaged Disc Execute Recover !", 15);
            // Byte 15 comes from page 23h, sensed just above, and not from page 22h, where it was
            // set to 0.
            const uint8_t recover[10] = {0xF6, 0x00, 0x00, 0x00, 0x00, m[15], 0x00, 0x00, 0x00, 0x00};
            uint8_t scratch[kShortTransfer] = {};
            if (!command(recover, 10, scratch, kShortTransfer)) return fail(" Error! Recover Track ");
            if (!senseMode23()) return fail(" Error! Mode Sens 23H ");
        }
        // Bytes 32 to 35 take the packet size, high byte first; one byte is enough because
        // WriteVerifyTest lets through at most 30 blocks.
        m[0] = 0, m[17] = 1, m[32] = 0, m[33] = 0, m[34] = 0, m[35] = uint8_t(packetBlocks);
        if (!command(kSelect23, 6, m, kShortTransfer)) return fail(" Error! Mode Select 23H ");
        if (!senseMode23()) return fail(" Error! Mode Sens 23H ");
        // The free-block count's low word must exceed the packets' blocks (16-bit product).
        const uint16_t needed = uint16_t(packets * packetBlocks);
        const uint16_t freeLow = uint16_t(m[30] << 8 | m[31]);
        // The low word must be strictly greater: 16 packets of 30 blocks make 480, so 480 free
        // blocks lead to a new disc and 481 are accepted. A non-zero byte 28 or 29 is accepted
        // without looking at the low word.
        enough = m[28] != 0 || m[29] != 0 || freeLow > needed;
        if (enough) start = uint32_t(m[24]) << 24 | uint32_t(m[25]) << 16 | uint32_t(m[26]) << 8 | m[27];
        return Step::Ok;
    }

    // The operator changes the disc; Ok once a disc is ready.
    Step waitForNewDisc() {
        p.screen.PutMessage(2, 7, " Not enough blank area\n\r  Change New Disc !", 15);
        EjectDisc(p, p.settings.targetId);
        for (int attempt = 0; attempt < kNewDiscAttempts; ++attempt) {
            if (OperatorBreak(p)) return Step::Break;
            if (p.drive.RequestSense(p.settings.targetId, mode()) != 0) return fail(" Error Request Sense command");
            const uint8_t key = SenseKeyOf(mode()), asc = AscOf(mode());
            // Sense key 0 means ready. Other states, such as a unit attention after the disc
            // change, only cost another round; the texts tell a missing disc (3Ah) from a drive
            // that is not ready yet (04h).
            if (key == 0) return Step::Ok;
            p.drive.DelayMs(500);
            if (key == 2 && asc == 0x3A) PutResult(p, n, "Change Disc   ", kWaitColour);
            else if (key == 2 && asc == 0x04) PutResult(p, n, "Check Disc    ", kWaitColour);
        }
        return fail(" Time Over!!   ");
    }

    // READ(10) and WRITE(10) share this layout: the address in bytes 2 to 5, high byte first, and
    // the block count in bytes 7 and 8, of which byte 7 stays 0 for 30 blocks or fewer.
    static void packetCdb(uint8_t* cdb, uint8_t opcode, uint32_t a, uint16_t blocks) {
        const uint8_t bytes[10] = {opcode, 0x00, uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a),
                                   0x00, 0x00, uint8_t(blocks), 0x00};
        std::memcpy(cdb, bytes, sizeof bytes);
    }

    // One packet of the write or the read pass: the counters and texts, the command, its error
    // text with the address, then the operator break check.
    struct Pass {
        uint8_t opcode;
        const char* resultText;
        const char* lineText; // behind the address at column 13
        const char* errorFormat;
    };
    static constexpr Pass kWritePass{0x2A, "Write       ", "Write     ", " Write Error! LBA [%05lXH]"};
    static constexpr Pass kReadPass{0x28, "Read          ", "Read      ", " Read  Error! LBA [%05lXH]"};

    Step movePacket(const Pass& pass, int j, uint32_t a, uint8_t* buffer) {
        p.screen.PutMessageF(3, 7, 15, "[%3d/%3d]", j + 1, packets);
        PutResult(p, n, pass.resultText);
        p.screen.PutMessageF(13, 7, 15, "LBA [%05lXH] %s", static_cast<unsigned long>(a), pass.lineText);
        uint8_t cdb[10];
        packetCdb(cdb, pass.opcode, a, packetBlocks);
        // 30 blocks make 61440 bytes, which a 16-bit length holds; at 32 blocks the product 65536
        // would become 0, so kMaxPacketBlocks cannot simply be raised.
        if (!command(cdb, 10, buffer, uint16_t(packetBlocks * kBlockSize))) {
            text = FormatText(pass.errorFormat, static_cast<unsigned long>(a));
            return fail(text.c_str());
        }
        return OperatorBreak(p) ? Step::Break : Step::Ok;
    }

    Step writePackets() {
        p.screen.PutMessage(2, 7, " ", 15);
        uint32_t a = start;
        // Addresses run on without a gap: packets of 16 blocks from 1000h go to 1000h, 1010h,
        // 1020h. Each one carries the same WriteBuffer contents.
        for (int j = 0; j < packets; ++j, a += packetBlocks)
            if (Step s = movePacket(kWritePass, j, a, p.WriteBuffer.get()); s != Step::Ok) return s;
        return Step::Ok;
    }

    Step verifyPackets() {
        const uint16_t length = uint16_t(packetBlocks * kBlockSize);
        p.screen.PutMessage(2, 7, " ", 15);
        uint32_t a = start;
        for (int j = 0; j < packets; ++j, a += packetBlocks) {
            if (Step s = movePacket(kReadPass, j, a, p.ReadBuffer.get()); s != Step::Ok) return s;
            PutResult(p, n, "Verify       ");
            p.screen.PutMessageF(13, 7, 15, "LBA [%05lXH] Verify    ", static_cast<unsigned long>(a));
            const size_t e = FirstMismatch(p.ReadBuffer.get(), p.WriteBuffer.get(), length);
            if (e != 0) {
                // e counts from 1, hence e - 1: byte 2048 still belongs to the packet's first
                // block, byte 2049 to the second, one address further on.
                p.screen.PutMessageF(2, 7, 15, " LBA [%05lXH] %d Byte",
                                     static_cast<unsigned long>(a + (e - 1) / kBlockSize), int(e));
                p.screen.PutMessage(2, 7, MismatchWindow(p.WriteBuffer.get(), p.ReadBuffer.get(), length, e), 15);
                return fail(" Data Verify Error!");
            }
        }
        return Step::Ok;
    }

    std::string text; // a formatted failure message lives here
};

// Writes a 16-bit counter word by word: up with the high byte first gives 00 00 00 01 00 02, down
// FF FF FF FE, and up with the low byte first 00 00 01 00. With an odd count the last word loses
// its second byte.
void FillCounter(uint8_t* buffer, size_t count, bool down, bool highFirst) {
    uint16_t counter = down ? 0xFFFF : 0x0000;
    for (size_t k = 0; k < count; k += 2) {
        const uint8_t hi = uint8_t(counter >> 8), lo = uint8_t(counter);
        buffer[k] = highFirst ? hi : lo;
        if (k + 1 < count) buffer[k + 1] = highFirst ? lo : hi;
        counter = uint16_t(down ? counter - 1 : counter + 1);
    }
}

} // namespace

void FillWritePattern(AtpProgram& p, size_t count, uint8_t pattern) {
    uint8_t* buffer = p.WriteBuffer.get();
    switch (pattern) {
    case 1:
        // Seeding from the clock lets the data differ from run to run; the comparison needs no
        // fixed data because it uses WriteBuffer itself. The generator belongs to the program, so
        // its sequence restarts for other users too.
        p.random.seed(uint32_t(p.machine.clock.calendarTime()));
        for (size_t k = 0; k < count; ++k) buffer[k] = uint8_t(p.random.next() % 256);
        break;
    case 2:
        for (size_t k = 0; k < count; ++k) buffer[k] = uint8_t(k % 256);
        break;
    case 3:
        for (size_t k = 0; k < count; ++k) buffer[k] = uint8_t(255 - k % 256);
        break;
    case 4: FillCounter(buffer, count, false, true); break;
    case 5: FillCounter(buffer, count, true, true); break;
    case 6: FillCounter(buffer, count, false, false); break;
    case 7: FillCounter(buffer, count, true, false); break;
    default: break;
    }
}

size_t FirstMismatch(const uint8_t* a, const uint8_t* b, size_t count) {
    if (count == 0 || std::memcmp(a, b, count) == 0) return 0; // the usual case, at memcmp's speed
    for (size_t i = 0; i < count; ++i)
        if (a[i] != b[i]) return i + 1;
    return 0;
}

std::string MismatchWindow(const uint8_t* written, const uint8_t* read, size_t count, size_t e) {
    // Positions e-5 .. e+4 (0-based); the differing byte e-1 stands alone between blanks.
    auto bytes = [&](const uint8_t* data) {
        std::string out;
        for (int i = 0; i < 10; ++i) {
            // Signed, so that a difference near the start gives negative positions instead of huge
            // ones: for e = 1 they run from -4 to 5, and the first four show as dashes.
            const long pos = long(e) - 5 + i;
            if (i == 4 || i == 5) out += ' ';
            out += pos >= 0 && size_t(pos) < count ? FormatText("%02X", data[pos]) : std::string("--");
        }
        return out;
    };
    return " Write\"" + bytes(written) + "\" -> Read\"" + bytes(read) + "\"";
}

int WriteVerifyTest(AtpProgram& p, int n, const ItemArgs& args) {
    const int16_t blocks = p.settings.PKTSize(args.speed), count = p.settings.PKTLoop(args.speed);
    Run run{p, n, uint16_t(blocks), uint16_t(count)};
    PutResult(p, n, "Start         ");

    // A packet must fit the data buffers, and a test that writes nothing proves nothing: such
    // setup values fail the item before anything is sent.
    Step step = Step::Ok;
    const char* x = args.speed == 1 ? "x1" : "x2";
    if (blocks < 1 || blocks > kMaxPacketBlocks) {
        run.text = FormatText(" Error! PKTSize(%s) = %d, must be 1 to %d blocks", x, blocks, kMaxPacketBlocks);
        step = run.fail(run.text.c_str());
    } else if (count < 1) {
        run.text = NoCountMessage(p.settings, std::string("PKTLoop(") + x + ")", count);
        step = run.fail(run.text.c_str());
    } else {
        FillWritePattern(p, size_t(run.packetBlocks) * kBlockSize, p.settings.Wtype);
        step = run.setUp(args.speed);
    }
    // A changed disc goes through prepareDisc again, since it too may be damaged or short of
    // space; the loop ends with enough room, a failure or a break. setUp is not repeated.
    while (step == Step::Ok) {
        bool enough = false;
        step = run.prepareDisc(enough);
        if (step != Step::Ok || enough) break;
        step = run.waitForNewDisc();
    }
    if (step == Step::Ok) step = run.writePackets();
    if (step == Step::Ok) step = run.verifyPackets();

    switch (step) {
    case Step::Ok:
        PutResult(p, n, "Pass          ");
        return 0;
    case Step::Failed:
        p.screen.PutMessage(2, 7, run.message, 15);
        PutResult(p, n, "Fail          ");
        break;
    case Step::Break:
        PutResult(p, n, "Key break!    ");
        break;
    }
    EjectDisc(p, p.settings.targetId);
    return 1;
}

} // namespace atp
