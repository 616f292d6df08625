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

EventStream::EventStream(const ServiceView& service, std::vector<int> indices, int hz,
                         bool iec_text, const std::atomic<bool>& stopping, StreamSlots::Slot slot)
    : s_(service),
      indices_(std::move(indices)),
      interval_(duration_cast<steady_clock::duration>(duration<double>(1.0 / hz))),
      iec_text_(iec_text),
      stopping_(stopping),
      slot_(std::move(slot)),
      subscription_(service.session.subscribe(indices_)) {}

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
    std::sort(indices.begin(), indices.end());
    return indices;
}

std::string EventStream::poll(steady_clock::time_point now, bool& over) {
    if (done_) {
        over = true;
        return {};
    }
    if (stopping_.load()) {
        done_ = over = true;
        return event("end", {{"reason", "the service is stopping"}});
    }
    if (!hello_sent_) {
        hello_sent_ = true;
        last_write_ = now;
        json paths = json::array();
        for (int i : indices_) paths.push_back(s_.catalog.at(i).path);
        return "retry: " + std::to_string(kRetryMs) + "\n" +
               event("hello",
                     {{"vars", paths}, {"hz", 1.0 / duration<double>(interval_).count()}}) +
               forced_event_if_changed();
    }
    if (now < next_due_) return {};
    const auto sample = s_.hub.latest();
    if (!sample || sample->seq <= last_seq_) {
        if (s_.hub.closed()) {
            done_ = over = true;
            return event("end", {{"reason", "the PLC stopped"}});
        }
        if (now - last_write_ >= kKeepAlive) {
            last_write_ = now;
            return ": idle\n\n";
        }
        return {};
    }
    last_seq_ = sample->seq;
    // Paced from the previous due time, so that the average rate holds while the timing
    // jitters; a stream that fell far behind (or just began) starts a new schedule.
    next_due_ = next_due_ + interval_ < now ? now + interval_ : next_due_ + interval_;
    last_write_ = now;
    return forced_event_if_changed() + sample_event(*sample);
}

std::string EventStream::sample_event(const DecodedSample& sample) {
    json values = json::object();
    for (int i : indices_) {
        const Variable& v = s_.catalog.at(i);
        const Value* value = sample.find(i);
        if (!value)
            values[v.path] = nullptr;
        else if (iec_text_)
            values[v.path] = format_value(v, *value);
        else
            values[v.path] = value_to_json(v, *value);
    }
    const auto t = duration_cast<milliseconds>(sample.received.time_since_epoch()).count();
    return event("sample",
                 {{"seq", sample.seq}, {"tick", sample.tick}, {"t", t}, {"values", values}});
}

std::string EventStream::forced_event_if_changed() {
    const auto states = s_.session.states();
    json forced = json::object();
    for (int i : indices_) {
        const auto k = static_cast<std::size_t>(i);
        if (k >= states.size() || !states[k].forced) continue;
        const Variable& v = s_.catalog.at(i);
        forced[v.path] =
            states[k].forced_value ? json(format_value(v, *states[k].forced_value)) : json(nullptr);
    }
    std::string text = json_text(forced);
    if (text == last_forced_) return {};
    last_forced_ = text;
    return "event: forced\ndata: " + text + "\n\n";
}

}  // namespace tavorin
