/*
 * Builds SCSI command blocks, hands them to the adapter layer, and does the arithmetic on BCD time
 * codes and cue sheets. A command method typically copies a constant template, patches its
 * arguments in and calls send with the data buffer, its length and a hint, so no command state is
 * kept between calls. write_start and write_conti also pass the result to reportCheckCondition,
 * which fetches sense data and, where the sense calls for it, the writer statuses. toc2cue sends
 * no command: it turns TOC bytes already in memory into cue lines with the help of the time-code
 * functions.
 */
#include "SCSI/SRC/scsilib.h"

#include <array>
#include <cstring>

namespace scsi_lib {

namespace {

using Cdb6 = std::array<uint8_t, 6>;
using Cdb10 = std::array<uint8_t, 10>;
using Cdb12 = std::array<uint8_t, 12>;

// The SCSI status byte, found in the low byte of a result code.
constexpr uint8_t kCheckCondition = 0x02;
constexpr uint8_t kAscCheckWriter = 0x87;

// SCSI fields are big-endian, so the bytes are split off by shifts whatever the host's order:
// 0x00012345 is stored as 00 01 23 45.
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// Each of the upper bytes is widened before its shift; as a plain int, a top byte of 80h or more
// would run into the sign bit.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The 24-bit length fields of the writer commands: the top nibble (or five bits) shares the
// opcode's second byte with flag bits.
void putSize(uint8_t* p, uint32_t size, uint8_t topMask) {
    // ORed in so that flag bits from the template survive: with 10h already there, size 0x012345
    // gives 11h 23h 45h. The caller keeps size within the mask, at most 0xFFFFF for 0x0F and
    // 0x1FFFFF for 0x1F.
    p[0] |= uint8_t((size >> 16) & topMask);
    p[1] = uint8_t(size >> 8);
    p[2] = uint8_t(size);
}

bool ascStart(uint8_t asc) {
    return asc == kAscCheckWriter;
}
// A continued write consults the writers for two more sense codes than a start does.
bool ascConti(uint8_t asc) {
    return asc == 0x87 || asc == 0x84 || asc == 0x83;
}

} // namespace

// The high byte is tested first, so an adapter code passes whatever its low byte holds: FA10h
// stays FA10h, 0002h stays 0002h, but 0010h becomes 0.
uint16_t filtered(uint16_t code) {
    const uint8_t high = uint8_t(code >> 8);
    const uint8_t low = uint8_t(code);
    if (high >= 0xFA) return code;
    if (low == 0x02 || low == 0x04 || low == 0x08 || low == 0x18) return code;
    return 0;
}

// The caller supplies all of byte 4, where SCSI keeps the Start bit (bit 0) and the load/eject bit
// (bit 1).
uint16_t Scsilib::start_stop_unit(uint8_t id, uint8_t byte4) {
    static constexpr Cdb6 kTemplate = {0x1B, 0, 0, 0, 0, 0};
    Cdb6 cdb = kTemplate;
    cdb[4] = byte4;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 0);
}

uint16_t Scsilib::test_unit_ready(uint8_t id) {
    static constexpr Cdb6 kTemplate = {0, 0, 0, 0, 0, 0};
    Cdb6 cdb = kTemplate;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 0);
}

// Bit 2 of byte 1 is the SelfTest bit, which asks the device for its default self-test.
uint16_t Scsilib::send_diag(uint8_t id) {
    static constexpr Cdb6 kTemplate = {0x1D, 0x04, 0, 0, 0xFF, 0};
    Cdb6 cdb = kTemplate;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 0);
}

// The allocation length in byte 4 and the transfer length are both 255, so buf needs room for 255
// bytes.
uint16_t Scsilib::inquiry(uint8_t id, uint8_t* buf) {
    static constexpr Cdb6 kTemplate = {0x12, 0, 0, 0, 0xFF, 0};
    Cdb6 cdb = kTemplate;
    return send(id, cdb.data(), cdb.size(), buf, 255, 0);
}

// The address and value travel in an 8-byte data block, not in the CDB, whose byte 9 repeats that
// length. The value goes high byte first: 1234h ends the block as 12h 34h.
uint16_t Scsilib::ee_write(uint8_t id, uint8_t ee_add, uint16_t ee_val) {
    static constexpr Cdb12 kTemplate = {0xD6, 0, 0x40, 0, 0, 0, 0, 0, 0, 0x08, 0, 0};
    Cdb12 cdb = kTemplate;
    uint8_t data[8] = {0, 0, 0, ee_add, 0, 0x01, uint8_t(ee_val >> 8), uint8_t(ee_val)};
    return send(id, cdb.data(), cdb.size(), data, sizeof data, 1);
}

uint16_t Scsilib::close_track(uint8_t id, uint8_t tno) {
    static constexpr Cdb10 kTemplate = {0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[5] = tno;
    // The last argument is 1 where data goes to the device and 0 where it comes back; commands
    // without data, like this one, use either.
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 1);
}

uint16_t Scsilib::write_track(uint8_t id, uint8_t tno) {
    static constexpr Cdb10 kTemplate = {0xF5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[5] = tno;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 1);
}

// Differs from write_start_Z41 only in the 10h flag of byte 1, which putSize leaves in place.
uint16_t Scsilib::write_start_c(uint8_t id, uint8_t* cue_pointer, uint32_t size) {
    static constexpr Cdb10 kTemplate = {0xE0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    putSize(&cdb[1], size, 0x0F);
    return filtered(send(id, cdb.data(), cdb.size(), cue_pointer, size, 1));
}

uint16_t Scsilib::write_start_Z41(uint8_t id, uint8_t* cue_pointer, uint32_t size) {
    static constexpr Cdb10 kTemplate = {0xE0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    putSize(&cdb[1], size, 0x0F);
    return filtered(send(id, cdb.data(), cdb.size(), cue_pointer, size, 1));
}

// Not filtered, unlike the start commands: any nonzero code reaches the caller.
uint16_t Scsilib::write_conti_c(uint8_t id, uint8_t* buf, uint32_t size) {
    static constexpr Cdb10 kTemplate = {0xE1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    putSize(&cdb[1], size, 0x1F);
    return send(id, cdb.data(), cdb.size(), buf, size, 1);
}

// READ(6) has 21 bits for the block, so it must not exceed 0x1FFFFF. b_num runs from 1 to 255,
// since the command itself takes 0 as 256 blocks.
uint16_t Scsilib::hdd_read(uint8_t id, uint8_t* buf, uint32_t block, uint8_t b_num) {
    static constexpr Cdb6 kTemplate = {0x08, 0, 0, 0, 0, 0};
    Cdb6 cdb = kTemplate;
    putSize(&cdb[1], block, 0x1F);
    cdb[4] = b_num;
    return send(id, cdb.data(), cdb.size(), buf, uint32_t(b_num) * 512, 0);
}

// The count is widened to 32 bits before the multiply, because 2352-byte audio blocks soon outgrow
// 16 bits: 28 of them make 65856 bytes.
uint16_t Scsilib::read_cdda(uint8_t id, uint8_t* buf, uint32_t block, int16_t b_num) {
    static constexpr Cdb12 kTemplate = {0xD8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb12 cdb = kTemplate;
    put32(&cdb[2], block);
    put32(&cdb[6], uint32_t(int32_t(b_num)));
    return send(id, cdb.data(), cdb.size(), buf, uint32_t(int32_t(b_num) * 2352), 0);
}

uint16_t Scsilib::seek_cmd(uint8_t id, uint32_t block) {
    static constexpr Cdb10 kTemplate = {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    put32(&cdb[2], block);
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 0);
}

// blk_sz only sizes the transfer and is not sent, so it must equal the block length the device
// uses: 16 blocks of 2048 make 32768 bytes.
uint16_t Scsilib::read10(uint8_t id, uint8_t* buf, uint32_t block, uint16_t b_num, uint16_t blk_sz) {
    static constexpr Cdb10 kTemplate = {0x28, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    put32(&cdb[2], block);
    cdb[7] = uint8_t(b_num >> 8);
    cdb[8] = uint8_t(b_num);
    return send(id, cdb.data(), cdb.size(), buf, uint32_t(b_num) * blk_sz, 0);
}

uint16_t Scsilib::hdd_read10(uint8_t id, uint8_t* buf, uint32_t block, uint16_t b_num) {
    return read10(id, buf, block, b_num, 512); // READ(10) of 512-byte disk blocks
}

uint16_t Scsilib::hdd_write10(uint8_t id, uint8_t* buf, uint32_t block, uint16_t b_num) {
    static constexpr Cdb10 kTemplate = {0x2A, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    put32(&cdb[2], block);
    cdb[7] = uint8_t(b_num >> 8);
    cdb[8] = uint8_t(b_num);
    return send(id, cdb.data(), cdb.size(), buf, uint32_t(b_num) * 512, 1);
}

// Offset and length have 24 bits each in the CDB, while send gets the full length; both must stay
// below 0x1000000 for the two to agree.
uint16_t Scsilib::write_buffer(uint8_t id, uint8_t* buf, uint32_t offset, uint32_t length, uint8_t mode,
                               uint8_t page) {
    static constexpr Cdb10 kTemplate = {0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[1] = mode;
    cdb[2] = page;
    cdb[3] = uint8_t(offset >> 16);
    cdb[4] = uint8_t(offset >> 8);
    cdb[5] = uint8_t(offset);
    cdb[6] = uint8_t(length >> 16);
    cdb[7] = uint8_t(length >> 8);
    cdb[8] = uint8_t(length);
    return send(id, cdb.data(), cdb.size(), buf, length, 1);
}

// READ CAPACITY answers with the address of the last block, not the number of blocks, followed by
// the block length in bytes.
uint16_t Scsilib::scsi_capacity(uint8_t id, uint32_t* block, uint32_t* size) {
    static constexpr Cdb10 kTemplate = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    uint8_t data[8] = {};
    const uint16_t code = send(id, cdb.data(), cdb.size(), data, sizeof data, 0);
    // The outputs are written only on success; after a failure the caller's variables keep their
    // old values.
    if (code == 0) {
        *block = get32(&data[0]);
        *size = get32(&data[4]);
    }
    return code;
}

uint16_t Scsilib::check_wt(uint8_t id, uint8_t wtid, int valid, uint8_t* wt_status) {
    static constexpr Cdb10 kTemplate = {0xE5, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[1] = valid ? 0x01 : 0x00;
    cdb[2] = wtid;
    // This length must match the transfer length below: 08h with 8 bytes, 80h with 128.
    cdb[8] = valid ? 0x08 : 0x80;
    return send(id, cdb.data(), cdb.size(), wt_status, valid ? 8 : 128, 0);
}

uint16_t Scsilib::mode_sense(uint8_t id, uint8_t* buf, uint8_t page, uint8_t pc) {
    static constexpr Cdb6 kTemplate = {0x1A, 0, 0, 0, 0xFF, 0};
    Cdb6 cdb = kTemplate;
    // The page control takes bits 7-6 and the page code bits 5-0: pc 1 with page 2Ah gives 6Ah. pc
    // must be 0 to 3.
    cdb[2] = uint8_t(pc * 64 + (page & 0x3F));
    return filtered(send(id, cdb.data(), cdb.size(), buf, 255, 0));
}

uint16_t Scsilib::mode_select(uint8_t id, uint8_t* buf, uint8_t length, uint8_t pf) {
    static constexpr Cdb6 kTemplate = {0x15, 0, 0, 0, 0, 0};
    Cdb6 cdb = kTemplate;
    // Puts pf at bit 4, the page format bit, so it should be 0 or 1.
    cdb[1] = uint8_t(pf * 16);
    cdb[4] = length;
    return filtered(send(id, cdb.data(), cdb.size(), buf, length, 1));
}

// Read, modify, write: the current values of all pages (page 3Fh, pc 0) are fetched, two bytes are
// changed and the first 20 bytes go back. If the read fails, nothing is sent.
uint16_t Scsilib::change_nchk(uint8_t id) {
    // MODE SENSE asks for up to 255 bytes, so the buffer takes as many.
    uint8_t data[255] = {};
    uint16_t code = mode_sense(id, data, 0x3F, 0);
    if (code != 0) return code;
    // Byte 0 is the mode data length in a MODE SENSE reply but reserved in MODE SELECT, so it is
    // cleared before the block goes back.
    data[0] = 0;
    data[9] = 3;
    return mode_select(id, data, 20, 0);
}

uint16_t Scsilib::change_speedZ41(uint8_t id, int speed) {
    static constexpr Cdb12 kTemplate = {0xDA, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb12 cdb = kTemplate;
    // Only speed 1 sets the byte; any other value selects 0.
    cdb[2] = speed == 1 ? 0x01 : 0x00;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 1);
}

// The CDB carries no length, and the transfer is always set up for 32768 bytes, so buf must hold
// that many however short the sheet is.
uint16_t Scsilib::read_mcue(uint8_t id, uint8_t w_id, uint8_t sheet_num, uint8_t* buf) {
    static constexpr Cdb10 kTemplate = {0xE9, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[2] = w_id;
    cdb[4] = sheet_num;
    return filtered(send(id, cdb.data(), cdb.size(), buf, 32768, 0));
}

// The time is copied byte for byte, so it goes out in the BCD form TimeCode holds.
uint16_t Scsilib::read_start_c(uint8_t id, uint8_t wt_id, uint8_t trig_mode, TimeCode time, uint8_t mode) {
    static constexpr Cdb10 kTemplate = {0xE3, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[2] = wt_id;
    cdb[3] = trig_mode;
    cdb[4] = time.min;
    cdb[5] = time.sec;
    cdb[6] = time.frame;
    cdb[7] = mode;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 1);
}

uint16_t Scsilib::read_conti_c(uint8_t id, uint8_t* buf, uint32_t size) {
    static constexpr Cdb10 kTemplate = {0xE4, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    putSize(&cdb[1], size, 0x1F);
    return send(id, cdb.data(), cdb.size(), buf, size, 0);
}

uint16_t Scsilib::read_toc(uint8_t id, uint8_t* buf, uint16_t size, uint8_t wtid) {
    static constexpr Cdb10 kTemplate = {0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[2] = wtid;
    cdb[7] = uint8_t(size >> 8);
    cdb[8] = uint8_t(size);
    return send(id, cdb.data(), cdb.size(), buf, size, 0);
}

uint16_t Scsilib::cntlwt(uint8_t id, uint8_t wtid, uint8_t opcode, uint8_t para1, uint8_t para2,
                         uint8_t para3, uint8_t para4) {
    static constexpr Cdb10 kTemplate = {0xE6, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Cdb10 cdb = kTemplate;
    cdb[2] = wtid;
    cdb[3] = opcode;
    cdb[4] = para1;
    cdb[5] = para2;
    cdb[6] = para3;
    // para4 goes into byte 8, not next to para3; byte 7 stays 0.
    cdb[8] = para4;
    return send(id, cdb.data(), cdb.size(), nullptr, 0, 0);
}

uint16_t Scsilib::ReadWriterInfo(uint8_t id, uint8_t wtid, uint8_t* buf) {
    // A4h in byte 8 is the 164 bytes of the transfer below; change both together.
    static constexpr Cdb10 kTemplate = {0xEB, 0, 0, 0, 0, 0, 0, 0, 0xA4, 0};
    Cdb10 cdb = kTemplate;
    cdb[2] = wtid;
    return send(id, cdb.data(), cdb.size(), buf, 164, 0);
}

// Steps after a failed writer command: sense into cmds, and the writer statuses when the drive
// says to look at them.
uint16_t Scsilib::reportCheckCondition(uint8_t id, uint16_t code, Sense* cmds, bool writerAsc(uint8_t)) {
    // Only result is set here, so the other fields of cmds keep whatever they held before the
    // call.
    if (code == 0) {
        cmds->result = 0;
        return 0;
    }
    // Only the low byte is compared; a code with a nonzero high byte and status 02h also goes on
    // to REQUEST SENSE.
    if (uint8_t(code) != kCheckCondition) {
        cmds->result = 2;
        return code;
    }
    uint8_t sense[kSenseLength] = {};
    // When the sense request fails, the caller still gets the code of the original command, not
    // that of the request.
    if (adaptec_.req_sense(id, sense) != 0) {
        cmds->result = 1;
        return code;
    }
    // The offsets are those of fixed-format sense data: the key in the low nibble of byte 2, the
    // additional sense code in byte 12. The four bytes from 18 on are read high byte first.
    cmds->result = 5;
    cmds->skey = sense[2] & 0x0F;
    cmds->ascode = sense[12];
    cmds->ainfo = get32(&sense[18]);
    // Bit 0 of the information says whether the writers' statuses are there to be read; it is
    // the same bit for all 32 of them.
    if (writerAsc(cmds->ascode) && (cmds->ainfo & 1) != 0) {
        // With valid set, check_wt transfers 8 bytes, exactly one WrStatus, so each reply lands
        // directly in its array element.
        for (uint8_t i = 0; i < 32; ++i) {
            if (check_wt(id, i, 1, reinterpret_cast<uint8_t*>(&cmds->wrstat[i])) != 0) {
                std::fputs("CHECK WRITER ERROR", io_.err);
                io_.exit(1);
            }
        }
    }
    return code;
}

// The code arrives here already filtered, so a status such as 10h is reported as result 0. In
// write_conti the same status gives result 2.
uint16_t Scsilib::write_start(uint8_t id, uint8_t* cue_pointer, uint32_t size, Sense* cmds) {
    return reportCheckCondition(id, write_start_c(id, cue_pointer, size), cmds, ascStart);
}

uint16_t Scsilib::write_conti(uint8_t id, uint8_t* buf, uint32_t size, Sense* cmds) {
    return reportCheckCondition(id, write_conti_c(id, buf, size), cmds, ascConti);
}

// ---- BCD time codes and cue sheets ----

int bcd2i(uint8_t bcd) {
    // Digits are not checked: 74h gives 74, but 1Ah gives 20. Use Isbcd first on data from
    // outside.
    return (bcd >> 4) * 10 + (bcd & 0x0F);
}

uint8_t i2bcd(int16_t num) {
    // Holds for 0 to 99, the range of two digits: 74 becomes 70h | 4 = 74h.
    return uint8_t(((num / 10) << 4) | (num % 10));
}

int Isbcd(uint8_t bcd) {
    // The first test limits the high digit (A0h fails), the second the low one (1Ah fails).
    return bcd <= 0x99 && (bcd & 0x0F) <= 9 ? 1 : 0;
}

// A low digit of 9 carries into the high digit by adding 10h to the byte, not by a decimal step.
uint8_t bcdinc(uint8_t bcd) {
    return (bcd & 0x0F) == 9 ? uint8_t(bcd + 0x10) : uint8_t(bcd + 1);
}

namespace {
constexpr int32_t kFramesPerSecond = 75;
constexpr int32_t kHundredMinutes = 100 * 60 * kFramesPerSecond; // 450000
} // namespace

int32_t time2i(TimeCode time) {
    int32_t n = (int32_t(bcd2i(time.min)) * 60 + bcd2i(time.sec)) * kFramesPerSecond + bcd2i(time.frame);
    // So 99:59:74 is 449999 - 450000 = -1, the frame just before zero, and 90:00:00 is -45000.
    if ((time.min >> 4) == 9) n -= kHundredMinutes; // minutes 90-99 lie before 00:00:00
    return n;
}

// Undoes time2i: negative counts wrap to the top of the 100-minute range, so -1 becomes 99:59:74.
// Frames are split off first, then seconds: 4651 leaves frame 1 and 62 seconds, giving 01:02:01.
TimeCode i2time(int32_t f_number) {
    if (f_number < 0) f_number += kHundredMinutes;
    TimeCode t;
    t.frame = i2bcd(int16_t(f_number % kFramesPerSecond));
    f_number /= kFramesPerSecond;
    t.sec = i2bcd(int16_t(f_number % 60));
    t.min = i2bcd(int16_t(f_number / 60));
    return t;
}

TimeCode timeadd(TimeCode time1, TimeCode time2) {
    return i2time(time2i(time1) + time2i(time2));
}
// Mind the order, the first argument is taken from the second: 00:02:00 and 03:10:20 give
// 03:08:20.
TimeCode timesub(TimeCode time1, TimeCode time2) {
    return i2time(time2i(time2) - time2i(time1));
}
// Equal times give -1 and therefore 99:59:74.
TimeCode timesub_1(TimeCode time1, TimeCode time2) {
    return i2time(time2i(time2) - time2i(time1) - 1);
}

int chk_time_code(TimeCode time) {
    // The digits are checked before the ranges, since bcd2i turns a bad byte like 1Ah into a
    // plausible number. Minutes may be anything from 00 to 99.
    if (!Isbcd(time.min) || !Isbcd(time.sec) || !Isbcd(time.frame)) return 0;
    return bcd2i(time.sec) <= 59 && bcd2i(time.frame) <= 74 ? 1 : 0;
}

// Expects a 4-byte length, then 6-byte entries with the time in their last three bytes. The
// entries at 4, 10 and 16 hold the first track number, the last track number and the lead-out
// time; the tracks follow from 22.
uint32_t Scsilib::toc2cue(const uint8_t* toc, CueSheet* cuesheet, int ino0) {
    static constexpr TimeCode kPregap = {0x00, 0x02, 0x00};
    static constexpr TimeCode kDiscEnd = {0x74, 0x00, 0x00};
    static constexpr int kTrackEntries = 22;
    std::fprintf(io_.out, "Toc Data Size = %ld\n", long(get32(toc)));

    int lines = 0;
    cuesheet[lines++] = CueSheet{toc[4], 0, 0, 0, 0, {0, 0, 0}};
    cuesheet[lines++] = CueSheet{toc[kTrackEntries], toc[kTrackEntries + 1], 0, 0, 0, {0, 0, 0}};

    // Both track numbers are BCD: 01h and 12h give 12 tracks. A last number below the first gives
    // no track lines.
    int tracks = bcd2i(toc[13]) - bcd2i(toc[7]) + 1;
    if (tracks > 99) tracks = 99; // a disc has at most 99; the sheet has room for no more
    bool beyondDisc = false;
    for (int k = 0; k < tracks; ++k) {
        const uint8_t* entry = toc + kTrackEntries + 6 * k;
        const TimeCode start = {entry[3], entry[4], entry[5]};
        // The first track is left out because its pregap line was written before the loop. Later
        // ones start two seconds ahead: a track at 03:10:20 gets a line at 03:08:20.
        if (k > 0 && ino0 == 1)
            cuesheet[lines++] = CueSheet{entry[0], entry[1], 0, 1, 0, timesub(kPregap, start)};
        CueSheet& line = cuesheet[lines];
        // Bit 40h is the data-track bit of the control nibble and decides between the data and
        // audio forms.
        line = CueSheet{entry[0], entry[1], 1, uint8_t((entry[0] & 0x40) ? 0x14 : 0x01), 0, {0, 0, 0}};
        std::fprintf(io_.out, "%02x\n", entry[3]);
        if (entry[3] >= 0x74) {
            beyondDisc = true; // the line is not kept; the next one goes over it
        } else {
            line.time = start;
            ++lines;
        }
    }
    cuesheet[lines++] =
        CueSheet{toc[16], 0xAA, 1, 0, 0, beyondDisc ? kDiscEnd : TimeCode{toc[19], toc[20], toc[21]}};
    // Bytes, not lines: two tracks with ino0 1 give lead-in, pregap, track, pregap, track and
    // lead-out, 6 lines or 48 bytes.
    return uint32_t(lines) * sizeof(CueSheet);
}

} // namespace scsi_lib
