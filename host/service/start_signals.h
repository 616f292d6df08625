// host/service/start_signals.h
// A stop signal that arrives while the start is busy with something long (the Python
// start-up file, --python-init) ends the process at once instead of waiting for it: nothing
// is running yet that a stop would have to save. Other signals are left for StopSignals::wait.
#pragma once

#include <atomic>
#include <thread>

#include "host/service/stop_signals.h"

namespace tavorin {

class StartSignals {
  public:
    // `what` names the step for the message ("--python-init").
    StartSignals(StopSignals& signals, const char* what);
    // The step is over: a signal that arrives from now on is StopSignals::wait's again.
    ~StartSignals();
    StartSignals(const StartSignals&) = delete;
    StartSignals& operator=(const StartSignals&) = delete;

  private:
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

}  // namespace tavorin
