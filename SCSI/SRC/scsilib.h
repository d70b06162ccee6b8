#pragma once
// SCSILIB: one operation per SCSI command the production tools need (the common commands and the
// vendor commands of the CD writer units), each a copy of a fixed CDB template with its fields
// patched in; and the BCD time codes and cue sheets of the writer units.
//
// Every command returns 0 or the result code of the adapter layer. The "filtered" ones also return
// 0 for a status byte that is no error: only a high byte FAh-FFh or a status of 02h, 04h, 08h or
// 18h counts as failure.
#include <cstdint>

#include "SCSI/SRC/adaptec.h"
#include "SCSI/SRC/library_io.h"

namespace scsi_lib {

// The status of one writer unit, 8 bytes.
struct WrStatus {
    uint8_t ret_c;
    uint8_t error;
    uint8_t status;
    uint8_t function;
    uint8_t discinfo;
    uint8_t min;
    uint8_t sec;
    uint8_t frame;
};
static_assert(sizeof(WrStatus) == 8);

// Outcome of write_start / write_conti. result: 0 done; 2 failed without CHECK CONDITION; 1 CHECK
// CONDITION but REQUEST SENSE failed; 5 CHECK CONDITION with the fields below filled.
struct Sense {
    uint16_t result;
    uint8_t skey;
    uint8_t ascode;
    uint32_t ainfo;
    uint32_t wr_id;
    WrStatus wrstat[32];
};
static_assert(sizeof(Sense) == 268);

// A CD address as minute, second, frame, each two BCD digits.
struct TimeCode {
    uint8_t min;
    uint8_t sec;
    uint8_t frame;
};
static_assert(sizeof(TimeCode) == 3);

// One line of a writer's cue sheet.
struct CueSheet {
    uint8_t cnt_add;
    uint8_t tno;
    uint8_t ino;
    uint8_t d_form;
    uint8_t zero;
    TimeCode time;
};
static_assert(sizeof(CueSheet) == 8);

// Lines a cue sheet built by toc2cue can have: lead-in, first pregap, two per track, lead-out.
inline constexpr int kMaxCueLines = 2 + 2 * 99 + 1;

// The "filtered" rule: whether a result code is an error.
uint16_t filtered(uint16_t code);

class Scsilib {
  public:
    Scsilib(Adaptec& adaptec, LibraryIo& io) : adaptec_(adaptec), io_(io) {}

    uint16_t start_stop_unit(uint8_t id, uint8_t byte4);
    uint16_t test_unit_ready(uint8_t id);
    uint16_t send_diag(uint8_t id);
    uint16_t inquiry(uint8_t id, uint8_t* buf);
    uint16_t ee_write(uint8_t id, uint8_t ee_add, uint16_t ee_val);
    uint16_t close_track(uint8_t id, uint8_t tno);
    uint16_t write_track(uint8_t id, uint8_t tno);
    uint16_t write_start_c(uint8_t id, uint8_t* cue_pointer, uint32_t size);
    uint16_t write_start_Z41(uint8_t id, uint8_t* cue_pointer, uint32_t size);
    uint16_t write_conti_c(uint8_t id, uint8_t* buf, uint32_t size);
    uint16_t hdd_read(uint8_t id, uint8_t* buf, uint32_t block, uint8_t b_num);
    uint16_t read_cdda(uint8_t id, uint8_t* buf, uint32_t block, int16_t b_num);
    uint16_t seek_cmd(uint8_t id, uint32_t block);
    uint16_t read10(uint8_t id, uint8_t* buf, uint32_t block, uint16_t b_num, uint16_t blk_sz);
    uint16_t hdd_read10(uint8_t id, uint8_t* buf, uint32_t block, uint16_t b_num);
    uint16_t hdd_write10(uint8_t id, uint8_t* buf, uint32_t block, uint16_t b_num);
    uint16_t write_buffer(uint8_t id, uint8_t* buf, uint32_t offset, uint32_t length, uint8_t mode,
                          uint8_t page);
    uint16_t scsi_capacity(uint8_t id, uint32_t* block, uint32_t* size);
    // wt_status holds 8 bytes when valid, else 128.
    uint16_t check_wt(uint8_t id, uint8_t wtid, int valid, uint8_t* wt_status);
    uint16_t mode_sense(uint8_t id, uint8_t* buf, uint8_t page, uint8_t pc);
    uint16_t mode_select(uint8_t id, uint8_t* buf, uint8_t length, uint8_t pf);
    uint16_t change_nchk(uint8_t id);
    uint16_t change_speedZ41(uint8_t id, int speed);
    uint16_t read_mcue(uint8_t id, uint8_t w_id, uint8_t sheet_num, uint8_t* buf);
    uint16_t read_start_c(uint8_t id, uint8_t wt_id, uint8_t trig_mode, TimeCode time, uint8_t mode);
    uint16_t read_conti_c(uint8_t id, uint8_t* buf, uint32_t size);
    uint16_t read_toc(uint8_t id, uint8_t* buf, uint16_t size, uint8_t wtid);
    uint16_t cntlwt(uint8_t id, uint8_t wtid, uint8_t opcode, uint8_t para1, uint8_t para2, uint8_t para3,
                    uint8_t para4);
    uint16_t ReadWriterInfo(uint8_t id, uint8_t wtid, uint8_t* buf);

    // write_start_c / write_conti_c reporting into cmds; a writer status that cannot be read after
    // "Check Writer Condition" ends the program.
    uint16_t write_start(uint8_t id, uint8_t* cue_pointer, uint32_t size, Sense* cmds);
    uint16_t write_conti(uint8_t id, uint8_t* buf, uint32_t size, Sense* cmds);

    // Builds a cue sheet from a writer's TOC; gives its length in bytes. cuesheet holds
    // kMaxCueLines lines.
    uint32_t toc2cue(const uint8_t* toc, CueSheet* cuesheet, int ino0);

  private:
    uint16_t send(uint8_t id, const uint8_t* cdb, uint16_t len, uint8_t* data, uint32_t datalen,
                  int16_t hint) {
        return adaptec_.scsi(id, cdb, len, data, datalen, hint);
    }
    uint16_t reportCheckCondition(uint8_t id, uint16_t code, Sense* cmds, bool writerAsc(uint8_t));
    Adaptec& adaptec_;
    LibraryIo& io_;
};

// BCD and time-code arithmetic.
int bcd2i(uint8_t bcd);
uint8_t i2bcd(int16_t num);
int Isbcd(uint8_t bcd);
uint8_t bcdinc(uint8_t bcd);
int32_t time2i(TimeCode time);
TimeCode i2time(int32_t f_number);
TimeCode timeadd(TimeCode time1, TimeCode time2);
TimeCode timesub(TimeCode time1, TimeCode time2);   // time2 - time1
TimeCode timesub_1(TimeCode time1, TimeCode time2); // time2 - time1 - 1 frame
int chk_time_code(TimeCode time);

} // namespace scsi_lib
