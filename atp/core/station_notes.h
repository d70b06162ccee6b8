#pragma once
// What keeps the station from testing (no access to the drive's device, a refused reset, no fixture
// card), shown where the operator looks during a run: the message window, and item 1's result.
#include <string>
#include <vector>

#include "atp/core/atp_program.h"

namespace atp {

// The message window's lines for one note: cut at blanks to the window's width.
std::vector<std::string> StationNoteLines(const std::string& note);

// Shows the station's new notes in the message window. True when the drive cannot be reached
// because of the station (this user's rights, not the drive): the run then ends without a verdict
// and without a drive line, and the screen says that the station is not set up.
bool StationNotSetUp(AtpProgram& p);

} // namespace atp
