/*
 * Turns the debug session's samples into Server-Sent Events text for one client, handed out piece
 * by piece as the server polls. The first poll greets the client with its variables and current
 * forces; later ones send a changed variable set at once and samples at the stream's pace, until
 * the service stops or the hub closes. A change of variables arrives on another thread: it is
 * registered with the debug session first, then left in pending_ under mutex_. The next poll takes
 * it up, so set_ and generation_ are touched by the polling side alone once the stream is built.
 */
#include "host/web/event_stream.h"

#include <nlohmann/json.hpp>

#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/errors.h"
#include "host/module/catalog.h"
#include "host/util/json_text.h"
#include "host/web/json_values.h"

namespace tavorin {

using namespace std::chrono;
using nlohmann::json;

namespace {
constexpr seconds kKeepAlive{5};
// The browser waits this long before it reconnects a broken stream.
constexpr int kRetryMs = 1000;

std::string event(const char* name, const json& data) {
    return std::string("event: ") + name + "\ndata: " + json_text(data) + "\n\n";
}
}  // namespace

// `hz` must be above zero: 20 gives an interval of 50 ms. set_ is declared before subscription_
// and so is initialised first, which lets `indices` be read for the one and then moved into the
// other.
EventStream::EventStream(const ServiceView& service, SampleEvents& events, std::vector<int> indices,
                         int hz, bool iec_text, const std::atomic<bool>& stopping,
                         StreamSlots::Slot slot, std::string id)
    : s_(service),
      events_(events),
      id_(std::move(id)),
      set_(events.intern(indices)),
      interval_(duration_cast<steady_clock::duration>(duration<double>(1.0 / hz))),
      iec_text_(iec_text),
      stopping_(stopping),
      slot_(std::move(slot)),
      subscription_(service.session.subscribe(std::move(indices))) {
    generation_ = subscription_.generation();
}

// Requests that come while one is applied (a page scrolling) collapse: the first to follow
// applies the newest set, and those it covers return at once.
std::size_t EventStream::resubscribe(std::vector<int> indices) {
    auto set = events_.intern(std::move(indices));
    const std::size_t count = set->indices.size();
    uint64_t mine = 0;
    {
        std::lock_guard lock(mutex_);
        wanted_ = set;
        mine = ++wanted_seq_;
    }
    std::lock_guard serial(change_mutex_);
    std::shared_ptr<const StreamSet> newest;
    uint64_t newest_seq = 0;
    {
        std::lock_guard lock(mutex_);
        // With request 1 being applied while 2 and 3 wait, whichever enters next applies set 3 and
        // records 3; the other then finds 3 >= its own number and returns.
        if (applied_seq_ >= mine) return count;
        newest = wanted_;
        newest_seq = wanted_seq_;
    }
    // Called without mutex_, since it waits for the debug session and poll and due need that lock.
    subscription_.change(newest->indices);
    std::lock_guard lock(mutex_);
    applied_seq_ = newest_seq;
    // Overwrites a set poll has not taken up yet, so the client is told only of the newest.
    pending_ = Pending{newest, subscription_.generation()};
    return count;
}

std::vector<int> EventStream::parse_vars(const Catalog& catalog, const std::string& vars) {
    std::vector<int> indices;
    std::vector<bool> seen(catalog.variables().size(), false);
    // Split only at commas outside brackets: "OUT_A,M[1,2]" is two names.
    for (const std::string& name : split_names(vars)) {
        const int index = catalog.resolve(name).index;
        if (!seen[static_cast<std::size_t>(index)]) indices.push_back(index);
        seen[static_cast<std::size_t>(index)] = true;
    }
    if (indices.empty())
        for (const Variable& v : catalog.variables()) indices.push_back(v.index);
    // The same variables named in another order give the same list.
    std::sort(indices.begin(), indices.end());
    return indices;
}

std::string EventStream::poll(steady_clock::time_point now, bool& over) {
    if (done_) {
        over = true;
        return {};
    }
    // Checked before the hello, so a stream first polled during a stop sends only `end`.
    if (stopping_.load()) {
        done_ = over = true;
        return event("end", {{"reason", "the service is stopping"}});
    }
    if (!hello_sent_) {
        hello_sent_ = true;
        last_write_ = now;
        json paths = json::array();
        for (int i : set_->indices) paths.push_back(s_.catalog.at(i).path);
        json hello = {{"vars", paths}, {"hz", 1.0 / duration<double>(interval_).count()}};
        if (!id_.empty()) hello["stream"] = id_;
        // The forces as the latest sample shows them, or as they are before the first one.
        const auto latest = s_.hub.latest();
        ForcedValues now_forced;
        if (latest && latest->forced) {
            now_forced = *latest->forced;
        } else {
            const auto states = s_.session.states();
            for (std::size_t i = 0; i < states.size(); ++i) {
                if (states[i].forced && states[i].forced_value)
                    now_forced.values.emplace_back(static_cast<int>(i), *states[i].forced_value);
            }
        }
        return "retry: " + std::to_string(kRetryMs) + "\n" + event("hello", hello) +
               forced_event_if_changed(now_forced);
    }
    std::string out = subscribed_event_if_changed();
    if (!out.empty()) last_write_ = now;
    // With a 50 ms interval, a sample due at 100 ms and sent at 107 leaves the next due at 150;
    // sent at 160, it leaves 210, as 150 has passed.
    if (now < next_due_) return out;
    const auto sample = s_.hub.latest();
    // A sample of an earlier generation may lack a variable just subscribed.
    if (!sample || sample->seq <= last_seq_ ||
        (sample->layout && sample->layout->generation < generation_)) {
        // Looked at only when no new sample is usable, so the last one still goes out before
        // `end`.
        if (s_.hub.closed()) {
            done_ = over = true;
            return out + event("end", {{"reason", "the PLC stopped"}});
        }
        if (out.empty() && now - last_write_ >= kKeepAlive) {
            last_write_ = now;
            return ": idle\n\n";
        }
        return out;
    }
    last_seq_ = sample->seq;
    // Paced from the previous due time, so that the average rate holds while the timing
    // jitters; a stream that fell far behind (or just began) starts a new schedule.
    next_due_ = next_due_ + interval_ < now ? now + interval_ : next_due_ + interval_;
    last_write_ = now;
    if (sample->forced) out += forced_event_if_changed(*sample->forced);
    return out + *events_.event(sample, set_, iec_text_);
}

bool EventStream::due(steady_clock::time_point now) const {
    if (done_ || !hello_sent_ || stopping_.load() || now - last_write_ >= kKeepAlive) return true;
    {
        // Only pending_ is shared with resubscribe; the other fields read here belong to poll,
        // which does not run meanwhile.
        std::lock_guard lock(mutex_);
        if (pending_) return true;
    }
    if (now >= next_due_ && s_.hub.latest_seq() > last_seq_) return true;
    return s_.hub.closed();
}

std::string EventStream::subscribed_event_if_changed() {
    std::optional<Pending> taken;
    {
        std::lock_guard lock(mutex_);
        taken.swap(pending_);
    }
    if (!taken) return {};
    set_ = std::move(taken->set);
    generation_ = taken->generation;
    json paths = json::array();
    for (int i : set_->indices) paths.push_back(s_.catalog.at(i).path);
    std::string out = event("subscribed", {{"vars", paths}});
    // The forces may be unchanged, but the new set can show or hide some of them.
    if (const auto latest = s_.hub.latest(); latest && latest->forced)
        out += forced_event_if_changed(*latest->forced);
    return out;
}

std::string EventStream::forced_event_if_changed(const ForcedValues& now_forced) {
    json forced = json::object();
    for (const auto& [index, value] : now_forced.values) {
        if (!set_->contains(index)) continue;
        const Variable& v = s_.catalog.at(index);
        forced[v.path] = format_value(v, value);
    }
    std::string text = json_text(forced);
    // last_forced_ starts empty while no forces serialise as "{}", so the first call always yields
    // an event.
    if (text == last_forced_) return {};
    last_forced_ = text;
    return "event: forced\ndata: " + text + "\n\n";
}

}  // namespace tavorin
