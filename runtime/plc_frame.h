// The runtime frame: load and unload, start and stop, the tick thread, the PLC time, and the
// primitives through which host threads and the tick thread meet. Also the hooks the frame
// calls around the application, which the other subsystems define.
#pragma once

#include <atomic>
#include <cstdint>

#include "cells/iec_types.h"
#include "platform/platform.h"
#include "runtime/export.h"

// The platform's raw wall-clock reading, as the latest PLC_GetTime left it. The time-zone
// fields are not used.
struct PlcTimeb {
    int32_t time;
    uint16_t millitm;
    int16_t timezone;
    int16_t dstflag;
};
static_assert(sizeof(PlcTimeb) == 12);

// ---- Exported state ---------------------------------------------------------------------------

TV_EXPORT char* PLC_ID;  // identity of the build; the host stores it before startPLC

TV_EXPORT TvTimer* PLC_timer;
TV_EXPORT TvThread* PLC_thread;
TV_EXPORT TvSem* debug_sem;
TV_EXPORT TvSem* debug_wait_sem;
TV_EXPORT TvSem* python_sem;
TV_EXPORT TvSem* python_wait_sem;
TV_EXPORT TvCriticalSection Atomic64CS;

TV_EXPORT uint32_t __tick;                                      // written by the tick thread only
TV_EXPORT IEC_TIME __CURRENT_TIME __attribute__((aligned(8)));  // one 64-bit store per cycle
TV_EXPORT int32_t PLC_shutdown;
TV_EXPORT PlcTimeb timetmp;
TV_EXPORT uint8_t __DEBUG;

// Supplied by the configuration.
TV_EXPORT uint64_t common_ticktime__;
TV_EXPORT uint32_t greatest_tick_count__;

// ---- Lifecycle (host thread) ----------------------------------------------------------------

// Host thread. 0 when the PLC runs, 1 on failure (the message is printed to stdout). The two
// arguments are handed on to __init_py_ext. Objects created before a failure are left to stopPLC.
TV_EXPORT int startPLC(intptr_t arg1, intptr_t arg2);
// Host thread, never the tick thread. Blocks until the last cycle has run and the thread ended.
TV_EXPORT void stopPLC(void);
// Host thread (from startPLC). config_init__, __init_debug, then __init_py_ext, whose result
// it returns (0 = success). Does not block.
TV_EXPORT int __init(intptr_t arg1, intptr_t arg2);
// Host thread (from stopPLC). __cleanup_py_ext (only once __init got that far), then
// __cleanup_debug.
TV_EXPORT void __cleanup(void);

// ---- Run mode (host thread) -------------------------------------------------------------------

// Host thread, before startPLC; ignored while the PLC runs (from startPLC until stopPLC has
// returned, also after a failed start). The mode holds for the next start only: startPLC takes
// it and leaves (0, 0), normal running, for any later start.
// virtual_time non-zero: the tick thread waits for no timer, and the PLC time of cycle n (n from
// 1) is the start's wall time plus n x common_ticktime__; the cycles run back to back. A cycle
// then also waits, at most 1 s, until the host has freed the previous cycle's debug sample, but
// only while debugging is enabled and a sample is outstanding, so a trace holds every cycle
// (a host that stops reading costs one second per cycle until it frees or disables debugging).
// stopPLC ends such a run after the cycle under way, cutting that wait short.
// cycle_limit non-zero: cycle number cycle_limit is the run's last cycle (PLC_shutdown is 1 in
// it, so it saves the retained variables) and the tick thread ends after it; stopPLC then only
// joins and cleans up. A stopPLC before that ends the run as usual, with one last cycle.
// (0, 0): normal running.
TV_EXPORT void tavorin_set_run_mode(int virtual_time, uint32_t cycle_limit);
// Any thread, never blocks: 1 once the tick thread of the latest start has run its last cycle
// (its cycle limit reached, or stopped), else 0. Acquire: the state the last cycle left is
// visible to a caller that sees 1.
TV_EXPORT int tavorin_run_finished(void);

// ---- Tick thread and PLC time -----------------------------------------------------------------

// The tick thread's body (argument not read): one cycle per timer expiry, and one last cycle
// with PLC_shutdown 1 once the wait fails. Blocks only in the timer wait.
TV_EXPORT void PlcLoop(void* arg);
// Tick thread: stamps __CURRENT_TIME (the wall clock, or in virtual time the start's time plus
// one period per cycle), then runs __run. Does not block.
TV_EXPORT void PLC_timer_notify(void);
// Tick thread: advances __tick (wrapped by greatest_tick_count__ when non-zero) and runs the
// cycle hooks. Does not block.
TV_EXPORT void __run(void);
// Any thread; each call takes its own reading.
TV_EXPORT void PLC_GetTime(IEC_TIME* now);
// Any thread; re-arms the tick timer (first expiry `next` ns from now, then every `period` ns,
// at millisecond resolution and never below 1 ms). Does not block. A failure, or a period or
// delay the timer cannot take, prints "SetWaitableTimer failed (%d)\n" and changes nothing.
TV_EXPORT void PLC_SetTimer(int64_t next, uint64_t period);

// ---- Synchronisation primitives ------------------------------------------------------------

// After stopPLC every wait below fails at once, every try gives 0 and every post is lost.

// Any thread, lock-free, full barrier. Stores `desired` when *target equals `expected`;
// returns the value held before the call.
TV_EXPORT int32_t AtomicCompareExchange(int32_t* target, int32_t expected, int32_t desired);
// Any thread, lock-free, full barrier. Same contract, 64 bits; `target` 8-byte aligned.
TV_EXPORT int64_t AtomicCompareExchange64(int64_t* target, int64_t expected, int64_t desired);
// Tick thread, non-blocking. 1 = section entered (debugging enabled; LeaveDebugSection
// follows), 0 = not.
TV_EXPORT int TryEnterDebugSection(void);
// The holder of the debug section, non-blocking.
TV_EXPORT void LeaveDebugSection(void);
// Tick thread (and the debugger's clean-up), non-blocking: records __tick for the reader and
// wakes it; a second call before the reader's wait is folded into one wake-up.
TV_EXPORT void InitiateDebugTransfer(void);
// Host debug reader; blocks until a sample is signalled. Stores the sample's tick in *tick
// (also when the wait fails). 0 = sample ready, 1 = wait failed.
TV_EXPORT int WaitDebugData(uint32_t* tick);
// Host; blocks until the debug section is free. disable 0: debugging enabled, the caller
// holds the section until resumeDebug. Otherwise debugging disabled, section left free.
// Always 0.
TV_EXPORT int suspendDebug(int disable);
// Host, non-blocking: enables debugging and frees the section.
TV_EXPORT void resumeDebug(void);
// Tick thread, non-blocking. 1 = Python lock taken, 0 = not.
TV_EXPORT int TryLockPython(void);
// The holder of the Python lock, non-blocking.
TV_EXPORT void UnLockPython(void);
// Host Python thread; blocks until the Python lock is free and takes it.
TV_EXPORT void LockPython(void);
// Tick thread (and the bridge's clean-up), non-blocking: wakes the host's Python thread.
TV_EXPORT void UnBlockPythonCommands(void);
// Host Python thread; blocks until woken. 0 = woken by a post, non-zero = wait failed.
TV_EXPORT int WaitPythonCommands(void);

// ---- Hooks the frame calls, defined by the application, debugger and Python bridge --------
// The debugger's are described in debugger/plc_debugger.h, the bridge's in
// python_bridge/py_ext.h.

// Start-up thread (__init), before the tick thread starts: gives every variable of the
// configuration, its resource and program instance its initial value. Never blocks.
TV_EXPORT void config_init__(void);
// Tick thread, once per cycle with the cycle's __tick: runs the resource's task. Never blocks
// or allocates.
TV_EXPORT void config_run__(uint32_t tick);
TV_EXPORT void __init_debug(void);
TV_EXPORT void __cleanup_debug(void);
TV_EXPORT void __retrieve_debug(void);
TV_EXPORT void __publish_debug(void);
TV_EXPORT int __init_py_ext(intptr_t arg1, intptr_t arg2);
TV_EXPORT void __cleanup_py_ext(void);
TV_EXPORT void __retrieve_py_ext(void);
TV_EXPORT void __publish_py_ext(void);

// The variable table, which the retain store walks to size its data area. Defined by the
// debugger (debugger/plc_debugger.h), which also gives DebugVarDesc its layout; the frame only
// passes entries on.
struct DebugVarDesc;
TV_EXPORT void __for_each_variable_do(void (*fn)(const DebugVarDesc* dsc));
TV_EXPORT void GetRetainSizeIterator(const DebugVarDesc* dsc);

// ---- One run's semaphores, for host calls that span a stop (module-internal) ----------------

// A blocking host call takes the handles of its run once and waits only on them: once that run
// is stopped they are closed and every wait on them fails, whatever the next run creates.
// Each returns 0 when the wait succeeded, non-zero when it failed (null or closed handle).
TvSem* plc_python_lock_sem(void);
TvSem* plc_python_wake_sem(void);
TvSem* plc_debug_wake_sem(void);
// LockPython, WaitPythonCommands and WaitDebugData on the given semaphores; the last also
// stores the sample's tick, whether or not the wait succeeded.
int plc_lock_python_on(TvSem* lock);
int plc_wait_python_on(TvSem* wake);
int plc_wait_debug_data_on(TvSem* wake, uint32_t* tick);
// UnLockPython on the given semaphore.
void plc_unlock_python_on(TvSem* lock);

// ---- Cross-thread reads of the frame's state (module-internal helpers) ---------------------

// PLC_SetTimer with its outcome: false when the timer was not armed (the message is printed).
bool plc_arm_timer(int64_t next, uint64_t period);

// The run mode, between startPLC and the tick thread (runtime/plc_tick.cpp).
struct PlcRunMode {
    bool virtual_time;
    uint32_t cycle_limit;
};
// startPLC, before the thread starts: takes the requested mode for this run (and resets the
// request), notes the start's wall time and clears the stop request and the finished flag.
PlcRunMode plc_run_begin(void);
// stopPLC, before it closes the timer: asks a virtual-time run to end after its cycle.
void plc_run_request_stop(void);
// stopPLC, after the join: the PLC no longer runs, tavorin_set_run_mode applies again.
void plc_run_end(void);
// Tick thread: whether this run's time is virtual, and whether stopPLC asked it to end.
bool plc_run_virtual(void);
bool plc_run_stop_requested(void);
// Wakes a virtual-time cycle waiting for the host to free its debug sample; posted by
// FreeDebugData and by stopPLC. Null unless the running start is in virtual time.
TvSem* plc_debug_free_sem(void);

// Pairs with the tick thread's release store in PLC_timer_notify: a reader on another thread
// gets both fields of one reading.
inline IEC_TIME plc_current_time(void) {
    static_assert(std::atomic_ref<IEC_TIME>::required_alignment ==
                  8);  // __CURRENT_TIME is aligned to 8
    return std::atomic_ref<IEC_TIME>(__CURRENT_TIME).load(std::memory_order_acquire);
}

inline uint32_t plc_tick(void) {
    return std::atomic_ref<uint32_t>(__tick).load(std::memory_order_relaxed);
}

inline int32_t plc_shutdown(void) {
    return std::atomic_ref<int32_t>(PLC_shutdown).load(std::memory_order_relaxed);
}
