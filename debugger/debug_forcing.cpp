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
// it, 0 until the entry is first forced. No standalone fence is used (ThreadSanitizer does not
// follow them); the orderings sit on the accesses themselves:
//
//   host (RegisterDebugVariable)               tick thread (debug_reapply_forces)
//   first force: listed (release)        [m]   listed = forced list's count (acquire, pairs [m]);
//                                              for each listed entry:
//   seq: even v -> v+1 (compare-exchange, acq) flags have CELL_FORCED?     (acquire, pairs [f])
//   shadow bytes := force (release each) [w]   v1 = seq (acquire, pairs [s]); odd or 0: skip
//   seq := v+2 (seq_cst)                 [s]   copy the shadow (acquire each, pairs [w])
//   flags |= CELL_FORCED (release)       [f]   seq still v1? else retry
//   cell := force (seq_cst each)         [B]   cell := copy (seq_cst each)                   [A]
//                                              seq still v1 (seq_cst)? else retry            [C]
//
// An entry that was never forced is not looked at: the pass walks the forced list
// (tv_debug_forced[0, forced_count)), which holds every plain entry forced since the module was
// loaded, each once (its bit in tv_debug_ever_forced says it is listed), and is never shortened,
// so the pass costs what has been forced, not the table's size. An entry is listed [m] before
// the CELL_FORCED [f] of the registration that listed it; a pass that does not see it listed yet
// leaves the entry to the next pass, as it would a force that came just after it.
//
// The traced list (tv_debug_traced[0, debug_traced_count)) holds the index of every entry
// registered since the last ResetDebugVariables, ascending and each once, so that the packing
// walks these entries only and still lays the sample out in index order. Registrations change it
// inside the debug section (suspendDebug(0) .. resumeDebug) and the tick thread packs from it
// only inside the section, so the section's semaphore orders the two (its post on leaving, its
// successful try on entering). The accesses are relaxed atomics all the same: a host that
// registers outside the section, against the convention, gets at worst one sample of a list in
// the middle of its change, never a torn index. Host threads change the traced list and the
// forced list one at a time, under list_lock.
//
// Torn shadows: a shadow byte read from a write of a newer force synchronises with it ([w]),
// so the re-read of seq sees that force's odd value and the copy is dropped. The two writes of
// the cell: [s], [B], [A] and [C] are all seq_cst, so either [C] comes before [s] in their single
// total order and then [A] before [B] (the host's newer value stands), or [C] sees the new
// sequence and the tick thread writes again. After two attempts it leaves the cell to the next
// cycle. Registrations from two host threads to the same entry take turns on the sequence word.
#include <atomic>

#include "debugger/debug_table.h"

using tv_debug::Variant;

// Where each plain entry's kept forced value starts in tv_debug_shadow_bytes: the plain values
// back to back in table order. An entry of another variant, or one that would not fit (only a
// table whose TV_DEBUG_STORAGE sizes disagree with its entries), has none and is forced
// without a kept value.
static constexpr uint32_t kNoShadow = UINT32_MAX;

static bool lay_out_shadows(void) {
    uint32_t next = 0;
    for (uint32_t i = 0; i < dbgvardsc_count; ++i) {
        const DebugVarDesc& d = dbgvardsc[i];
        const uint32_t size = TypeCodeSize(d.type);
        const bool plain = tv_debug::variant_of(d.type) == Variant::plain;
        if (plain && size <= debug_buffer_size - next) {
            tv_debug_shadow_offset[i] = next;
            next += size;
        } else {
            tv_debug_shadow_offset[i] = kNoShadow;
        }
    }
    return true;
}

// The layout is written once, inside the initialisation of a function-local static: every
// caller returns only after it is complete, and the guard's release and acquire order it before
// any use by the caller. The tick thread uses an entry's offset only once it sees the entry in
// the forced list ([m] below), which a registration adds it to after preparing the table.
void debug_prepare_table(void) {
    static const bool prepared = lay_out_shadows();
    (void)prepared;
}

// One bit per plain entry that has ever been forced since the module was loaded, never cleared
// (tv_debug_ever_forced, (count + 63) / 64 words): the registration that sets it lists the entry.
static std::atomic_ref<uint64_t> ever_forced_word(uint32_t word) {
    return std::atomic_ref<uint64_t>(tv_debug_ever_forced[word]);
}

static uint32_t forced_count;  // entries in tv_debug_forced; grows under list_lock only

template <std::memory_order Load, std::memory_order Store>
static void copy_bytes(void* dst, const void* src, uint32_t n) {
    auto* d = static_cast<uint8_t*>(dst);
    auto* s = static_cast<uint8_t*>(const_cast<void*>(src));
    for (uint32_t i = 0; i < n; ++i) {
        std::atomic_ref<uint8_t>(d[i]).store(std::atomic_ref<uint8_t>(s[i]).load(Load), Store);
    }
}

static std::atomic_ref<uint32_t> seq_of(uint32_t idx) {
    return std::atomic_ref<uint32_t>(tv_debug_shadow_seq[idx]);
}

uint32_t debug_traced_count = 0;

// Host threads only, held for one change of the traced list; the tick thread never takes it.
static int32_t list_lock;

static void lock_list(void) {
    std::atomic_ref<int32_t> lock(list_lock);
    while (lock.exchange(1, std::memory_order_acquire) != 0) {  // pairs with unlock_list
        while (lock.load(std::memory_order_relaxed) != 0) {
        }
    }
}

static void unlock_list(void) {
    std::atomic_ref<int32_t>(list_lock).store(0, std::memory_order_release);
}

static std::atomic_ref<uint32_t> traced_slot(uint32_t at) {
    return std::atomic_ref<uint32_t>(tv_debug_traced[at]);
}

// Adds index to the traced list unless it is there already, keeping the list ascending:
// registration is rare, so one shift of the entries above it is cheap enough.
static void list_traced(uint32_t index) {
    lock_list();
    std::atomic_ref<uint32_t> count(debug_traced_count);
    const uint32_t n = count.load(std::memory_order_relaxed);
    uint32_t lo = 0, hi = n;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (traced_slot(mid).load(std::memory_order_relaxed) < index) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if ((lo == n || traced_slot(lo).load(std::memory_order_relaxed) != index) &&
        n < dbgvardsc_count) {
        for (uint32_t at = n; at > lo; --at) {
            traced_slot(at).store(traced_slot(at - 1).load(std::memory_order_relaxed),
                                  std::memory_order_relaxed);
        }
        traced_slot(lo).store(index, std::memory_order_relaxed);
        count.store(n + 1, std::memory_order_relaxed);
    }
    unlock_list();
}

// Appends a plain entry forced for the first time to the forced list.
static void list_forced(uint32_t index) {
    lock_list();
    std::atomic_ref<uint32_t> count(forced_count);
    const uint32_t n = count.load(std::memory_order_relaxed);
    if (n < dbgvardsc_count) {
        std::atomic_ref<uint32_t>(tv_debug_forced[n]).store(index, std::memory_order_relaxed);
        count.store(n + 1, std::memory_order_release);  // [m]
    }
    unlock_list();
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
    copy_bytes<std::memory_order_relaxed, std::memory_order_release>(  // [w]
        tv_debug_shadow_bytes + tv_debug_shadow_offset[idx], force, size);
    seq.store(v + 2, std::memory_order_seq_cst);  // [s]
}

void RegisterDebugVariable(int idx, const void* force) {
    const auto index = static_cast<uint32_t>(idx);
    if (index >= dbgvardsc_count) return;
    const DebugVarDesc& dsc = dbgvardsc[index];
    const Variant variant = tv_debug::variant_of(dsc.type);
    if (variant == Variant::none) return;

    const uint32_t size = TypeCodeSize(dsc.type);
    std::atomic_ref<uint8_t> flags(*tv_debug::flags_of(dsc));
    list_traced(index);
    if (force == nullptr) {
        // No bit is cleared: registering a forced variable again without a value keeps it forced.
        flags.fetch_or(CELL_TRACED, std::memory_order_relaxed);
        return;
    }
    if (variant == Variant::plain) {
        debug_prepare_table();
        if (tv_debug_shadow_offset[index] != kNoShadow) {
            const uint64_t bit = uint64_t{1} << (index % 64);
            const uint64_t had =
                ever_forced_word(index / 64).fetch_or(bit, std::memory_order_relaxed);
            if (!(had & bit)) list_forced(index);  // [m]
            // The shadow is complete before CELL_FORCED can make the tick thread use it.
            keep_forced_value(index, force, size);
        }
        flags.fetch_or(CELL_TRACED | CELL_FORCED, std::memory_order_release);  // [f]
        // The program reads the forced value from the value field from now on.
        copy_bytes<std::memory_order_relaxed, std::memory_order_seq_cst>(dsc.ptr, force,
                                                                         size);  // [B]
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
    lock_list();
    std::atomic_ref<uint32_t>(debug_traced_count).store(0, std::memory_order_relaxed);
    unlock_list();
}

static void reapply(uint32_t idx) {
    const DebugVarDesc& dsc = dbgvardsc[idx];
    auto seq = seq_of(idx);
    const uint32_t size = TypeCodeSize(dsc.type);
    uint8_t copy[sizeof(IEC_STRING)];
    for (int attempt = 0; attempt < 2; ++attempt) {
        const uint32_t v1 = seq.load(std::memory_order_acquire);  // [s]
        if (v1 == 0 || (v1 & 1) != 0) return;
        copy_bytes<std::memory_order_acquire, std::memory_order_relaxed>(  // [w]
            copy, tv_debug_shadow_bytes + tv_debug_shadow_offset[idx], size);
        if (seq.load(std::memory_order_relaxed) != v1) continue;
        copy_bytes<std::memory_order_relaxed, std::memory_order_seq_cst>(dsc.ptr, copy,
                                                                         size);  // [A]
        if (seq.load(std::memory_order_seq_cst) == v1) return;                   // [C]
    }
}

void debug_reapply_forces(void) {
    const uint32_t listed =
        std::atomic_ref<uint32_t>(forced_count).load(std::memory_order_acquire);  // [m]
    for (uint32_t k = 0; k < listed; ++k) {
        const uint32_t i =
            std::atomic_ref<uint32_t>(tv_debug_forced[k]).load(std::memory_order_relaxed);
        const uint8_t flags = std::atomic_ref<uint8_t>(*tv_debug::flags_of(dbgvardsc[i]))
                                  .load(std::memory_order_acquire);  // [f]
        if (flags & CELL_FORCED) reapply(i);
    }
}
