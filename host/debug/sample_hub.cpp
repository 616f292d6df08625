#include "host/debug/sample_hub.h"

namespace tavorin {

void SampleHub::publish(DecodedSample sample) {
    auto shared = std::make_shared<const DecodedSample>(std::move(sample));
    std::shared_ptr<const DecodedSample> dropped;  // freed outside the lock
    {
        std::lock_guard lock(mutex_);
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

void SampleHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool SampleHub::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace tavorin
