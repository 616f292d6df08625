// host/ops/systemd_notifier.h
// Tells systemd how the service is doing (sd_notify): READY=1 once the PLC runs, STATUS= with
// the tick and the rates about once a second, WATCHDOG=1 only while __tick keeps advancing
// (so that a PLC whose cycle hangs is restarted although the process is alive), STOPPING=1 at
// stop. Without NOTIFY_SOCKET in the environment it sends nothing.
//
// The same thread watches the cycle (when the task monitor is there): once no cycle has ended
// for 2 periods, whether one hangs or none ever started, it reports "cycle stalled: no cycle
// ended for X ms since tick N" once per stall, puts it in STATUS= and sends no more watchdog
// pings until cycles end again, so that systemd restarts the service. Without NOTIFY_SOCKET
// the thread runs only for this watch.
//
// Constructor, start and stopping: the thread that runs the service, start after startPLC
// returned 0, stopping before stopPLC. The probes are called on the notifier's own thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/util/stoppable_thread.h"
#include "runtime/task_monitor.h"

namespace tavorin {

struct NotifierProbes {
    std::function<uint32_t()> tick;     // the module's __tick
    std::function<uint64_t()> samples;  // debug samples received so far
    // Something is traced: ready waits for the first sample as well as the first cycle.
    bool expect_samples = false;
    // The task monitor's figures; empty, or giving nothing, when the module has none.
    std::function<std::optional<TavorinMonitorFigures>()> monitor = {};
    // True once the run has ended by itself (a cycle limit): no cycle is expected any more.
    std::function<bool()> finished = {};
    // Logs a critical message (the stall).
    std::function<void(const std::string&)> critical = {};
};

// Decides when the cycle has stalled: no cycle ended for more than 2 periods since the latest
// end (or the start, when none has ended). One message per stall; a cycle that ends starts a
// new watch. Not thread-safe; the notifier's thread owns it.
class StallWatch {
  public:
    // `now_ns` on the module's monotonic clock (CLOCK_MONOTONIC). The message, once per stall.
    std::optional<std::string> check(const TavorinMonitorFigures& f, int64_t now_ns);
    bool stalled() const { return stalled_; }

  private:
    bool stalled_ = false;
    uint64_t seen_count_ = 0;
};

class SystemdNotifier {
  public:
    explicit SystemdNotifier(NotifierProbes probes);
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    bool active() const { return active_; }
    // The watchdog period systemd asked for (WATCHDOG_USEC), zero when none.
    std::chrono::microseconds watchdog() const { return watchdog_; }

    void start();
    void stopping();  // STOPPING=1, then ends the thread; idempotent

  private:
    void loop();
    // Checks for a stall; true while the cycle is stalled.
    bool watch_cycle();
    bool wait_stop(std::chrono::steady_clock::duration d);

    NotifierProbes probes_;
    bool active_ = false;
    std::chrono::microseconds watchdog_{0};
    bool stopped_ = false;  // the run thread's
    StoppableThread thread_;
    StallWatch stall_;
    std::string stall_text_;
};

// "tick 1234, 50.0 cycles/s, 50.0 samples/s"
std::string status_line(uint32_t tick, double cycles_per_second, double samples_per_second);

}  // namespace tavorin
