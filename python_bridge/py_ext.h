// The Python evaluation exchange: the record every bridge block carries, and the hooks through
// which the tick thread and the host's Python thread hand requests and results to each other.
// How the two sides meet is described at the top of py_ext.cpp.
#pragma once

#include <cstdint>

#include "cells/iec_types.h"
#include "runtime/export.h"

// Values of EXCH_STATE.
enum : IEC_DINT {
    EXCH_IDLE = 0,      // nothing outstanding
    EXCH_POSTED = 1,    // request in EXCH_TEXT, waiting for the host
    EXCH_TAKEN = 2,     // the host is evaluating it
    EXCH_ANSWERED = 3,  // result in EXCH_TEXT, waiting for the block to collect it
};

// Bits of the bridge's PythonState.
enum : uint32_t {
    PY_HELD_BY_PLC = 0x01,   // the current cycle holds the Python lock
    PY_WAKE_PENDING = 0x02,  // a request was posted in this cycle: wake the host at its end
    PY_FINISHING = 0x04,     // the bridge is shut down
};

struct PyExchangeRecord;

// The block's place in the queue of blocks waiting for the one slot. Bridge bookkeeping, not
// application variables: no cells, touched by the tick thread only, and never skipped by forcing.
// A record whose `epoch` differs from the bridge's current one is not queued, so a zeroed or
// stale record needs no initialisation.
struct PyWaitLink {
    PyExchangeRecord* prev;
    PyExchangeRecord* next;
    uint32_t epoch;      // the bridge's queue epoch while queued, else anything else
    uint32_t last_call;  // bridge cycle of the block's latest call
    uint32_t gap;        // cycles between its two latest calls (1 on a first call), capped
    uint32_t missed;     // free locked cycles it missed at the head since its latest call
};

// The exchange record: the variables of PYTHON_EVAL and PYTHON_POLL in declaration order,
// then the bridge's own bookkeeping.
struct PyExchangeRecord {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_BOOL> REQ;
    ValueCell<IEC_STRING> SCRIPT;
    ValueCell<IEC_BOOL> DONE;
    ValueCell<IEC_STRING> REPLY;
    ValueCell<IEC_DINT> EXCH_STATE;
    ValueCell<IEC_STRING> EXCH_TEXT;
    ValueCell<IEC_STRING> LATCHED_SCRIPT;
    ValueCell<IEC_BOOL> REQ_PREV;
    ValueCell<IEC_BOOL> PENDING;
    PyWaitLink wait;
};

// ---- Hooks the frame calls (tick thread unless stated) ----------------------------------------

// Frame's init sequence, before the tick thread starts. Clears the bridge; arguments unused.
// Never blocks. Always 0.
TV_EXPORT int __init_py_ext(intptr_t arg1, intptr_t arg2);
// Frame's clean-up, after the tick thread has ended. Marks the bridge finished, ends the run for
// every host call that began in it, and wakes the host's Python thread, whose PythonIterator
// then returns null. Never blocks.
TV_EXPORT void __cleanup_py_ext(void);
// Start of every cycle: tries the Python lock, never waits.
TV_EXPORT void __retrieve_py_ext(void);
// End of every cycle: wakes the host if a request was posted, releases the lock if held.
// Never blocks.
TV_EXPORT void __publish_py_ext(void);

// Tick thread, from the bodies of PYTHON_EVAL (poll 0) and PYTHON_POLL (poll non-zero): one
// exchange step of an enabled block. Never blocks, never allocates.
TV_EXPORT void __PythonEvalFB(int poll, PyExchangeRecord* data__);

// ---- The host's side ---------------------------------------------------------------------------

// The host's Python thread, in a loop; only one thread may run it. Hands `result` (null: an
// empty result) to the block whose request the previous call returned, then blocks until a
// request is posted and returns its text, NUL-terminated, in a buffer of the bridge that stays
// valid until the next call; the block's instance address goes to *id, which must be a valid
// location. Returns null once the bridge is finished, when the run the call began in has been
// stopped (also if the next run has started meanwhile), before the first start, or when a wait
// fails; the host then ends its loop.
TV_EXPORT const char* PythonIterator(const char* result, void** id);
