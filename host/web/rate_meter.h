// host/web/rate_meter.h
// Samples per second over the last two seconds, from the debug session's running count of
// received samples, recorded a few times a second by the web server's monitor thread.
// record: one thread; rate: any thread.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>

namespace tavorin {

class RateMeter {
  public:
    using Clock = std::chrono::steady_clock;
    void record(Clock::time_point now, uint64_t count);
    double rate() const;  // 0 until two records span time

  private:
    mutable std::mutex mutex_;
    std::deque<std::pair<Clock::time_point, uint64_t>> points_;
};

}  // namespace tavorin
