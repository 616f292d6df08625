// The live debugger: the table of the program's debuggable variables (generated with the
// program, debugger/variable_table.h), the iterators over it, the per-cycle sampling and forcing,
// and the hand-over of samples to the host. The retain iterators live here too, since they walk the
// same table with the same rules.
#pragma once

#include <cstdint>

#include "cells/iec_types.h"
#include "runtime/export.h"

// One entry of the variable table: the variable's cell (a ValueCell for plain codes, a
// PointerCell for pointer and output codes) and its TypeCode. The entry's index is the host's
// number for the variable.
struct DebugVarDesc {
    void* ptr;
    TypeCode type;
};

typedef void (*DebugVarFn)(const DebugVarDesc* dsc);

// ---- The table (debugger/variable_table.h, debugger/debug_table.cpp) -------------------

// Receives the debug samples; its size is the sum of the table's value sizes
// (debug_buffer_size), defined with the table by TV_DEBUG_STORAGE.
TV_EXPORT uint8_t debug_buffer[];

// Any thread, never blocks. Calls fn for every entry in index order, skipping TypeCode 60.
TV_EXPORT void __for_each_variable_do(DebugVarFn fn);
// Any thread, never blocks. Stores the address of the variable's real value into *real_value_p
// and its flags into *flags (CELL_OUTPUT added for output codes); returns the visible value (the
// forced value of a forced PointerCell, else the real value). For a code above 59 the flags are
// 0 and the result is the unchanged *real_value_p.
TV_EXPORT void* UnpackVar(const DebugVarDesc* dsc, void** real_value_p, char* flags);

// ---- Sampling and hand-over (debugger/debug_exchange.cpp) -----------------------------------

// Start-up thread, before the tick thread exists: resets the sample buffer and runs the retain
// start-up (identity, validation, restore, or the level-1 log message).
TV_EXPORT void __init_debug(void);
// Stopping thread, after the tick thread ended: wakes a reader in GetDebugData with a sample of
// size 0 and releases the retain identity. A sample of the last cycles that the reader has not
// freed yet stays its own: the reader gets it, then the stop. Safe to call twice.
TV_EXPORT void __cleanup_debug(void);
// Does nothing.
TV_EXPORT void __retrieve_debug(void);
// Tick thread, end of every cycle: re-applies forces, packs a sample when the host allows it,
// saves the retained variables when a save is due. Never allocates, and never waits for a
// host thread, except in virtual time (runtime/plc_frame.h, tavorin_set_run_mode): there it
// first waits, at most 1 s, for the host to free an outstanding sample. In a cycle that saves (at
// most once a second, and the last cycle) it does file I/O on the tick thread: renames, creates,
// writes, flushes and closes the retain file (no fsync), which takes as long as the file system
// does (runtime/plc_retain.h); in every other cycle it touches no file.
TV_EXPORT void __publish_debug(void);
// Tick thread: packs one entry into the sample at buffer_cursor, re-applies a forced output and
// saves a retained value (a file write in a cycle that saves). __publish_debug packs the traced
// entries with the same steps itself (debug_exchange.cpp).
TV_EXPORT void DebugIterator(const DebugVarDesc* dsc);
// Host debug reader (one loop at a time); returns at once when a sample it has not taken yet is
// ready, else blocks until one is (or the run stops). 0: *tick, *size
// and *buffer describe the sample (size 0 when woken by the stop of the run the wait began
// in, also if the next run has started meanwhile; after a sample that run's last, the next
// call returns that stop at once while no next run has started); 1: the wait failed (*tick
// written, *size and *buffer not).
TV_EXPORT int GetDebugData(uint32_t* tick, uint32_t* size, uint8_t** buffer);
// Host debug reader, never blocks: hands the sample buffer back. Returns the previous state,
// 1 when a sample was released, 0 when the buffer was already free. After a GetDebugData of a
// run that has since been stopped it releases nothing and returns 0.
TV_EXPORT int FreeDebugData(void);

// ---- Registrations (debugger/debug_forcing.cpp) -----------------------------------------------

// Host thread (between suspendDebug(0) and resumeDebug by convention), never blocks. Marks
// the entry traced, and forced when force is not null, copying the forced value into place.
// Indices from dbgvardsc_count on and codes above 59 are ignored.
TV_EXPORT void RegisterDebugVariable(int idx, const void* force);
// Host thread, never blocks: clears traced and forced on every entry; values stay.
TV_EXPORT void ResetDebugVariables(void);
TV_EXPORT void ResetDebugVariablesIterator(const DebugVarDesc* dsc);

// ---- Retain iterators (debugger/retain_iterators.cpp) ---------------------------------------

// Start-up thread (GetRetainSize): adds a retained entry's size to retain_size.
TV_EXPORT void GetRetainSizeIterator(const DebugVarDesc* dsc);
// Start-up thread (restore): reads a retained entry's value from the open retain file.
TV_EXPORT void RemindIterator(const DebugVarDesc* dsc);
// Tick thread, cycles without a sample: re-applies a forced output and saves a retained value
// (a file write in a cycle that saves).
TV_EXPORT void RetainIterator(const DebugVarDesc* dsc);

// ---- Module-internal ----------------------------------------------------------------------------

// The table itself and the buffer size derived from it: debugger/variable_table.h.

enum : int32_t {
    BUFFER_FREE = 0,
    BUFFER_BUSY = 1,
};
// Ownership of debug_buffer: the phase above in the lowest bit, the run it belongs to in the
// bits above; see debugger/debug_exchange.cpp.
extern int32_t buffer_state;
extern uint8_t* buffer_cursor;
// How many entries tv_debug_traced (debugger/variable_table.h) holds: the traced list, see
// debugger/debug_forcing.cpp.
extern uint32_t debug_traced_count;
// For tests only, null otherwise: called by FreeDebugData on the host's thread after it has
// taken the reader's run and before its exchange, so that a test can stall a reader there.
extern void (*debug_free_hook)(void);
// For tests only, null otherwise: called by GetDebugData on the reader's thread when it found no
// event and is about to sleep, with step 0 before it announces that it sleeps and step 1 after,
// before its second look, so that a test can publish a sample in either window.
extern void (*debug_sleep_hook)(int step);

// Tick thread, inside the debug section, once a sample is packed under a successful exchange
// FREE -> BUSY (`busy`, the state word it stored): hands the sample to the reader, waking it only
// if it sleeps. Never blocks.
void debug_hand_over(int32_t busy);
// Tick thread and start-up: writes each forced plain variable's kept value back into its cell.
void debug_reapply_forces(void);
// Any thread: derives from the table where each plain entry keeps its forced value, once per
// load of the module (later calls return at once). __init_debug and RegisterDebugVariable
// call it before anything uses that layout.
void debug_prepare_table(void);

// Start-up thread (__init_debug), after InitRetain: checks the retain files and restores every
// retained variable from the one accepted. True when the variables hold a complete generation,
// or nothing is retained; false when no file could be read whole, and then every retained
// variable holds the value it had before (its initial value) and no file is left open.
bool retain_restore(void);
