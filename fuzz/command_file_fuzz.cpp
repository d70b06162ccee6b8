// The command file reader on any bytes, read from a file as the workbench reads scsi.cmd.
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "workbench/command_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("scsi.cmd", 0);
    if (fd < 0) return 0;
    if (write(fd, data, size) == ssize_t(size)) {
        std::string path = "/proc/self/fd/" + std::to_string(fd);
        xcdb::CommandTable table{};
        int16_t count = 0;
        xcdb::ReadCommandFile(path.c_str(), table, count);
    }
    close(fd);
    return 0;
}
