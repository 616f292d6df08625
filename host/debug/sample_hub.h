// host/debug/sample_hub.h
// The decoded samples, from the debug session to any number of readers (CSV writer, web
// clients, Modbus reads, status), each at its own pace.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/module/iec_value.h"

namespace tavorin {

// The variables traced under one set of registrations (a generation), in the order the
// module packs them. Shared by every sample of that generation.
struct SampleLayout {
    uint64_t generation = 0;  // 1, 2, 3 ... for each traced set the session registered
    std::vector<int> traced;  // catalog indices, ascending
    // The position of a catalog index in `traced`, or -1 when it is not traced.
    int slot(int index) const;
};

// The forced variables at the moment of a sample, ascending by catalog index, with the values
// they are forced to. Shared by the samples taken while the forces stay the same.
struct ForcedValues {
    std::vector<std::pair<int, Value>> values;
    const Value* find(int index) const;  // null when not forced
};

// One decoded debug sample: the values of one cycle, only of the variables traced then.
struct DecodedSample {
    uint64_t seq = 0;   // 1, 2, 3 ... in the order received
    uint32_t tick = 0;  // the cycle it was packed in
    std::chrono::system_clock::time_point received;
    std::shared_ptr<const SampleLayout> layout;  // never null in a published sample
    std::vector<Value> values;                   // by position in layout->traced
    std::shared_ptr<const ForcedValues> forced;  // never null in a published sample

    // The variable's value in this sample; null when it was not traced.
    const Value* find(int index) const;
    std::optional<Value> value_of(int index) const;
    const Value* forced_value(int index) const;  // null when it was not forced
    // A sample put together by hand (tests, fakes): the values given, nothing forced.
    static DecodedSample of(uint64_t seq, uint32_t tick, std::vector<std::pair<int, Value>> values);
};

// Keeps the latest sample and the most recent ones, and lets any number of readers take them
// at their own pace. publish: the debug reader thread only. Every other member: any thread.
// Never blocks the publisher longer than a pointer swap under a mutex, unless one reader paces
// it (pace_by_reader).
class SampleHub {
  public:
    explicit SampleHub(std::size_t recent = 1024) : capacity_(recent) {}

    void publish(DecodedSample sample);
    std::shared_ptr<const DecodedSample> latest() const;  // null before the first sample
    uint64_t latest_seq() const;                          // 0 before the first sample
    // Waits until a sample with seq > after_seq exists, the timeout passes or close() is
    // called; returns the latest sample (null if none / closed with none newer).
    std::shared_ptr<const DecodedSample> wait_newer(uint64_t after_seq,
                                                    std::chrono::milliseconds timeout) const;
    // The kept samples with seq > after_seq, oldest first, waiting as wait_newer does when
    // there is none yet. A reader that falls more than `recent` samples behind sees a gap in
    // seq: those samples are gone for it.
    std::vector<std::shared_ptr<const DecodedSample>> wait_all_newer(
        uint64_t after_seq, std::chrono::milliseconds timeout) const;
    // One reader that must see every sample (the trace output of a virtual-time run): from now
    // on publish waits, at most `most` each time, rather than drop a sample that reader has
    // not taken yet; the reader reports with taken(seq) how far it got.
    void pace_by_reader(std::chrono::milliseconds most);
    void taken(uint64_t seq) const;
    void close();  // at stop: wakes every waiter; later waits return at once
    bool closed() const;

  private:
    const std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::condition_variable room_;  // the paced reader took a sample
    std::optional<std::chrono::milliseconds> pace_;
    mutable uint64_t taken_ = 0;
    std::deque<std::shared_ptr<const DecodedSample>> recent_;
    // Written under mutex_ (so that a waiter cannot miss the change), read without it by the
    // cheap checks of many readers.
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> latest_seq_{0};  // recent_.back()->seq, or 0
};

}  // namespace tavorin
