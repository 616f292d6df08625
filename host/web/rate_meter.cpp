/*
 * Keeps a short run of times and running counts under a mutex and gives the slope between the
 * oldest and the newest.
 */
#include "host/web/rate_meter.h"

namespace tavorin {

namespace {
constexpr std::chrono::seconds kWindow{2};
}

void RateMeter::record(Clock::time_point now, uint64_t count) {
    std::lock_guard lock(mutex_);
    points_.emplace_back(now, count);
    while (points_.size() > 2 && now - points_[1].first >= kWindow) points_.pop_front();
}

double RateMeter::rate() const {
    std::lock_guard lock(mutex_);
    if (points_.size() < 2) return 0.0;
    const auto& [t0, c0] = points_.front();
    const auto& [t1, c1] = points_.back();
    const double seconds = std::chrono::duration<double>(t1 - t0).count();
    // A count that went down would wrap in the unsigned subtraction and show as a huge rate.
    if (seconds <= 0 || c1 < c0) return 0.0;
    return static_cast<double>(c1 - c0) / seconds;
}

}  // namespace tavorin
