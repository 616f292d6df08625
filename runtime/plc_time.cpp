// The PLC's clock reading and the re-arming of the tick timer.
//
// PLC_GetTime runs on the tick thread and on host threads at once (the log, the retain store,
// align_tick). Each call keeps its raw reading private and builds its result from that; the
// shared timetmp only receives a copy, field by field with relaxed stores, so two concurrent
// calls never race on it (its fields may then come from either reading).
#include <atomic>
#include <cerrno>
#include <cstdio>

#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"

PlcTimeb timetmp = {};

void PLC_GetTime(IEC_TIME* now) {
    TvWallClock clock = tv_platform->wall_clock();
    PlcTimeb raw = {static_cast<int32_t>(clock.seconds), clock.milliseconds, 0, 0};
    // Stored only when it changed: log writers on many threads read the clock within the same
    // millisecond, and a store each would bounce the line between their cores.
    std::atomic_ref<int32_t> time(timetmp.time);
    std::atomic_ref<uint16_t> millitm(timetmp.millitm);
    if (time.load(std::memory_order_relaxed) != raw.time)
        time.store(raw.time, std::memory_order_relaxed);
    if (millitm.load(std::memory_order_relaxed) != raw.millitm)
        millitm.store(raw.millitm, std::memory_order_relaxed);
    now->tv_sec = raw.time;
    now->tv_nsec = static_cast<int32_t>(raw.millitm) * 1000000;
}

void PLC_SetTimer(int64_t next, uint64_t period) {
    plc_arm_timer(next, period);
}

bool plc_arm_timer(int64_t next, uint64_t period) {
    // Whole units of 100 ns; a first delay below 100 ns, negative ones included, is "at once".
    int64_t due_100ns = next / 100;
    if (due_100ns < 0) due_100ns = 0;
    uint64_t period_ms = period <= 999999 ? 1 : period / 1000000;
    // A period the timer cannot take is refused rather than armed truncated.
    if (period_ms > INT32_MAX) {
        printf("SetWaitableTimer failed (%d)\n", EINVAL);
        return false;
    }
    if (tv_platform->timer_set(plc_handle(PLC_timer), due_100ns, static_cast<int32_t>(period_ms)) !=
        0) {
        printf("SetWaitableTimer failed (%d)\n", tv_platform->last_error());
        return false;
    }
    return true;
}
