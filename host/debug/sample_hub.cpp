/*
 * Looks up values in decoded samples by catalog index and hands samples from a publisher to its
 * readers. A published sample becomes an immutable shared object, so a reader can hold it after
 * the queue has dropped it. One mutex covers the queue, the pacing and the closing; publish and
 * close wake readers, taken and close wake a publisher waiting for room.
 */
#include "host/debug/sample_hub.h"

#include <algorithm>

namespace tavorin {

// Binary search, so traced must be ascending. With traced {3, 7, 9}, index 7 gives 1; index 8
// lands on 9, which does not match, and gives -1.
int SampleLayout::slot(int index) const {
    const auto it = std::lower_bound(traced.begin(), traced.end(), index);
    return it != traced.end() && *it == index ? static_cast<int>(it - traced.begin()) : -1;
}

const Value* ForcedValues::find(int index) const {
    const auto it = std::lower_bound(values.begin(), values.end(), index,
                                     [](const auto& e, int i) { return e.first < i; });
    return it != values.end() && it->first == index ? &it->second : nullptr;
}

const Value* DecodedSample::find(int index) const {
    if (!layout) return nullptr;
    const int at = layout->slot(index);
    // A values list shorter than the layout reads as not traced instead of running past its end.
    return at < 0 || static_cast<std::size_t>(at) >= values.size()
               ? nullptr
               : &values[static_cast<std::size_t>(at)];
}

std::optional<Value> DecodedSample::value_of(int index) const {
    const Value* v = find(index);
    return v ? std::optional<Value>(*v) : std::nullopt;
}

const Value* DecodedSample::forced_value(int index) const {
    return forced ? forced->find(index) : nullptr;
}

DecodedSample DecodedSample::of(uint64_t seq, uint32_t tick,
                                std::vector<std::pair<int, Value>> given) {
    // The loop below fills layout and values from this order, which gives slot its ascending list
    // and keeps the two in step.
    std::sort(given.begin(), given.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto layout = std::make_shared<SampleLayout>();
    DecodedSample s;
    s.seq = seq;
    s.tick = tick;
    s.received = std::chrono::system_clock::now();
    for (auto& [index, value] : given) {
        layout->traced.push_back(index);
        s.values.push_back(std::move(value));
    }
    s.layout = std::move(layout);
    s.forced = std::make_shared<ForcedValues>();
    return s;
}

void SampleHub::publish(DecodedSample sample) {
    auto shared = std::make_shared<const DecodedSample>(std::move(sample));
    std::shared_ptr<const DecodedSample> dropped;  // freed outside the lock
    {
        std::unique_lock lock(mutex_);
        if (pace_ && recent_.size() >= capacity_) {
            // Waiting releases the mutex, so readers can go on. With capacity 3 and samples 5, 6,
            // 7 kept, publishing 8 waits for taken(5) or higher, close or the time limit; after
            // that 5 is dropped in any case.
            room_.wait_for(lock, *pace_, [&] { return closed_ || recent_.front()->seq <= taken_; });
        }
        // Reads seq before the move below empties shared. As the mutex is held, a reader that sees
        // this number and then calls latest() waits for the push.
        latest_seq_.store(shared->seq, std::memory_order_release);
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

uint64_t SampleHub::latest_seq() const {
    return latest_seq_.load(std::memory_order_acquire);
}

std::shared_ptr<const DecodedSample> SampleHub::wait_newer(
    uint64_t after_seq, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] {
        return closed_ || (!recent_.empty() && recent_.back()->seq > after_seq);
    });
    // Checked again because the wait also ends on timeout or close; a newer sample is still handed
    // out after close.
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
        // A late report of a lower seq must not move the mark back.
        taken_ = std::max(taken_, seq);
    }
    room_.notify_all();
}

void SampleHub::close() {
    {
        std::lock_guard lock(mutex_);
        closed_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    room_.notify_all();
}

bool SampleHub::closed() const {
    return closed_.load(std::memory_order_acquire);
}

}  // namespace tavorin
