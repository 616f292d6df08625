// The task monitor's interval clock: counts of a free-running counter (platform/cycle_counter.h)
// turned into monotonic nanoseconds at a rate found against the platform's monotonic clock.
//
// A pair is one monotonic reading taken between two counter readings; it stands for the
// midpoint of the two counts, and a pair whose counts lie further apart than the clock accepts
// (the thread was interrupted between them) is refused and changes nothing. The clock keeps an
// anchor pair and a rate in nanoseconds per count (32.32 fixed point): a count converts to the
// anchor's time plus the counts since the anchor at that rate. Each accepted pair becomes the
// anchor and sets the rate from the counts and nanoseconds since the anchor before it; the next
// pair is due twice that span later, at most a second. A conversion's error is then the span
// since the anchor times the rate's error, which is the pairs' uncertainty (some tens of ns)
// over the span before: about twice that uncertainty while the spans grow and once it at a
// second. The rate also follows the monotonic clock's own adjustments (NTP slewing) within a
// second. A span is the counter's own measure, so a pair is due at once when the counter reads
// below the anchor.
//
// With a rate of exactly one nanosecond per count, the anchor at 0 and no pair ever due, a
// conversion is the identity: the clock then passes the monotonic clock's own readings through.
#pragma once

#include <cstdint>

__extension__ typedef unsigned __int128 TvClockWide;

struct TvIntervalClock {
    uint64_t anchor_count;
    int64_t anchor_ns;
    uint64_t rate;       // ns per count, 32.32
    uint64_t span;       // counts after the anchor at which the next pair is due
    uint64_t max_span;   // about a second of counts
    uint64_t max_width;  // the widest pair accepted, in counts
};

inline constexpr uint64_t kTvClockRateOne = uint64_t{1} << 32;

// The identity: the counts are monotonic nanoseconds already.
inline TvIntervalClock tv_clock_identity(void) {
    return TvIntervalClock{0, 0, kTvClockRateOne, UINT64_MAX, UINT64_MAX, 0};
}

inline uint64_t tv_clock_duration(const TvIntervalClock& clock, uint64_t counts) {
    return static_cast<uint64_t>((static_cast<TvClockWide>(counts) * clock.rate) >> 32);
}

// The monotonic time of `count`.
inline int64_t tv_clock_ns(const TvIntervalClock& clock, uint64_t count) {
    if (count >= clock.anchor_count)
        return clock.anchor_ns +
               static_cast<int64_t>(tv_clock_duration(clock, count - clock.anchor_count));
    return clock.anchor_ns -
           static_cast<int64_t>(tv_clock_duration(clock, clock.anchor_count - count));
}

inline bool tv_clock_pair_due(const TvIntervalClock& clock, uint64_t count) {
    return count - clock.anchor_count >= clock.span;
}

// A pair: the counts `before` and `after` around the monotonic reading `ns`. False when it is
// refused. The rate is set only from a span that moved both forward; otherwise the pair only
// becomes the anchor.
inline bool tv_clock_take_pair(TvIntervalClock& clock, uint64_t before, int64_t ns,
                               uint64_t after) {
    if (after < before || after - before > clock.max_width) return false;
    const uint64_t middle = before + (after - before) / 2;
    if (middle > clock.anchor_count && ns > clock.anchor_ns) {
        const uint64_t counts = middle - clock.anchor_count;
        const auto elapsed = static_cast<uint64_t>(ns - clock.anchor_ns);
        const TvClockWide rate = (static_cast<TvClockWide>(elapsed) << 32) / counts;
        if (rate > 0 && rate <= UINT64_MAX) {
            clock.rate = static_cast<uint64_t>(rate);
            clock.span = counts <= clock.max_span / 2 ? 2 * counts : clock.max_span;
        }
    }
    clock.anchor_count = middle;
    clock.anchor_ns = ns;
    return true;
}

// The counts of one second at the clock's rate (0 when it has none yet).
inline uint64_t tv_clock_counts_per_second(const TvIntervalClock& clock) {
    if (clock.rate == 0) return 0;
    const TvClockWide counts = (static_cast<TvClockWide>(1000000000) << 32) / clock.rate;
    return counts > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(counts);
}
