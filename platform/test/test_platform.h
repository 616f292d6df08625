// The platform test double: the real Linux table with a manual timer, a settable wall clock,
// records of what the module asked for, and injectable failures.
//
// Use:
//   tvt_install();                 // at the start of a test (it also resets the double)
//   startPLC(0, 0);                // the tick thread now waits on the manual timer
//   tvt_timer_fire_and_wait();     // exactly one cycle has run, the thread waits again
//   stopPLC();                     // closing the timer fails the wait, as on the real layer
//
// tvt_install copies tv_linux_platform into `tvt_ops`, replaces the entries below and points
// tv_platform at tvt_ops. Semaphores, threads, the critical section, files and memory stay the
// real ones (the double only counts and wraps them), so another test layer may replace further
// entries of tvt_ops after tvt_install, e.g. file calls that fail at chosen points, keeping the
// previous entries to delegate to.
//
// Replaced entries: sem_create (counted, injectable failure), timer_create / timer_set /
// timer_wait / timer_close (the manual timer), thread_create (counted, injectable failure,
// tracks running threads), wall_clock (settable), set_numeric_locale_c and
// request_timer_resolution (counted; the locale call still goes to the real layer).
//
// Injected failures make the call return null (or non-zero for timer_set) and set the calling
// thread's last_error to the given code, exactly as a real failure does. All functions here
// are thread-safe; the ones that wait give up after 10 s and then return false.
#pragma once

#include <cstdint>

#include "platform/platform.h"

extern TvPlatformOps tvt_ops;

// Resets the double (see tvt_reset) and installs it.
void tvt_install(void);
// Points tv_platform back at the real table.
void tvt_uninstall(void);
// Clears every record and injection, sets the clock to 1700000000 s + 0 ms and forgets all
// manual timers. Call it only while no PLC runs.
void tvt_reset(void);

// ---- Manual timer ---------------------------------------------------------------------------
// The timers the module creates never expire by themselves: a test delivers each expiry. The
// functions act on the latest created timer. An expiry is delivered only to an open, armed
// timer; expiries fired while nobody waits collapse into one, as on the real timer. timer_set
// accepts and rejects exactly what the real one does (due 0..TV_TIMER_MAX_DUE_100NS, period at
// least 1 ms; EINVAL otherwise, EBADF for a null or closed timer), and a rejected call leaves
// the setting unchanged.

// Delivers one expiry. False when there is no open, armed timer.
bool tvt_timer_fire(void);
// Delivers one expiry and returns once a thread has consumed it, run its cycle and is back in
// timer_wait (or every thread started through the double has ended). False if the expiry could
// not be delivered or was not consumed within 10 s.
bool tvt_timer_fire_and_wait(void);
// Waits until a thread is blocked in timer_wait on the latest timer. False after 10 s.
bool tvt_timer_wait_for_waiter(void);

struct TvtTimerState {
    int created;        // timers created since reset
    bool exists;        // a latest timer exists
    bool closed;        // ... and has been closed
    bool armed;         // ... and holds a setting
    int64_t due_100ns;  // its setting (valid when armed)
    int32_t period_ms;
    int set_calls;           // timer_set calls since reset, failed ones included
    int64_t last_due_100ns;  // arguments of the latest timer_set call
    int32_t last_period_ms;
    int64_t consumed;  // expiries consumed by waiters of the latest timer
    int waiting;       // threads now blocked in timer_wait on it
};
TvtTimerState tvt_timer_state(void);

// ---- Wall clock ----------------------------------------------------------------------------
void tvt_clock_set(int64_t seconds, uint16_t milliseconds);
// Moves the clock by `ms` (negative moves it back).
void tvt_clock_advance_ms(int64_t ms);

// ---- Injected failures ------------------------------------------------------------------------
// The nth call from now (1 = the next one) fails with `error`; one shot. nth 0 cancels.
void tvt_fail_sem_create(int nth, int error);
void tvt_fail_timer_create(int nth, int error);
void tvt_fail_thread_create(int nth, int error);
void tvt_fail_timer_set(int nth, int error);

// ---- Records --------------------------------------------------------------------------------
int tvt_sem_created(void);      // successful semaphore creations since reset
int tvt_threads_created(void);  // successful thread creations since reset
int tvt_threads_running(void);  // threads started through the double whose body has not ended
int tvt_locale_calls(void);
int tvt_timer_resolution_requests(void);
uint32_t tvt_last_timer_resolution_ms(void);

// The count of an open semaphore, -1 for a null or closed one.
int32_t tvt_sem_count(TvSem* sem);
// Threads now blocked in sem_wait on `sem`.
int32_t tvt_sem_waiting(TvSem* sem);
// Waits until at least `n` threads are blocked in sem_wait on `sem`. False after 10 s.
bool tvt_sem_wait_for_waiters(TvSem* sem, int32_t n);
// Sets the calling thread's platform error code, for layers that inject failures of their own.
void tvt_set_last_error(int code);
