// The variable table as the code generated from a program supplies it to the debugger and the
// retain store. The generated file includes this header and defines, once each:
//
//     const DebugVarDesc dbgvardsc[] = {{&RES0__INSTANCE0.OUT_A, BOOL_ENUM}, ...};
//     const uint32_t dbgvardsc_count = N;
//     TV_DEBUG_STORAGE(N, VALUE_BYTES)
//
// dbgvardsc lists every variable of every instance in declaration order; an entry's index is
// the host's number for the variable. VALUE_BYTES is the sum of TypeCodeSize over the N entries.
// C++ has no empty array: a program without variables emits the one entry
// {nullptr, TYPE_CODE_NONE}, which every walk skips (N 1, VALUE_BYTES 0).
// TV_DEBUG_STORAGE defines debug_buffer (exported) and the debugger's own buffers, each sized
// for the table, so that the module holds no memory that another program's table would need and
// allocates nothing: the per-entry state the debugger derives from the table (where each forced
// value is kept) is computed into these buffers at start-up.
#pragma once

#include <cstdint>

#include "debugger/plc_debugger.h"

#define TV_HIDDEN __attribute__((visibility("hidden")))

// Defined by the generated code. Constant, so readable from any thread.
extern TV_HIDDEN const DebugVarDesc dbgvardsc[];
extern TV_HIDDEN const uint32_t dbgvardsc_count;

// Defined by TV_DEBUG_STORAGE, used by the debugger only (module-internal).
// Capacity of debug_buffer: VALUE_BYTES, the most a sample can hold.
extern TV_HIDDEN const uint32_t debug_buffer_size;
// One slot per entry: where the entry's kept forced value starts in tv_debug_shadow_bytes
// (debugger/debug_forcing.cpp), filled at start-up.
extern TV_HIDDEN uint32_t tv_debug_shadow_offset[];
// The kept forced values of the plain entries, back to back.
extern TV_HIDDEN uint8_t tv_debug_shadow_bytes[];
// One sequence word per entry, guarding its kept forced value.
extern TV_HIDDEN uint32_t tv_debug_shadow_seq[];
// The indices of the entries registered for tracing since the last reset, ascending, one slot
// per entry (debugger/debug_forcing.cpp): the sample packs these and no others.
extern TV_HIDDEN uint32_t tv_debug_traced[];
// The plain entries forced since the module was loaded, each once, in the order of their first
// force, one slot per entry (debugger/debug_forcing.cpp): the per-cycle forcing pass walks these.
extern TV_HIDDEN uint32_t tv_debug_forced[];
// One bit per entry ever forced, (N + 63) / 64 words, and their number.
extern TV_HIDDEN uint64_t tv_debug_ever_forced[];
extern TV_HIDDEN const uint32_t tv_debug_ever_forced_words;
// The entries the retain walk of every cycle visits, ascending: the retained ones and those it
// hands to RetainIterator (debugger/debug_exchange.cpp), found at start-up, so that a cycle
// does not visit every variable of a large program.
extern TV_HIDDEN uint32_t tv_debug_walked[];
// The retained values from before a restore, at their offsets in the retain data area
// (debugger/retain_iterators.cpp).
extern TV_HIDDEN uint8_t tv_debug_initial_values[];

// Defined in the runtime archive; the reference to it in TV_DEBUG_STORAGE links the whole
// runtime (its exports included) into a module built from the archive
// (runtime/runtime_archive.cmake).
extern TV_HIDDEN const uint32_t tv_runtime_anchor;
extern TV_HIDDEN const uint32_t* const tv_debug_runtime_ref;

// Sizes of at least 1, so that an empty table still gives arrays.
#define TV_DEBUG_STORAGE_SIZE_(N) ((N) > 0 ? (N) : 1)

// Invoked once, after the definition of dbgvardsc_count, which COUNT must equal.
#define TV_DEBUG_STORAGE(COUNT, VALUE_BYTES)                                           \
    static_assert((COUNT) == dbgvardsc_count, "COUNT is the number of table entries"); \
    uint8_t debug_buffer[TV_DEBUG_STORAGE_SIZE_(VALUE_BYTES)];                         \
    const uint32_t debug_buffer_size = (VALUE_BYTES);                                  \
    uint32_t tv_debug_shadow_offset[TV_DEBUG_STORAGE_SIZE_(COUNT)];                    \
    uint8_t tv_debug_shadow_bytes[TV_DEBUG_STORAGE_SIZE_(VALUE_BYTES)];                \
    uint32_t tv_debug_shadow_seq[TV_DEBUG_STORAGE_SIZE_(COUNT)];                       \
    uint32_t tv_debug_traced[TV_DEBUG_STORAGE_SIZE_(COUNT)];                           \
    uint32_t tv_debug_forced[TV_DEBUG_STORAGE_SIZE_(COUNT)];                           \
    uint64_t tv_debug_ever_forced[TV_DEBUG_STORAGE_SIZE_(((COUNT) + 63) / 64)];        \
    uint32_t tv_debug_walked[TV_DEBUG_STORAGE_SIZE_(COUNT)];                           \
    const uint32_t tv_debug_ever_forced_words = ((COUNT) + 63) / 64;                   \
    uint8_t tv_debug_initial_values[TV_DEBUG_STORAGE_SIZE_(VALUE_BYTES)];              \
    const uint32_t* const tv_debug_runtime_ref = &tv_runtime_anchor;
