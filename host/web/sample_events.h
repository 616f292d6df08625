// host/web/sample_events.h
// The `sample` events of the live streams, each serialised once: streams with the same set of
// variables and format share one text of each sample, and with many different sets each
// variable's value is serialised once per sample and format and joined per set. Only the
// latest sample is kept serialised (streams send nothing older), so the cache is bounded by
// one sample's values and the distinct sets of the streams that asked for it.
//
// Every member: any server thread, at once; the work is done under one mutex, by whichever
// stream asks first, and never waits for a client.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"

namespace tavorin {

// One set of streamed variables, shared by every stream that streams exactly these.
struct StreamSet {
    std::vector<int> indices;       // ascending
    std::vector<int> by_path;       // the same, in the order of their paths (the JSON order)
    std::vector<std::string> keys;  // JSON text of each path, in by_path order
    bool contains(int index) const;
};

class SampleEvents {
  public:
    explicit SampleEvents(const Catalog& catalog) : catalog_(catalog) {}

    // The one StreamSet of these indices (any order, repeats ignored) while anyone holds it.
    std::shared_ptr<const StreamSet> intern(std::vector<int> indices);

    // The text of the `sample` event of `sample` for the set, as JSON values or IEC text:
    // {"seq", "t", "tick", "values": {path: value, or null where not traced}}.
    std::shared_ptr<const std::string> event(const std::shared_ptr<const DecodedSample>& sample,
                                             const std::shared_ptr<const StreamSet>& set,
                                             bool iec_text);

  private:
    struct Cached {
        std::shared_ptr<const DecodedSample> sample;
        std::string head;                       // up to "values":{
        std::vector<std::string> fragments[2];  // by layout slot; [1]: IEC text
        std::vector<bool> made[2];
        std::map<const StreamSet*,
                 std::pair<std::shared_ptr<const StreamSet>, std::shared_ptr<const std::string>>>
            events[2];
    };
    static std::string head_of(const DecodedSample& sample);
    const std::string& fragment(Cached& c, int slot, bool iec_text);  // under mutex_
    std::string join(const DecodedSample& sample, const StreamSet& set, bool iec_text, Cached* c);

    const Catalog& catalog_;
    std::mutex mutex_;
    std::map<std::vector<int>, std::weak_ptr<const StreamSet>> sets_;
    Cached latest_;
};

}  // namespace tavorin
