#pragma once
// ERROR: result codes, sense data and writer statuses in the words an operator reads, and the
// library's error log "wrq300k.log". The result-code texts go to the error stream, all else to
// standard output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "SCSI/SRC/adaptec.h"
#include "SCSI/SRC/library_io.h"
#include "SCSI/SRC/scsilib.h"

namespace scsi_lib {

// Text lookups into the caller's msg, which holds kAscTextSize characters for the ASC text and
// kShortTextSize for the others (the longest encoder and writer texts need 35 and 33); each gives
// msg back.
inline constexpr size_t kAscTextSize = 100;
inline constexpr size_t kShortTextSize = 40;
char* GetAdditionalSenseCode(uint16_t code, char* msg);
char* GetSenseKey(uint16_t code, char* msg);        // no text for other values: msg stays as it was
char* GetEncoderStatus(uint16_t code, char* msg);   // no text when bits 5 and 6 are both set
char* DisplayWriterError(uint8_t error, char* msg); // empty text above 21h

inline constexpr const char* kErrorLogName = "wrq300k.log";

class ErrorReport {
  public:
    ErrorReport(Adaptec& adaptec, LibraryIo& io) : adaptec_(adaptec), io_(io) {}

    void put_scsi_err(uint16_t code);
    // The updaters' report of a failed command; gives the ASC when sense data was fetched, else 0.
    uint8_t err_scsi(uint8_t id, uint16_t code);
    uint16_t print_sense(uint8_t id);
    void PrintCheckResult(uint8_t wtid, const WrStatus& status);
    // Appends one line; says nothing when the file cannot be opened.
    void WriteErrorLogData(const char* msg);

    // The log lies in the current directory; tests point it elsewhere.
    std::string logPath = kErrorLogName;

  private:
    Adaptec& adaptec_;
    LibraryIo& io_;
};

} // namespace scsi_lib
