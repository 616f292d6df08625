/*
 * Matches each packed sample to the registrations in force at its tick, turns its bytes into
 * values, and keeps the tallies behind the received and lost counts. begin closes the previous set
 * and queues a new one; decode picks the set by tick, folds older ones into running totals and
 * drops them. Ticks must therefore reach decode in order.
 */
#include "host/debug/sample_decoder.h"

#include <algorithm>

#include "host/errors.h"

namespace tavorin {

void SampleDecoder::begin(uint32_t last_old, uint32_t first, std::vector<int> traced,
                          bool ambiguous_first, uint64_t generation) {
    // Sample bytes follow table order with one value per variable, so an unsorted or repeated
    // index would shift every later value.
    std::sort(traced.begin(), traced.end());
    traced.erase(std::unique(traced.begin(), traced.end()), traced.end());
    if (!live_.empty() && !live_.back().end) {
        live_.back().end = last_old;
        live_.back().end_by_change = true;
    }
    Generation g;
    g.first = first;
    auto layout = std::make_shared<SampleLayout>();
    layout->generation = generation;
    layout->traced = std::move(traced);
    g.layout = std::move(layout);
    g.ambiguous_first = ambiguous_first;
    live_.push_back(std::move(g));
}

SampleDecoder::Fate SampleDecoder::decode(uint32_t tick, std::span<const uint8_t> bytes,
                                          std::shared_ptr<const SampleLayout>& layout,
                                          std::vector<Value>& values) {
    values.clear();
    // The set in force: the newest whose first tick is not after the sample's.
    std::size_t g = live_.size();
    while (g > 0 && !at_or_after(tick, live_[g - 1].first)) --g;
    if (g == 0) return Fate::untraced;
    --g;
    // Samples arrive in tick order: older sets get no more of them.
    for (std::size_t i = 0; i < g; ++i) {
        // Folded before the erase, so the totals never shrink; begin has already given these older
        // sets their end.
        folded_cycles_ += cycles(live_[i]);
        folded_received_ += live_[i].received;
    }
    live_.erase(live_.begin(), live_.begin() + static_cast<std::ptrdiff_t>(g));
    Generation& gen = live_.front();

    const std::vector<int>& traced = gen.layout->traced;
    if (traced.empty()) return Fate::untraced;
    if (gen.ambiguous_first && tick == gen.first) return Fate::ambiguous;
    // Tested after the empty set, for which a sample of size 0 is no stop signal.
    if (bytes.empty()) return Fate::stop;
    std::size_t at = 0;
    values.reserve(traced.size());
    try {
        for (int index : traced) {
            const Variable& v = catalog_.at(index);
            Value value;
            at += decode_value(v, bytes.subspan(at), value);
            values.push_back(std::move(value));
        }
    } catch (const RuntimeFailure&) {
        // One past the size can never equal it, so the check below rejects the sample, as it does
        // leftover bytes.
        at = bytes.size() + 1;  // too short: a mismatch like any other
    }
    if (at != bytes.size()) {
        values.clear();
        ++mismatched_;
        return Fate::mismatched;
    }
    layout = gen.layout;
    ++gen.received;
    gen.last_seen = tick;
    if (tick == gen.first) gen.saw_first = true;
    return Fate::decoded;
}

void SampleDecoder::finish(uint32_t final_tick) {
    // end_by_change stays false, so cycles counts the final tick even without its sample.
    if (!live_.empty() && !live_.back().end) live_.back().end = final_tick;
}

uint64_t SampleDecoder::cycles(const Generation& g) {
    if (g.layout->traced.empty()) return 0;
    const uint32_t lo = g.saw_first ? g.first : g.first + 1;
    uint32_t hi;
    if (g.end) {
        // With first 10 and end 20 by a change, neither sampled, this counts 11 to 19, nine
        // cycles; with both sampled, eleven.
        hi = g.end_by_change && g.last_seen != g.end ? *g.end - 1 : *g.end;
    } else if (g.last_seen) {
        hi = *g.last_seen;
    } else {
        return 0;
    }
    // First 10 and end 11, neither sampled, give lo 11 and hi 10; the unsigned difference would
    // otherwise count 2^32 cycles.
    if (!at_or_after(hi, lo)) return 0;
    return uint64_t{static_cast<uint32_t>(hi - lo)} + 1;
}

uint64_t SampleDecoder::received() const {
    uint64_t n = folded_received_;
    for (const Generation& g : live_) n += g.received;
    return n;
}

uint64_t SampleDecoder::lost() const {
    uint64_t expected = folded_cycles_;
    for (const Generation& g : live_) expected += cycles(g);
    const uint64_t got = received();
    return expected > got ? expected - got : 0;
}

}  // namespace tavorin
