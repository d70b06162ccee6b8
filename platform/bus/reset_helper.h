#pragma once
// The package's reset helper (z47reset), for a device reset the kernel refuses the program: it
// holds the two capabilities the SG driver asks for and resets a KRZ47R on a node the program has
// open for reading and writing, and nothing else.
#include <string>

namespace platform {

// Where the package installs it.
const char* resetHelperPath();

// Runs the helper at path on the node open at fd, which should be at host:channel:target:lun.
// True when the device was reset; else message holds the helper's reason (or why it could not run).
bool runResetHelper(const std::string& path, int fd, const std::string& address, std::string& message);

} // namespace platform
