// The task monitor: how long each cycle and each task took, how late each cycle started
// against its timer, and the overruns, measured on the tick thread and published to host
// threads without a lock the tick thread could wait on.
//
// The tick thread measures each cycle from its wake-up to the end of its hooks, in monotonic
// nanoseconds (read through the time-stamp counter where it is steady, see task_monitor.cpp).
// A cycle's due time is the timer's latest expiry at or before the wake-up,
// computed from the setting the timer recorded when it was armed (no extra system call); its
// lateness is the wake-up minus that due time. A cycle still running when the next expiry was
// due is an overrun (one per expiry it ran past). The generated resource code calls
// tavorin_task_begin/end around the programs of each task; a task's run is timed from the
// cycle's latest reading before it (the wake-up for the first task that runs, the end of the
// task before for the next), so the frame's few steps before the first task (the PLC time stamp
// and the attempt at the Python lock, well under a microsecond) count to that task. A task
// still running when it was next due (its due time plus its interval) counts an overrun of that
// task. In virtual time
// there is no timer: lateness and overruns stay 0.
//
// Publication: one sequence count, odd while the tick thread writes; each write is a few dozen
// stores, so a reader that meets one retries at once. Every field is a 64-bit word read and
// written atomically, which keeps the reader free of data races.
#pragma once

#include <cstdint>

#include "runtime/export.h"

inline constexpr uint32_t TAVORIN_MONITOR_TASKS = 32;  // tasks beyond this are not measured
inline constexpr uint32_t TAVORIN_MONITOR_BUCKETS = 12;
// Upper bounds (inclusive) of the cycle-duration histogram's buckets; a last bucket takes the
// rest.
inline constexpr uint64_t kTavorinMonitorBucketBoundsNs[TAVORIN_MONITOR_BUCKETS] = {
    10000,   50000,   100000,   250000,   500000,   1000000,
    2500000, 5000000, 10000000, 25000000, 50000000, 100000000};

// Durations in ns; mean = the sum over `count` since the start, mean_1s = the mean over the
// latest whole second of measurements (0 until one second has passed).
struct TavorinDurations {
    uint64_t count;
    uint64_t last_ns;
    uint64_t min_ns;
    uint64_t max_ns;
    uint64_t sum_ns;
    uint64_t mean_1s_ns;
    uint64_t overruns;
};

struct TavorinTaskFigures {
    char resource[32];  // NUL-terminated, cut at 31 bytes
    char name[32];
    uint64_t interval_ns;
    int64_t priority;
    TavorinDurations run;  // the time its programs took, per run of the task
};

struct TavorinMonitorFigures {
    uint64_t tick;        // __tick of the latest cycle that ended (0: none yet)
    uint64_t period_ns;   // common_ticktime__ of this run
    int64_t started_ns;   // monotonic time of the start (startPLC)
    int64_t last_end_ns;  // monotonic time the latest cycle ended (0: none yet)
    uint64_t running;     // 1 while a cycle is under way
    TavorinDurations cycle;
    uint64_t late_last_ns;  // lateness of the latest cycle's start
    uint64_t late_max_ns;
    uint64_t buckets[TAVORIN_MONITOR_BUCKETS + 1];  // cycles per duration bucket (not cumulative)
    uint32_t task_count;
    uint32_t reserved;
    TavorinTaskFigures tasks[TAVORIN_MONITOR_TASKS];
};

// Any thread, never blocks (it retries while the tick thread is between two stores of one
// update, which takes well under a microsecond). Copies the figures of the latest start into
// *out. `size` must be sizeof(TavorinMonitorFigures): 0 on success, 1 when it differs or out is
// null (nothing written). Before the first start every figure is 0.
TV_EXPORT int tavorin_task_monitor(TavorinMonitorFigures* out, uint32_t size);

// ---- Hooks (module-internal) ------------------------------------------------------------------

// Generated code, from config_init__ (startPLC's thread, before the tick thread starts): names
// task `index` (0-based over all resources, in run order). Indexes from TAVORIN_MONITOR_TASKS on
// are ignored.
void tavorin_task_declare(uint32_t index, const char* resource, const char* name,
                          uint64_t interval_ns, int32_t priority);
// Generated code, tick thread: around the programs of task `index` in a cycle it runs in.
void tavorin_task_begin(uint32_t index);
void tavorin_task_end(uint32_t index);

// startPLC, before config_init__ and before the tick thread starts: clears every figure.
void plc_monitor_reset(void);
// startPLC, once the timer is armed and before the tick thread starts: the run's base period
// and start time; chooses the clock the run is measured with and, for the time-stamp counter,
// finds its rate in a spin of 0.1 ms.
void plc_monitor_started(uint64_t period_ns);
// Tick thread: at the wake-up, and after the cycle's hooks with the cycle's tick.
void plc_monitor_cycle_begin(bool virtual_time);
void plc_monitor_cycle_end(uint32_t tick);
