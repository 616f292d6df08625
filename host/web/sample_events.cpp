/*
 * Builds the text of `sample` events and caches the latest sample's head, its values per format,
 * and the finished event per set and format. event() holds the mutex throughout, replaces the
 * cache when a higher seq comes, and has join() assemble the text from fragment()'s pieces.
 * intern() gives streams with equal indices the same StreamSet, so that its address can serve as
 * the cache key.
 */
#include "host/web/sample_events.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "host/util/json_text.h"
#include "host/web/json_values.h"

namespace tavorin {

using nlohmann::json;

bool StreamSet::contains(int index) const {
    return std::binary_search(indices.begin(), indices.end(), index);
}

std::shared_ptr<const StreamSet> SampleEvents::intern(std::vector<int> indices) {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::lock_guard lock(mutex_);
    // A new key gets an empty weak_ptr here. The sweep below drops the other expired sets but
    // spares this key, which is filled in at the end.
    if (auto found = sets_[indices].lock()) return found;
    for (auto it = sets_.begin(); it != sets_.end();) {
        it = it->second.expired() && it->first != indices ? sets_.erase(it) : std::next(it);
    }
    auto set = std::make_shared<StreamSet>();
    set->indices = indices;
    set->by_path = indices;
    std::sort(set->by_path.begin(), set->by_path.end(),
              [&](int a, int b) { return catalog_.at(a).path < catalog_.at(b).path; });
    for (int i : set->by_path) set->keys.push_back(json_text(json(catalog_.at(i).path)));
    sets_[indices] = set;
    return set;
}

// The members in the order a JSON object of them prints: seq, t, tick, values.
std::string SampleEvents::head_of(const DecodedSample& sample) {
    const auto t =
        std::chrono::duration_cast<std::chrono::milliseconds>(sample.received.time_since_epoch())
            .count();
    return "event: sample\ndata: {\"seq\":" + std::to_string(sample.seq) +
           ",\"t\":" + std::to_string(t) + ",\"tick\":" + std::to_string(sample.tick) +
           ",\"values\":{";
}

const std::string& SampleEvents::fragment(Cached& c, int slot, bool iec_text) {
    const auto k = static_cast<std::size_t>(slot);
    const int f = iec_text ? 1 : 0;
    if (c.made[f].size() != c.sample->values.size()) {  // the first stream of this format
        // event() empties these vectors for each new sample, so a differing size means that no
        // slots are laid out yet for this format.
        c.fragments[f].assign(c.sample->values.size(), std::string());
        c.made[f].assign(c.sample->values.size(), false);
    }
    if (!c.made[f][k]) {
        // `traced` leads from the slot back to the catalog index, the reverse of the slot() lookup
        // in join().
        const Variable& v = catalog_.at(c.sample->layout->traced[k]);
        const Value& value = c.sample->values[k];
        c.fragments[f][k] =
            iec_text ? json_text(json(format_value(v, value))) : json_text(value_to_json(v, value));
        c.made[f][k] = true;
    }
    return c.fragments[f][k];
}

std::string SampleEvents::join(const DecodedSample& sample, const StreamSet& set, bool iec_text,
                               Cached* c) {
    // Without a cache everything is made from the sample itself, so an older sample leaves the
    // newer one's texts untouched.
    std::string out = c ? c->head : head_of(sample);
    for (std::size_t n = 0; n < set.by_path.size(); ++n) {
        if (n) out += ',';
        out += set.keys[n];
        out += ':';
        const int index = set.by_path[n];
        // A variable the sample does not carry keeps its key with null, so all events of one set
        // have the same keys.
        const int slot = sample.layout ? sample.layout->slot(index) : -1;
        if (slot < 0) {
            out += "null";
        } else if (c) {
            out += fragment(*c, slot, iec_text);
        } else {
            const Variable& v = catalog_.at(index);
            const Value& value = sample.values[static_cast<std::size_t>(slot)];
            out += iec_text ? json_text(json(format_value(v, value)))
                            : json_text(value_to_json(v, value));
        }
    }
    // Closes "values" and the outer object; the empty line ends the server-sent event.
    out += "}}\n\n";
    return out;
}

std::shared_ptr<const std::string> SampleEvents::event(
    const std::shared_ptr<const DecodedSample>& sample, const std::shared_ptr<const StreamSet>& set,
    bool iec_text) {
    const int f = iec_text ? 1 : 0;
    // Declared before the lock because locals are destroyed in reverse order: the mutex is
    // released first, then what may be the last reference to the old sample.
    std::shared_ptr<const DecodedSample> dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    if (latest_.sample && sample->seq < latest_.sample->seq) {
        // Older than the one kept: a stream that took it before a newer one came.
        return std::make_shared<const std::string>(join(*sample, *set, iec_text, nullptr));
    }
    if (!latest_.sample || latest_.sample->seq != sample->seq) {
        dropped = std::exchange(latest_.sample, sample);
        latest_.head = head_of(*sample);
        // Both formats are cleared together with the sample, or its old values would go out under
        // the new head.
        for (int i = 0; i < 2; ++i) {
            latest_.fragments[i].clear();
            latest_.made[i].clear();
            latest_.events[i].clear();
        }
    }
    auto& events = latest_.events[f];
    const auto found = events.find(set.get());
    if (found != events.end()) return found->second.second;
    auto text = std::make_shared<const std::string>(join(*sample, *set, iec_text, &latest_));
    // The entry holds the set as well as its text: while the address is a key, the set cannot be
    // freed and its address reused by a different one.
    events[set.get()] = {set, text};
    return text;
}

}  // namespace tavorin
