#include "host/web/login_throttle.h"

#include <algorithm>

namespace tavorin {

using namespace std::chrono;

namespace {
constexpr milliseconds kFirstDelay{1000};
constexpr milliseconds kLongestDelay{60000};
// A record this long past its delay is dropped, so the map stays small.
constexpr minutes kForgetAfter{15};
constexpr std::size_t kTidyAbove = 1024;
}  // namespace

milliseconds LoginThrottle::delay_after(unsigned failures) {
    if (failures == 0) return milliseconds(0);
    const unsigned doublings = std::min(failures - 1, 16u);
    return std::min(kFirstDelay * (1u << doublings), kLongestDelay);
}

milliseconds LoginThrottle::wait_for(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    const auto it = records_.find(address);
    if (it == records_.end() || it->second.retry_at <= now) return milliseconds(0);
    return ceil<milliseconds>(it->second.retry_at - now);
}

milliseconds LoginThrottle::failed(const std::string& address, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (records_.size() > kTidyAbove) forget_old(now);
    Record& r = records_[address];
    r.failures += 1;
    const milliseconds delay = delay_after(r.failures);
    r.retry_at = now + delay;
    return delay;
}

void LoginThrottle::succeeded(const std::string& address) {
    std::lock_guard lock(mutex_);
    records_.erase(address);
}

void LoginThrottle::forget_old(Clock::time_point now) {
    std::erase_if(records_,
                  [&](const auto& kv) { return kv.second.retry_at + kForgetAfter < now; });
}

}  // namespace tavorin
