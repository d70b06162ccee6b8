#pragma once
// A run broken off from outside (SIGTERM, SIGHUP, SIGINT) still puts the drive's line into the log,
// with the values measured so far and the stop mark, before the program ends.
#include <functional>

#include "atp/core/atp_program.h"

namespace atp {

// pending gives the stop signal that came (0: none; the handler only notes it). On the first pass of
// a wait after one came, the run's log line is ended and end(signal) ends the program.
void EndOnStopSignals(AtpProgram& p, std::function<int()> pending, std::function<void(int)> end);

} // namespace atp
