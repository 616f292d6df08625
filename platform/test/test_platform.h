// The platform test double: the real Linux table with a manual timer, a settable wall clock,
// records of what the module asked for, and a failure of any entry at any call.
//
// Use:
//   tvt_install();                 // at the start of a test (it also resets the double)
//   startPLC(0, 0);                // the tick thread now waits on the manual timer
//   tvt_timer_fire_and_wait();     // exactly one cycle has run, the thread waits again
//   stopPLC();                     // closing the timer fails the wait, as on the real layer
//   tvt_fail(TvtEntry::file_write, 3, EIO);  // the third file write from now fails with EIO
//
// tvt_install builds the double's table from tv_linux_platform, replaces the entries below and
// points tv_platform at `tvt_ops`. Every entry of tvt_ops counts its calls, fails a call when a
// test asked for it (see "Injected failures") and passes every other call on. (The critical
// section's set-up at load runs before any test installs the double.) Semaphores, threads, the
// critical section, files and memory stay the real ones (the double only counts and wraps them),
// so another test layer may replace further entries of tvt_ops after tvt_install, e.g. to record
// file calls, keeping the previous entries to delegate to.
//
// Replaced entries: sem_create (counted), timer_create / timer_set / timer_wait / timer_close
// (the manual timer), thread_create (counted, tracks running threads), wall_clock (settable),
// set_numeric_locale_c and request_timer_resolution (counted; the locale call still goes to the
// real layer).
//
// All functions here are thread-safe; the ones that wait give up after 10 s and then return
// false.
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
    int64_t last_due_100ns;  // arguments of the latest timer_set call not failed by injection
    int32_t last_period_ms;
    int64_t consumed;  // expiries consumed by waiters of the latest timer
    int waiting;       // threads now blocked in timer_wait on it
};
TvtTimerState tvt_timer_state(void);

// ---- Wall clock ----------------------------------------------------------------------------
void tvt_clock_set(int64_t seconds, uint16_t milliseconds);
// Moves the clock by `ms` (negative moves it back).
void tvt_clock_advance_ms(int64_t ms);
// The monotonic clock (monotonic_ns) stands still unless a test moves it; it starts at 1000 s
// after a reset. timer_schedule reports the first expiry as the monotonic time of the
// timer_set call plus its delay.
void tvt_monotonic_set_ns(int64_t ns);
void tvt_monotonic_advance_ns(int64_t ns);
int64_t tvt_monotonic_now_ns(void);

// ---- Injected failures ------------------------------------------------------------------------
// Any entry of the table can be made to fail at its nth call. A failed call is not passed on: it
// sets the calling thread's last_error to the given code, exactly as a real failure does, and
// returns its entry's failure result:
//   null           sem_create, timer_create, thread_create, file_open, mem_alloc
//   -1             sem_post, sem_wait, sem_timed_wait, timer_set, timer_wait, thread_join,
//   file_seek, file_rename 0              sem_try_wait (nothing taken), file_read and file_write
//   (no item), file_eof EOF            file_flush; file_close, which still releases the stream, as
//   fclose does 1              file_error the error      last_error the epoch      wall_clock (0 s,
//   0 ms), monotonic_ns (0) -1             timer_schedule no effect      the entries without a
//   result: sem_close, timer_close, thread_close, cs_init,
//                  cs_enter, cs_leave, cs_delete, set_numeric_locale_c, request_timer_resolution,
//                  file_rewind, mem_free (the block is leaked)
// Counting and injection take no lock, so they add no ordering between the module's threads that
// ThreadSanitizer could mistake for the module's own.

// The entries of TvPlatformOps, in table order.
enum class TvtEntry : int {
    sem_create,
    sem_post,
    sem_try_wait,
    sem_wait,
    sem_timed_wait,
    sem_close,
    timer_create,
    timer_set,
    timer_wait,
    timer_close,
    thread_create,
    thread_join,
    thread_close,
    cs_init,
    cs_enter,
    cs_leave,
    cs_delete,
    last_error,
    wall_clock,
    set_numeric_locale_c,
    request_timer_resolution,
    file_open,
    file_read,
    file_write,
    file_seek,
    file_rewind,
    file_flush,
    file_close,
    file_eof,
    file_error,
    file_rename,
    mem_alloc,
    mem_free,
    monotonic_ns,
    timer_schedule,
};
inline constexpr int kTvtEntryCount = static_cast<int>(TvtEntry::timer_schedule) + 1;

// The entry's field name in TvPlatformOps ("file_write"), for messages.
const char* tvt_entry_name(TvtEntry entry);
// The nth call of `entry` from now (1 = the next one) fails with `error`; one shot. Replaces an
// earlier injection into the same entry; nth 0 cancels it.
void tvt_fail(TvtEntry entry, int64_t nth, int error);
// Every call of `entry` from now on fails with `error`, until tvt_fail(entry, 0, 0) or a reset.
void tvt_fail_every(TvtEntry entry, int error);
// True while a one-shot failure of `entry` is armed and its call has not come yet.
bool tvt_failure_pending(TvtEntry entry);
// Calls of `entry` since the reset, failed ones included.
int64_t tvt_calls(TvtEntry entry);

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
// Sets the calling thread's platform error code, for layers that fail calls of their own.
void tvt_set_last_error(int code);
