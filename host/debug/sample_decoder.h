// host/debug/sample_decoder.h
// Which registrations a sample was packed under, its decoding with them, and the count of
// samples received and lost.
//
// A sample carries no description of itself: it is the values of the variables traced when
// the tick thread packed it, in table order. The session changes registrations while it holds
// the debug section (suspendDebug(0) .. resumeDebug), and the tick thread packs only while
// nobody holds it. Let `held` be __tick read once the section is held and the registrations are
// made:
//   - a sample packed before the change was packed by a cycle that had already incremented
//     __tick, so its tick is <= held;
//   - the session keeps the section until __tick has moved past `held`, so cycle `held` has
//     finished its publish by then (sampled before the change or skipped), and a sample packed
//     after resumeDebug has a tick >= the value `first` read just before resuming.
// So each set of registrations owns the ticks from its `first` on, and a sample of an earlier
// cycle is decoded with the set in force when it was packed. Should the tick not move within
// the session's deadline (the tick thread stalled), `first` is `held` itself, and a sample of
// that one cycle may belong to either set: it is dropped rather than guessed.
//
// Ticks are compared as serial numbers, so the count's wrap at 2^32 is harmless.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace tavorin {

// Not thread-safe: the debug session serialises access.
class SampleDecoder {
  public:
    explicit SampleDecoder(const Catalog& catalog) : catalog_(catalog) {}

    // The traced variables (catalog indices, any order) from the sample of tick `first` on;
    // `last_old` is the last tick the previous set can have a sample of. `ambiguous_first`:
    // a sample of tick `first` may have been packed under either set.
    // `generation` numbers the set (SampleLayout::generation).
    void begin(uint32_t last_old, uint32_t first, std::vector<int> traced,
               bool ambiguous_first = false, uint64_t generation = 0);

    enum class Fate {
        decoded,     // values filled in
        untraced,    // nothing traced when it was packed (or before any registration)
        stop,        // the module's wake-up at stop: a sample of size 0 where values were due
        ambiguous,   // of the one cycle that may belong to either set: dropped
        mismatched,  // its size does not fit the registrations it was packed under: dropped
    };
    // When decoded: `layout` is the set the sample was packed under and `values` holds its
    // values in that order; otherwise `values` is empty.
    Fate decode(uint32_t tick, std::span<const uint8_t> bytes,
                std::shared_ptr<const SampleLayout>& layout, std::vector<Value>& values);
    // The stream ended; `final_tick` is the last cycle that ran.
    void finish(uint32_t final_tick);

    uint64_t received() const;
    // Cycles run while something was traced whose sample was not decoded. While running, a
    // set's cycles are counted up to its latest decoded sample; after finish, up to its end.
    // The cycles at either side of a change (`first` and `held`) may have found the section
    // held by the session and taken no sample on purpose: they count only when their sample
    // came.
    uint64_t lost() const;
    uint64_t mismatched() const { return mismatched_; }

  private:
    struct Generation {
        uint32_t first;
        std::shared_ptr<const SampleLayout> layout;  // traced, in table order
        bool ambiguous_first;
        std::optional<uint32_t> end;        // last tick it can own, once known
        bool end_by_change = false;         // end is the `held` of the next change
        bool saw_first = false;             // a sample of tick `first` was decoded
        std::optional<uint32_t> last_seen;  // tick of its latest decoded sample
        uint64_t received = 0;
    };
    static uint64_t cycles(const Generation& g);
    static bool at_or_after(uint32_t tick, uint32_t first) {
        return static_cast<int32_t>(tick - first) >= 0;
    }

    const Catalog& catalog_;
    std::vector<Generation> live_;  // oldest first; older ones folded into the totals below
    uint64_t folded_cycles_ = 0;
    uint64_t folded_received_ = 0;
    uint64_t mismatched_ = 0;
};

}  // namespace tavorin
