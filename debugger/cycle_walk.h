// The walk over one table entry that the per-cycle iterators make, whether they take a debug
// sample (DebugIterator) or not (RetainIterator): unpack the entry, skip it unless it is traced
// or retained, let the caller handle a traced entry, then save a retained value. __publish_debug
// packs its sample from the traced list with DebugIterator's packing steps and no retain step,
// then makes the retain walk over the table, handling plain non-STRING cells itself and handing
// every other entry to RetainIterator (debug_exchange.cpp).
//
// Both callers copy a forced output's forced value into its storage, but not the same number of
// bytes: DebugIterator copies exactly the bytes it packed into the sample (for a STRING its
// length byte and the characters in use), so that the sample and the output agree even while a
// host forces anew; RetainIterator packs nothing and copies the full value. A STRING's bytes past
// its length carry nothing, so either way the output holds the forced value.
//
// Tick thread only (or a caller that owns the sample buffer); never blocks or allocates.
#pragma once

#include <cstdint>

#include "cells/iec_types.h"
#include "debugger/plc_debugger.h"
#include "runtime/plc_retain.h"

namespace tv_debug {

struct WalkedEntry {
    void* visible;  // what the debugger shows and forces: a forced PointerCell's forced value
    void* real;     // the variable's own storage
    char flags;     // as UnpackVar reports them, CELL_OUTPUT included
    uint32_t size;  // TypeCodeSize of the entry
};

inline constexpr char kForcedOutput = CELL_TRACED | CELL_FORCED | CELL_OUTPUT;

template <typename Traced>
inline void walk_entry(const DebugVarDesc* dsc, Traced traced) {
    WalkedEntry entry{nullptr, nullptr, 0, 0};
    entry.visible = UnpackVar(dsc, &entry.real, &entry.flags);
    if (!(entry.flags & (CELL_TRACED | CELL_RETAINED))) return;
    entry.size = TypeCodeSize(dsc->type);
    if (entry.flags & CELL_TRACED) traced(entry);
    if (entry.flags & CELL_RETAINED) {
        // The full size also for a STRING whose sample was shorter: a retained value fills its
        // whole slot, which keeps the offsets and the running CRC of the save right.
        Retain(retain_offset, entry.size, entry.real);
        retain_offset += entry.size;
    }
}

}  // namespace tv_debug
