#include "atp/core/stop_signals.h"

#include "atp/core/run_driver.h"

namespace atp {

void EndOnStopSignals(AtpProgram& p, std::function<int()> pending, std::function<void(int)> end) {
    // Every wait of the program idles the clock, so the hook is reached soon after the signal,
    // outside the handler, where writing the log is safe.
    p.machine.clock.addIdleHook([&p, pending = std::move(pending), end = std::move(end), ended = false]() mutable {
        if (ended) return;
        const int sig = pending();
        if (sig == 0) return;
        ended = true;
        EndRunLog(p);
        end(sig);
    });
}

} // namespace atp
