// The primitives through which host threads and the tick thread meet.
//
// Debug side: debug_sem (maximum 1) is the debug section. It is free while debugging is
// disabled (__DEBUG 0) or enabled (__DEBUG 1), and held by a host thread between
// suspendDebug(0) and resumeDebug. The tick thread only tries it (TryEnterDebugSection) and
// enters only while __DEBUG is 1; it then posts debug_wait_sem through InitiateDebugTransfer
// when a sample is ready, after storing the tick of that sample in __debug_tick.
//
// Python side: python_sem (maximum 1) is the Python lock, tried by the tick thread at the start
// of a cycle and taken blocking by the host's Python thread; python_wait_sem carries the
// wake-up of that thread.
//
// The wake-up semaphores never count beyond 1: a second post before a wait is lost. After
// stopPLC has closed the semaphores, every wait fails at once, every try fails and every post
// is lost; a thread already blocked in a wait still receives a post made just before the close.
//
// __DEBUG and __debug_tick are read and written with relaxed atomics: the semaphore operations
// around them order them, and a host may read __DEBUG at any time.
#include <atomic>

#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"

TvSem* debug_sem = nullptr;
TvSem* debug_wait_sem = nullptr;
TvSem* python_sem = nullptr;
TvSem* python_wait_sem = nullptr;
uint8_t __DEBUG = 0;

namespace {

uint32_t __debug_tick = 0;

void set_debug(uint8_t value) {
    std::atomic_ref<uint8_t>(__DEBUG).store(value, std::memory_order_relaxed);
}

}  // namespace

int32_t AtomicCompareExchange(int32_t* target, int32_t expected, int32_t desired) {
    std::atomic_ref<int32_t>(*target).compare_exchange_strong(expected, desired,
                                                              std::memory_order_seq_cst);
    return expected;  // the value held before the call, whether or not it matched
}

// The native exchange on every target we build for: no call waits for another, so writers of
// different log levels never meet and those of one level meet only on its cursor. Any int64_t
// the caller owns is suitably aligned for it.
static_assert(std::atomic_ref<int64_t>::is_always_lock_free);
static_assert(std::atomic_ref<int64_t>::required_alignment == alignof(int64_t));

int64_t AtomicCompareExchange64(int64_t* target, int64_t expected, int64_t desired) {
    std::atomic_ref<int64_t>(*target).compare_exchange_strong(expected, desired,
                                                              std::memory_order_seq_cst);
    return expected;  // the value held before the call, whether or not it matched
}

int TryEnterDebugSection(void) {
    // While debugging is disabled the attempt below would take the section and give it back
    // at once; skipping it answers the same 0 and leaves the section as free as before. A
    // suspendDebug(0) that sets the flag just after this load is ordered after this attempt.
    if (!std::atomic_ref<uint8_t>(__DEBUG).load(std::memory_order_relaxed)) return 0;
    TvSem* sem = plc_handle(debug_sem);
    if (!tv_platform->sem_try_wait(sem)) return 0;
    if (std::atomic_ref<uint8_t>(__DEBUG).load(std::memory_order_relaxed)) return 1;
    tv_platform->sem_post(sem);
    return 0;
}

void LeaveDebugSection(void) {
    tv_platform->sem_post(plc_handle(debug_sem));
}

void InitiateDebugTransfer(void) {
    // Relaxed: the post of debug_wait_sem below publishes it to the reader's wait.
    std::atomic_ref<uint32_t>(__debug_tick).store(plc_tick(), std::memory_order_relaxed);
    tv_platform->sem_post(plc_handle(debug_wait_sem));
}

int WaitDebugData(uint32_t* tick) {
    return plc_wait_debug_data_on(plc_handle(debug_wait_sem), tick);
}

int plc_wait_debug_data_on(TvSem* wake, uint32_t* tick) {
    int failed = tv_platform->sem_wait(wake);
    // Written whether or not the wait succeeded; after a successful wait the semaphore orders
    // it after the poster's store.
    *tick = std::atomic_ref<uint32_t>(__debug_tick).load(std::memory_order_relaxed);
    return failed ? 1 : 0;
}

int suspendDebug(int disable) {
    TvSem* sem = plc_handle(debug_sem);
    // After stop the wait fails and the caller holds nothing; the flag is set all the same.
    tv_platform->sem_wait(sem);
    set_debug(disable == 0 ? 1 : 0);
    if (disable != 0) tv_platform->sem_post(sem);
    return 0;
}

void resumeDebug(void) {
    set_debug(1);
    tv_platform->sem_post(plc_handle(debug_sem));
}

int TryLockPython(void) {
    return tv_platform->sem_try_wait(plc_handle(python_sem)) ? 1 : 0;
}

void UnLockPython(void) {
    plc_unlock_python_on(plc_handle(python_sem));
}

void LockPython(void) {
    plc_lock_python_on(plc_handle(python_sem));
}

void UnBlockPythonCommands(void) {
    tv_platform->sem_post(plc_handle(python_wait_sem));
}

int WaitPythonCommands(void) {
    return plc_wait_python_on(plc_handle(python_wait_sem));
}

TvSem* plc_python_lock_sem(void) {
    return plc_handle(python_sem);
}

TvSem* plc_python_wake_sem(void) {
    return plc_handle(python_wait_sem);
}

TvSem* plc_debug_wake_sem(void) {
    return plc_handle(debug_wait_sem);
}

int plc_lock_python_on(TvSem* lock) {
    return tv_platform->sem_wait(lock) ? 1 : 0;
}

void plc_unlock_python_on(TvSem* lock) {
    tv_platform->sem_post(lock);
}

int plc_wait_python_on(TvSem* wake) {
    return tv_platform->sem_wait(wake) ? 1 : 0;
}
