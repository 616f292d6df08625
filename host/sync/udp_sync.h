// Tick alignment to an external clock whose events arrive as UDP datagrams: each datagram from
// an allowed source is one event; the first few calibrate (align_tick(-1)), every later one
// aligns the tick (align_tick(percent)); when the module refuses a calibration, the next events
// calibrate again. Datagrams from other sources are dropped and counted,
// and so is, once the module has calibrated, an event that comes less than half the calibrated
// period after the last one counted: an allowed source that floods the port cannot make the
// module re-arm its timer faster than the clock ticks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/net/endpoint.h"
#include "host/sync/sync_options.h"
#include "host/util/fd_wait.h"

namespace tavorin {

class UdpSync {
  public:
    // Host thread, before startPLC: binds the socket, so that a port already in use is reported
    // before the PLC runs. `align_tick` is the module's. Throws BadInput for a malformed
    // address and RuntimeFailure when the socket cannot be bound (naming the address and why).
    // `period` is the module's align_tick_period (null when the module lacks it: then no event
    // is dropped for coming too soon).
    UdpSync(const SyncOptions& options, void (*align_tick)(int32_t target_percent),
            int64_t (*period)(void) = nullptr);
    ~UdpSync();  // stop()
    UdpSync(const UdpSync&) = delete;
    UdpSync& operator=(const UdpSync&) = delete;

    // After startPLC returned 0: starts the receiving thread, the only caller of align_tick.
    void start();
    // Before stopPLC: ends the thread promptly (it waits on the socket and a stop signal) and
    // joins it. Idempotent.
    void stop();

    // The bound address, with the port the system chose for port 0.
    const Endpoint& address() const { return bound_; }

    struct Stats {
        uint64_t calibration = 0;  // events passed as align_tick(-1)
        uint64_t alignment = 0;    // events passed as align_tick(percent)
        uint64_t dropped = 0;      // datagrams from sources outside the allow-list
        uint64_t too_soon = 0;     // events less than half the calibrated period after the last
    };
    Stats stats() const;  // any thread

  private:
    void run();
    void receive_all();

    bool too_soon(std::chrono::steady_clock::time_point now);

    void (*align_tick_)(int32_t);
    int64_t (*period_)(void);
    std::optional<std::chrono::steady_clock::time_point> last_counted_;  // the run thread's
    AllowList allow_;
    uint64_t calibrate_;
    uint64_t calibrating_left_;  // calibration events still to pass; the run thread's
    int32_t percent_;
    Endpoint bound_;
    int socket_ = -1;
    FdWait wait_{"--sync-udp"};
    std::thread thread_;
    std::atomic<uint64_t> calibration_{0};
    std::atomic<uint64_t> alignment_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<uint64_t> too_soon_{0};
};

}  // namespace tavorin
