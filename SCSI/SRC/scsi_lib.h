#pragma once
// The updaters' library as one object: the adapter layer, the command builders, the error texts
// and the console, sharing one set of output streams. The request blocks live inside it, so an
// updater's state (and a test) owns one whole library.
#include "SCSI/SRC/adaptec.h"
#include "SCSI/SRC/error.h"
#include "SCSI/SRC/library_io.h"
#include "SCSI/SRC/new.h"
#include "SCSI/SRC/scsilib.h"

namespace scsi_lib {

struct Library {
    Library(platform::Dos& dos, platform::Clock& clock, platform::Keyboard& keyboard, LibraryIo streams = {})
        : io(std::move(streams)), adaptec(dos, clock), scsilib(adaptec, io), error(adaptec, io),
          console(clock, keyboard, io) {}
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    LibraryIo io;
    Adaptec adaptec;
    Scsilib scsilib;
    ErrorReport error;
    Console console;
};

} // namespace scsi_lib
