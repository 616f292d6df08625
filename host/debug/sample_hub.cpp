#include "host/debug/sample_hub.h"

#include <algorithm>

namespace tavorin {

void SampleHub::publish(DecodedSample sample) {
    auto shared = std::make_shared<const DecodedSample>(std::move(sample));
    std::shared_ptr<const DecodedSample> dropped;  // freed outside the lock
    {
        std::unique_lock lock(mutex_);
        if (pace_ && recent_.size() >= capacity_) {
            room_.wait_for(lock, *pace_, [&] { return closed_ || recent_.front()->seq <= taken_; });
        }
        recent_.push_back(std::move(shared));
        if (recent_.size() > capacity_) {
            dropped = std::move(recent_.front());
            recent_.pop_front();
        }
    }
    changed_.notify_all();
}

std::shared_ptr<const DecodedSample> SampleHub::latest() const {
    std::lock_guard lock(mutex_);
    return recent_.empty() ? nullptr : recent_.back();
}

std::shared_ptr<const DecodedSample> SampleHub::wait_newer(
    uint64_t after_seq, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return closed_ || (!recent_.empty() && recent_.back()->seq > after_seq);
    });
    if (recent_.empty() || recent_.back()->seq <= after_seq) return nullptr;
    return recent_.back();
}

std::vector<std::shared_ptr<const DecodedSample>> SampleHub::wait_all_newer(
    uint64_t after_seq, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return closed_ || (!recent_.empty() && recent_.back()->seq > after_seq);
    });
    std::vector<std::shared_ptr<const DecodedSample>> out;
    for (const auto& s : recent_) {
        if (s->seq > after_seq) out.push_back(s);
    }
    return out;
}

void SampleHub::pace_by_reader(std::chrono::milliseconds most) {
    std::lock_guard lock(mutex_);
    pace_ = most;
}

void SampleHub::taken(uint64_t seq) const {
    {
        std::lock_guard lock(mutex_);
        taken_ = std::max(taken_, seq);
    }
    room_.notify_all();
}

void SampleHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
    room_.notify_all();
}

bool SampleHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tavorin
