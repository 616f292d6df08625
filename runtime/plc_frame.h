// The runtime frame: load and unload, start and stop, the tick thread, the PLC time, and the
// primitives through which host threads and the tick thread meet. Also the hooks the frame
// calls around the application, which the other subsystems define.
#pragma once

#include <atomic>
#include <cstdint>

#include "application/iec_types.h"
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

TV_EXPORT uint32_t __tick;                   // written by the tick thread only
TV_EXPORT alignas(8) IEC_TIME __CURRENT_TIME;  // one 64-bit store per cycle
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
TV_EXPORT int __init(intptr_t arg1, intptr_t arg2);
TV_EXPORT void __cleanup(void);

// ---- Tick thread and PLC time -----------------------------------------------------------------

TV_EXPORT void PlcLoop(void* arg);
TV_EXPORT void PLC_timer_notify(void);
TV_EXPORT void __run(void);
// Any thread; each call takes its own reading.
TV_EXPORT void PLC_GetTime(IEC_TIME* now);
// Any thread; re-arms the tick timer (first expiry `next` ns from now, then every `period` ns,
// at millisecond resolution and never below 1 ms).
TV_EXPORT void PLC_SetTimer(int64_t next, uint64_t period);

// ---- Synchronisation primitives ------------------------------------------------------------

TV_EXPORT int32_t AtomicCompareExchange(int32_t* target, int32_t expected, int32_t desired);
TV_EXPORT int64_t AtomicCompareExchange64(int64_t* target, int64_t expected, int64_t desired);
TV_EXPORT int TryEnterDebugSection(void);
TV_EXPORT void LeaveDebugSection(void);
TV_EXPORT void InitiateDebugTransfer(void);
TV_EXPORT int WaitDebugData(uint32_t* tick);
TV_EXPORT int suspendDebug(int disable);
TV_EXPORT void resumeDebug(void);
TV_EXPORT int TryLockPython(void);
TV_EXPORT void UnLockPython(void);
TV_EXPORT void LockPython(void);
TV_EXPORT void UnBlockPythonCommands(void);
TV_EXPORT int WaitPythonCommands(void);

// ---- Hooks the frame calls, defined by the application, debugger and Python bridge --------

TV_EXPORT void config_init__(void);
TV_EXPORT void config_run__(uint32_t tick);
TV_EXPORT void __init_debug(void);
TV_EXPORT void __cleanup_debug(void);
TV_EXPORT void __retrieve_debug(void);
TV_EXPORT void __publish_debug(void);
TV_EXPORT int __init_py_ext(intptr_t arg1, intptr_t arg2);
TV_EXPORT void __cleanup_py_ext(void);
TV_EXPORT void __retrieve_py_ext(void);
TV_EXPORT void __publish_py_ext(void);

// ---- Cross-thread reads of the frame's state (module-internal helpers) ---------------------

// Pairs with the tick thread's release store in PLC_timer_notify: a reader on another thread
// gets both fields of one reading.
inline IEC_TIME plc_current_time(void) {
    static_assert(std::atomic_ref<IEC_TIME>::required_alignment == 8);  // __CURRENT_TIME is alignas(8)
    return std::atomic_ref<IEC_TIME>(__CURRENT_TIME).load(std::memory_order_acquire);
}

inline uint32_t plc_tick(void) {
    return std::atomic_ref<uint32_t>(__tick).load(std::memory_order_relaxed);
}

inline int32_t plc_shutdown(void) {
    return std::atomic_ref<int32_t>(PLC_shutdown).load(std::memory_order_relaxed);
}
