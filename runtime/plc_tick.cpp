// The tick thread and the cycle.
//
// The tick thread waits on PLC_timer; every expiry runs one cycle. When stopPLC closes the
// timer the wait fails: the thread sets PLC_shutdown to 1, runs one last cycle (the retain
// store saves in it) and ends. States: waiting -> running a cycle -> waiting ...; a failed wait
// -> last cycle -> ended.
//
// The tick thread is the only writer of __tick, __CURRENT_TIME and PLC_shutdown; host threads
// read them at any time. __tick is written with one 32-bit store per cycle and __CURRENT_TIME
// with one 64-bit store, so a reader never sees a half-updated value.
//
// Run modes (tavorin_set_run_mode): startPLC takes the requested mode into run_mode before it
// starts the thread, which reads it only; the thread's creation orders the two. In virtual time
// the loop waits for no timer and stops on stop_requested, which stopPLC raises before it
// closes the timer; the PLC time of cycle n is the thread's start time plus n periods. With a
// cycle limit the loop raises PLC_shutdown itself for the limit's cycle. Either way the thread
// raises run_finished after its last cycle.
#include <atomic>

#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"
#include "runtime/task_monitor.h"

uint32_t __tick = 0;
alignas(8) IEC_TIME __CURRENT_TIME = {0, 0};
int32_t PLC_shutdown = 0;

namespace {

// Relaxed: readers on other threads only want a recent value of the flag itself.
void set_shutdown(int32_t value) {
    std::atomic_ref<int32_t>(PLC_shutdown).store(value, std::memory_order_relaxed);
}

// The host's request for the next start; host threads only, relaxed (no data hangs on it).
int32_t requested_virtual_time;
uint32_t requested_cycle_limit;
// Between plc_run_begin and plc_run_end; a request made meanwhile is ignored.
int32_t run_active;
// This run's mode: written by startPLC before the thread starts, read by the tick thread.
PlcRunMode run_mode;
// Tick thread only: the thread's start time and its cycles so far, for the virtual time.
IEC_TIME virtual_start;
uint32_t run_cycles;
// Raised by stopPLC, read by a virtual-time loop. Relaxed: it only needs to be seen eventually;
// the wake-up of a waiting cycle goes through plc_debug_free_sem.
int32_t stop_requested;
// Raised by the tick thread after its last cycle; [finished] release, paired with the acquire
// in tavorin_run_finished.
int32_t run_finished;

std::atomic_ref<int32_t> atomic(int32_t& v) {
    return std::atomic_ref<int32_t>(v);
}

// The start time plus n periods, in whole nanoseconds and then split.
IEC_TIME virtual_time_of(uint32_t n) {
    const uint64_t ns =
        static_cast<uint64_t>(virtual_start.tv_nsec) + uint64_t{n} * common_ticktime__;
    IEC_TIME t;
    t.tv_sec = static_cast<int32_t>(static_cast<uint64_t>(virtual_start.tv_sec) + ns / 1000000000u);
    t.tv_nsec = static_cast<int32_t>(ns % 1000000000u);
    return t;
}

}  // namespace

void tavorin_set_run_mode(int virtual_time, uint32_t cycle_limit) {
    if (atomic(run_active).load(std::memory_order_relaxed) != 0) return;
    atomic(requested_virtual_time).store(virtual_time != 0 ? 1 : 0, std::memory_order_relaxed);
    std::atomic_ref<uint32_t>(requested_cycle_limit).store(cycle_limit, std::memory_order_relaxed);
}

int tavorin_run_finished(void) {
    return atomic(run_finished).load(std::memory_order_acquire);  // [finished]
}

PlcRunMode plc_run_begin(void) {
    atomic(run_active).store(1, std::memory_order_relaxed);
    run_mode.virtual_time = atomic(requested_virtual_time).exchange(0, std::memory_order_relaxed);
    run_mode.cycle_limit =
        std::atomic_ref<uint32_t>(requested_cycle_limit).exchange(0, std::memory_order_relaxed);
    atomic(stop_requested).store(0, std::memory_order_relaxed);
    atomic(run_finished).store(0, std::memory_order_relaxed);
    return run_mode;
}

void plc_run_request_stop(void) {
    atomic(stop_requested).store(1, std::memory_order_relaxed);
    // Cuts short a cycle waiting for the host to free its sample; the cycle's drain of this
    // semaphore (acquire) then also sees the request.
    if (TvSem* freed = plc_debug_free_sem()) tv_platform->sem_post(freed);
}

void plc_run_end(void) {
    atomic(run_active).store(0, std::memory_order_relaxed);
}

bool plc_run_virtual(void) {
    return run_mode.virtual_time;
}

bool plc_run_stop_requested(void) {
    return atomic(stop_requested).load(std::memory_order_relaxed) != 0;
}

void PlcLoop(void*) {
    set_shutdown(0);
    TvTimer* timer = plc_handle(PLC_timer);
    const PlcRunMode mode = run_mode;
    run_cycles = 0;
    if (mode.virtual_time) PLC_GetTime(&virtual_start);
    do {
        if (mode.virtual_time) {
            if (plc_run_stop_requested()) set_shutdown(1);
        } else if (tv_platform->timer_wait(timer) != 0) {
            set_shutdown(1);
        }
        ++run_cycles;
        if (mode.cycle_limit != 0 && run_cycles == mode.cycle_limit) set_shutdown(1);
        PLC_timer_notify();
    } while (plc_shutdown() == 0);
    atomic(run_finished).store(1, std::memory_order_release);  // [finished]
}

void PLC_timer_notify(void) {
    plc_monitor_cycle_begin(run_mode.virtual_time);
    IEC_TIME now;
    if (run_mode.virtual_time) {
        now = virtual_time_of(run_cycles);
    } else {
        PLC_GetTime(&now);
    }
    // Pairs with the acquire load in plc_current_time.
    std::atomic_ref<IEC_TIME>(__CURRENT_TIME).store(now, std::memory_order_release);
    __run();
    plc_monitor_cycle_end(plc_tick());
}

void __run(void) {
    uint32_t tick = plc_tick() + 1u;
    if (greatest_tick_count__ != 0) tick %= greatest_tick_count__;
    // Relaxed: readers (the log, align_tick) want only the counter's own value.
    std::atomic_ref<uint32_t>(__tick).store(tick, std::memory_order_relaxed);
    __retrieve_py_ext();
    config_run__(tick);
    __publish_debug();
    __publish_py_ext();
}
