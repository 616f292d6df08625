// host/ops/systemd_notifier.h
// Tells systemd how the service is doing (sd_notify): READY=1 once the PLC runs, STATUS= with
// the tick and the rates about once a second, WATCHDOG=1 only while __tick keeps advancing
// (so that a PLC whose cycle hangs is restarted although the process is alive), STOPPING=1 at
// stop. Without NOTIFY_SOCKET in the environment it sends nothing and starts no thread.
//
// Constructor, start and stopping: the thread that runs the service, start after startPLC
// returned 0, stopping before stopPLC. The probes are called on the notifier's own thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavorin {

struct NotifierProbes {
    std::function<uint32_t()> tick;     // the module's __tick
    std::function<uint64_t()> samples;  // debug samples received so far
    // Something is traced: ready waits for the first sample as well as the first cycle.
    bool expect_samples = false;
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
    bool wait_stop(std::chrono::steady_clock::duration d);

    NotifierProbes probes_;
    bool active_ = false;
    std::chrono::microseconds watchdog_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool stopped_ = false;
    std::thread thread_;
};

// "tick 1234, 50.0 cycles/s, 50.0 samples/s"
std::string status_line(uint32_t tick, double cycles_per_second, double samples_per_second);

}  // namespace tavorin
