// Start and stop of the PLC, and the init and clean-up sequences around the application.
//
// startPLC creates, in order, the four semaphores and the timer, runs __init, arms the timer
// and starts the tick thread. A failing step prints its message and returns 1, leaving what
// was created to stopPLC (a timer that cannot be armed or a thread that cannot be started
// fail the start too: the PLC would otherwise report running and never cycle). stopPLC closes the
// timer (the tick thread runs its last cycle and ends), joins the thread, runs __cleanup and closes
// the semaphores and the thread handle. Both run on the host's thread, one at a time; closing a
// handle that was never created, or is closed already, does nothing, so stopPLC is safe after any
// start, failed or not, and twice.
//
// A start in virtual time (tavorin_set_run_mode) also creates debug_free_sem, after the four;
// stopPLC first asks such a run to end (it waits for no timer whose close would end it).
//
// init_level records how far the latest __init got: each __init sets it to 0 on entry and to 1
// just before it starts the Python bridge, and stopPLC leaves it as it is, so __cleanup runs the
// bridge's clean-up exactly when the latest start got that far.
#include <cstdio>

#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"
#include "runtime/task_monitor.h"

char* PLC_ID = nullptr;
TvTimer* PLC_timer = nullptr;
TvThread* PLC_thread = nullptr;

namespace {

// The wake-up of a virtual-time cycle waiting for the host to free its debug sample: created
// by a start in virtual time only (count 0, maximum 1), closed by stopPLC, null otherwise.
TvSem* debug_free_sem = nullptr;

int32_t init_level = 0;

// The four semaphores in the order startPLC creates them, each with maximum 1: the two locks
// start free, the two wake-ups start with no post.
struct SemaphoreStep {
    TvSem** variable;
    int32_t initial;
    const char* name;
};
const SemaphoreStep kSemaphores[] = {
    {&debug_sem, 1, "debug_sem"},
    {&debug_wait_sem, 0, "debug_wait_sem"},
    {&python_sem, 1, "python_sem"},
    {&python_wait_sem, 0, "python_wait_sem"},
};

}  // namespace

TvSem* plc_debug_free_sem(void) {
    return plc_handle(debug_free_sem);
}

int startPLC(intptr_t arg1, intptr_t arg2) {
    const PlcRunMode mode = plc_run_begin();
    plc_monitor_reset();
    tv_platform->set_numeric_locale_c();
    for (const SemaphoreStep& step : kSemaphores) {
        TvSem* sem = tv_platform->sem_create(step.initial, 1);
        plc_set_handle(*step.variable, sem);
        if (!sem) {
            printf("startPLC CreateSemaphore %s error: %d\n", step.name, tv_platform->last_error());
            return 1;
        }
    }
    TvSem* freed = mode.virtual_time ? tv_platform->sem_create(0, 1) : nullptr;
    plc_set_handle(debug_free_sem, freed);
    if (mode.virtual_time && !freed) {
        printf("startPLC CreateSemaphore debug_free_sem error: %d\n", tv_platform->last_error());
        return 1;
    }
    tv_platform->request_timer_resolution(1);
    TvTimer* timer = tv_platform->timer_create();
    plc_set_handle(PLC_timer, timer);
    if (!timer) {
        printf("CreateWaitableTimer failed (%d)\n", tv_platform->last_error());
        return 1;
    }
    if (__init(arg1, arg2) != 0) return 1;
    // Read after __init, so that its default for a tick of 0 applies.
    // Unarmed, the timer would never expire: the PLC would claim to run and never cycle.
    if (!plc_arm_timer(static_cast<int64_t>(common_ticktime__), common_ticktime__)) return 1;
    plc_monitor_started(common_ticktime__);
    TvThread* thread = tv_platform->thread_create(PlcLoop, nullptr);
    plc_set_handle(PLC_thread, thread);
    if (!thread) {
        // Without its thread the PLC would claim to run and never cycle.
        printf("startPLC CreateThread failed (%d)\n", tv_platform->last_error());
        return 1;
    }
    return 0;
}

void stopPLC(void) {
    plc_run_request_stop();
    tv_platform->timer_close(plc_handle(PLC_timer));
    tv_platform->thread_join(plc_handle(PLC_thread));
    plc_run_end();
    __cleanup();
    tv_platform->sem_close(plc_handle(debug_free_sem));
    tv_platform->sem_close(plc_handle(debug_wait_sem));
    tv_platform->sem_close(plc_handle(debug_sem));
    tv_platform->sem_close(plc_handle(python_wait_sem));
    tv_platform->sem_close(plc_handle(python_sem));
    tv_platform->thread_close(plc_handle(PLC_thread));
}

int __init(intptr_t arg1, intptr_t arg2) {
    init_level = 0;
    if (common_ticktime__ == 0) common_ticktime__ = 1000000;
    config_init__();
    __init_debug();
    init_level = 1;
    return __init_py_ext(arg1, arg2);
}

void __cleanup(void) {
    if (init_level > 0) __cleanup_py_ext();
    __cleanup_debug();
}
