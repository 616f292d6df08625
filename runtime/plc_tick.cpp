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
#include <atomic>

#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"

uint32_t __tick = 0;
alignas(8) IEC_TIME __CURRENT_TIME = {0, 0};
int32_t PLC_shutdown = 0;

namespace {

// Relaxed: readers on other threads only want a recent value of the flag itself.
void set_shutdown(int32_t value) {
    std::atomic_ref<int32_t>(PLC_shutdown).store(value, std::memory_order_relaxed);
}

}  // namespace

void PlcLoop(void*) {
    set_shutdown(0);
    TvTimer* timer = plc_handle(PLC_timer);
    do {
        if (tv_platform->timer_wait(timer) != 0) set_shutdown(1);
        PLC_timer_notify();
    } while (plc_shutdown() == 0);
}

void PLC_timer_notify(void) {
    IEC_TIME now;
    PLC_GetTime(&now);
    // Pairs with the acquire load in plc_current_time.
    std::atomic_ref<IEC_TIME>(__CURRENT_TIME).store(now, std::memory_order_release);
    __run();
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
