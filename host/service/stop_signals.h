// host/service/stop_signals.h
#pragma once
#include <chrono>
#include <optional>

namespace tavorin {

// SIGINT and SIGTERM, blocked in every thread and taken only by wait(). Construct it on the
// main thread before any other thread exists: threads inherit the mask, so no other thread
// is interrupted by them. SIGPIPE is ignored meanwhile, and nowhere else in the service: a
// trace reader or a web client that goes away makes the writes fail instead of ending the
// process. Restores the mask and the handlers when destroyed.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    // Waits until a stop signal arrives (its number) or the time has passed (nullopt).
    std::optional<int> wait(std::chrono::nanoseconds timeout);
};

}  // namespace tavorin
