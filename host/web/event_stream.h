// host/web/event_stream.h
// One client's live stream (Server-Sent Events) of decoded samples, restricted to the
// variables it asked for and paced to at most `hz` events a second. Each event carries the
// latest sample at the time it is sent: a client that reads slowly skips samples, nothing
// queues up for it, and the debug session never waits for it. The stream subscribes to its
// variables in the debug session while it lives, and its `sample` events are serialised once
// for all streams of the same variables and format (sample_events.h).
//
// Events: `hello` (the variables streamed, the rate, and the stream's id), `sample` ({seq,
// tick, t, values: {path: value}}), `subscribed` ({vars: [path...]}, after its set was
// replaced: from the next sample on, exactly those paths), `forced` ({path: IEC text} of the
// streamed variables that are forced, sent at the start and on every change), `end` (the PLC
// stopped). A comment line every few seconds when idle.
//
// poll() runs on a server thread whenever the client can take more; it never blocks, and a
// stopping server sees every stream end at its next poll. resubscribe() runs on another.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/debug/debug_session.h"
#include "host/web/http_message.h"
#include "host/web/sample_events.h"
#include "host/web/service_view.h"

namespace tavorin {

// Counts live streams against --max-clients. Any thread.
class StreamSlots {
  public:
    // One taken slot, given back when it goes, on every way out.
    class Slot {
      public:
        explicit Slot(StreamSlots& slots) : slots_(&slots) {}
        ~Slot() {
            if (slots_) slots_->used_.fetch_sub(1);
        }
        Slot(Slot&& o) noexcept : slots_(std::exchange(o.slots_, nullptr)) {}
        Slot& operator=(Slot&&) = delete;
        Slot(const Slot&) = delete;

      private:
        StreamSlots* slots_;
    };

    explicit StreamSlots(int max) : max_(max) {}
    std::optional<Slot> try_take() {
        int n = used_.load();
        do {
            if (n >= max_) return std::nullopt;
        } while (!used_.compare_exchange_weak(n, n + 1));
        return std::optional<Slot>(std::in_place, *this);
    }
    int used() const { return used_.load(); }
    int max() const { return max_; }

  private:
    const int max_;
    std::atomic<int> used_{0};
};

class EventStream : public StreamSource {
  public:
    // iec_text: values as IEC text ("T#50ms") instead of JSON numbers, for text clients.
    // `id`: the stream's unguessable name in its hello. Subscribes to `indices` (waits for
    // the debug session to register them, about one tick period).
    EventStream(const ServiceView& service, SampleEvents& events, std::vector<int> indices, int hz,
                bool iec_text, const std::atomic<bool>& stopping, StreamSlots::Slot slot,
                std::string id = {});

    std::string poll(std::chrono::steady_clock::time_point now, bool& over) override;
    bool due(std::chrono::steady_clock::time_point now) const override;

    const std::string& id() const { return id_; }
    // Replaces the streamed variables (checked catalog indices); returns how many were asked
    // for. Any server thread; waits for the debug session to register them (or a newer set
    // asked for meanwhile, which replaces them), and the stream then sends `subscribed` and,
    // from the next sample carrying them, only those.
    std::size_t resubscribe(std::vector<int> indices);

    // `vars` as a client gives it: names separated by commas outside brackets (M[1,2] is one
    // name); empty for all variables.
    // Throws BadInput for an unknown or ambiguous name.
    static std::vector<int> parse_vars(const Catalog& catalog, const std::string& vars);

  private:
    std::string forced_event_if_changed(const ForcedValues& forced);
    std::string subscribed_event_if_changed();

    const ServiceView& s_;
    SampleEvents& events_;
    const std::string id_;
    std::shared_ptr<const StreamSet> set_;  // poll's own
    uint64_t generation_ = 0;               // the first generation that carries set_
    std::chrono::steady_clock::duration interval_;
    bool iec_text_;
    const std::atomic<bool>& stopping_;
    StreamSlots::Slot slot_;
    std::mutex change_mutex_;                  // one resubscribe at a time
    DebugSession::Subscription subscription_;  // its variables traced while it lives
    mutable std::mutex mutex_;                 // pending_, wanted_*, applied_seq_
    std::shared_ptr<const StreamSet> wanted_;  // the newest set asked for
    uint64_t wanted_seq_ = 0;                  // counts the requests
    uint64_t applied_seq_ = 0;                 // the newest request subscribed
    struct Pending {
        std::shared_ptr<const StreamSet> set;
        uint64_t generation;
    };
    std::optional<Pending> pending_;  // a new set, for poll to take up
    bool hello_sent_ = false;
    bool done_ = false;
    uint64_t last_seq_ = 0;
    std::chrono::steady_clock::time_point next_due_{};
    std::chrono::steady_clock::time_point last_write_{};
    std::string last_forced_;
};

}  // namespace tavorin
