// Tracing and forcing registrations from the host, and the kept forced values that make a force
// of a plain variable hold against the program.
//
// The program tests CELL_FORCED before each assignment, and the host forces without excluding
// the program: if the program reads the flags just before the host forces a cell and assigns
// just after, the cell ends up forced but holding the program's value, and stays so. Therefore
// each forced value of a plain cell is also kept in a shadow of its own, and the tick thread
// writes every forced plain cell back from its shadow at the start of each per-cycle pass (and
// once at start-up, after the program's init and the restore have stored over the cells). A
// force thus always holds from the next cycle on. Pointer and output cells keep their forced
// value in the cell itself and need no shadow.
//
// Each shadow is guarded by a sequence word, even while stable, odd while a host thread writes
// it, 0 until the entry is first forced:
//   host (RegisterDebugVariable)             tick thread (debug_reapply_forces)
//   seq: even v -> v+1 (compare-exchange)    flags have CELL_FORCED?      (acquire, pairs [f])
//   [w] write the shadow bytes               v1 = seq (acquire, pairs [s]); odd or 0: skip
//   seq := v+2 (release)             [s]     copy the shadow; then fence (acquire)
//   flags |= CELL_FORCED (release)   [f]     seq still v1? else retry
//   fence (seq_cst)                  [Y]     write the copy into the cell
//   write the value into the cell            fence (seq_cst)                              [X]
//                                            seq still v1? else retry (a newer force raced)
// A reader never writes torn shadow bytes into a cell ([w] and the re-read of seq). The fences
// [X] and [Y] settle the race between the two writes of the cell: either the tick thread's
// write comes first and the host's new value stands, or the tick thread sees the new sequence
// and writes again. After two attempts it leaves the cell to the next cycle.
// Registrations from two host threads to the same entry take turns on the sequence word.
#include <array>
#include <atomic>

#include "debugger/debug_table.h"

using tv_debug::Variant;

static constexpr std::array<uint32_t, DEBUG_VARIABLE_COUNT> shadow_offsets() {
    std::array<uint32_t, DEBUG_VARIABLE_COUNT> at{};
    uint32_t next = 0;
    for (uint32_t i = 0; i < DEBUG_VARIABLE_COUNT; ++i) {
        at[i] = next;
        if (tv_debug::variant_of(dbgvardsc[i].type) == Variant::plain) {
            next += tv_debug::value_size(dbgvardsc[i].type);
        }
    }
    return at;
}

static constexpr uint32_t shadow_total() {
    uint32_t sum = 0;
    for (const DebugVarDesc& d : dbgvardsc) {
        if (tv_debug::variant_of(d.type) == Variant::plain) sum += tv_debug::value_size(d.type);
    }
    return sum;
}

static constexpr std::array<uint32_t, DEBUG_VARIABLE_COUNT> kShadowOffset = shadow_offsets();
static uint8_t shadow_bytes[shadow_total() > 0 ? shadow_total() : 1];
static uint32_t shadow_seq[DEBUG_VARIABLE_COUNT];

static std::atomic_ref<uint32_t> seq_of(uint32_t idx) {
    return std::atomic_ref<uint32_t>(shadow_seq[idx]);
}

static void keep_forced_value(uint32_t idx, const void* force, uint32_t size) {
    auto seq = seq_of(idx);
    uint32_t v = seq.load(std::memory_order_relaxed);
    for (;;) {
        if ((v & 1) == 0 && seq.compare_exchange_weak(v, v + 1, std::memory_order_acquire,
                                                      std::memory_order_relaxed)) {
            break;
        }
        v = seq.load(std::memory_order_relaxed);
    }
    // The odd sequence is visible before any shadow byte changes.
    std::atomic_thread_fence(std::memory_order_release);
    iec_relaxed_copy(shadow_bytes + kShadowOffset[idx], force, size);  // [w]
    seq.store(v + 2, std::memory_order_release);                       // [s]
}

void RegisterDebugVariable(int idx, const void* force) {
    const auto index = static_cast<uint32_t>(idx);
    if (index >= DEBUG_VARIABLE_COUNT) return;
    const DebugVarDesc& dsc = dbgvardsc[index];
    const Variant variant = tv_debug::variant_of(dsc.type);
    if (variant == Variant::none) return;

    const uint32_t size = TypeCodeSize(dsc.type);
    std::atomic_ref<uint8_t> flags(*tv_debug::flags_of(dsc));
    if (force == nullptr) {
        // No bit is cleared: registering a forced variable again without a value keeps it forced.
        flags.fetch_or(CELL_TRACED, std::memory_order_relaxed);
        return;
    }
    if (variant == Variant::plain) {
        // The shadow is complete before CELL_FORCED can make the tick thread use it.
        keep_forced_value(index, force, size);
        flags.fetch_or(CELL_TRACED | CELL_FORCED, std::memory_order_release);  // [f]
        std::atomic_thread_fence(std::memory_order_seq_cst);                   // [Y]
        // The program reads the forced value from the value field from now on.
        iec_relaxed_copy(dsc.ptr, force, size);
        return;
    }
    flags.fetch_or(CELL_TRACED | CELL_FORCED, std::memory_order_relaxed);
    iec_relaxed_copy(tv_debug::forced_value_of(dsc), force, size);
    if (variant == Variant::output) {
        void* storage = *static_cast<void* const*>(dsc.ptr);
        iec_relaxed_copy(storage, force, size);
    }
}

void ResetDebugVariablesIterator(const DebugVarDesc* dsc) {
    if (tv_debug::variant_of(dsc->type) == Variant::none) return;
    // CELL_RETAINED stays; the value stays until the program next assigns it.
    std::atomic_ref<uint8_t>(*tv_debug::flags_of(*dsc))
        .fetch_and(static_cast<uint8_t>(~(CELL_TRACED | CELL_FORCED)), std::memory_order_relaxed);
}

void ResetDebugVariables(void) {
    __for_each_variable_do(ResetDebugVariablesIterator);
}

static void reapply(uint32_t idx) {
    const DebugVarDesc& dsc = dbgvardsc[idx];
    auto seq = seq_of(idx);
    const uint32_t size = tv_debug::value_size(dsc.type);
    uint8_t copy[sizeof(IEC_STRING)];
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t v1 = seq.load(std::memory_order_acquire);  // [s]
        if (v1 == 0 || (v1 & 1) != 0) return;
        iec_relaxed_copy(copy, shadow_bytes + kShadowOffset[idx], size);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (seq.load(std::memory_order_relaxed) != v1) continue;
        iec_relaxed_copy(dsc.ptr, copy, size);
        std::atomic_thread_fence(std::memory_order_seq_cst);  // [X]
        if (seq.load(std::memory_order_relaxed) == v1) return;
    }
}

void debug_reapply_forces(void) {
    for (uint32_t i = 0; i < DEBUG_VARIABLE_COUNT; ++i) {
        const DebugVarDesc& dsc = dbgvardsc[i];
        if (tv_debug::variant_of(dsc.type) != Variant::plain) continue;
        const uint8_t flags = std::atomic_ref<uint8_t>(*tv_debug::flags_of(dsc))
                                  .load(std::memory_order_acquire);  // [f]
        if (flags & CELL_FORCED) reapply(i);
    }
}
