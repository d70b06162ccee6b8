#include "workbench/xcdb.h"

#include "wiring/platform.h"

namespace xcdb {

Xcdb::Xcdb(platform::Platform& platform_)
    : platform(platform_), console(platform_.screen(), platform_.text(), platform_.keyboard()) {
    console.exitProgram = [this](int status) { platform.exit(status); };
}

Xcdb::~Xcdb() = default;

} // namespace xcdb
