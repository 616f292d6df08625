// The platform test double (see test_platform.h). One mutex guards the manual timers, the
// thread records and the clock; one condition variable, broadcast on every change, serves every
// wait. The call counts and injected failures are relaxed atomics of their own, outside the
// mutex, so that counting orders nothing between the module's threads.
#include "platform/test/test_platform.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/linux/linux_internal.h"

// Puts a test in charge of the platform table: it counts calls, makes chosen ones fail, and
// replaces the timer and both clocks with versions that move only when the test says so. A call
// goes through tv_platform to tvt_ops, whose inject_ functions ask fails() first and otherwise
// pass it to inner, which leads to a double_ function or to the real Linux layer. Semaphores and
// threads remain real and are only counted, so their handles also work with the real entries.
// tvt_install has to run before the first call through the table, because it fills inner. The test
// then fires the latest timer and waits on the shared condition until the module's thread has
// taken the expiry and come back.
TvPlatformOps tvt_ops;

namespace {

// A timer that expires only when the test fires it; its address, cast, is the TvTimer handle.
// Because pending is a flag and not a count, several fires before a wait give one wake-up, as on
// the real timer.
struct ManualTimer {
    bool in_use;
    bool closed;
    bool armed;
    bool pending;
    int64_t due_100ns;
    int32_t period_ms;
    int64_t armed_at_ns;  // the monotonic clock at the latest successful timer_set
    int64_t consumed;
    // Threads inside double_timer_wait. A closed slot with waiters left must not be reused, or
    // they would wake to a cleared closed flag and go on sleeping.
    int waiting;
};

// What thread_start needs to run the caller's body. The record stays claimed until that body has
// returned, not merely until it has started.
struct ThreadStart {
    bool in_use;
    void (*body)(void*);
    void* arg;
};

constexpr int kTimers = 8;
constexpr int kThreads = 16;

struct Double {
    ManualTimer timers[kTimers];
    int next_timer;
    ManualTimer* latest;
    int timers_created;
    // The arguments of the latest call that reached double_timer_set, kept even if that call was
    // then rejected.
    int64_t last_due_100ns;
    int32_t last_period_ms;

    ThreadStart starts[kThreads];
    int next_start;
    int threads_created;
    // Raised before the real thread is created and lowered after its body returns, so zero means
    // that no body is running or about to run.
    int threads_running;

    int sems_created;
    int locale_calls;
    int resolution_requests;
    uint32_t last_resolution_ms;

    int64_t clock_ms;  // wall clock in ms since 1970
};

// The monotonic clock, moved only by the test; outside the mutex, so that the module's
// measuring reads of it stay as cheap as on the real layer (benchmarks run on the double).
// Relaxed: a test orders its own moves before the cycle it fires through the timer.
std::atomic<int64_t> monotonic{0};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// Set up at run time because the static initializer would give it the realtime clock, while
// deadline_in_10s computes monotonic times.
pthread_cond_t changed;
pthread_once_t changed_once = PTHREAD_ONCE_INIT;
Double d;

void init_changed() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&changed, &attr);
    pthread_condattr_destroy(&attr);
}

// Holds the lock for a scope and wakes all waiters on leaving it, so a change made under a Guard
// needs no broadcast of its own unless the same scope goes on to wait. The waiters check their
// conditions again, so a wake-up after a mere read does no harm. The mutex is not recursive: a
// function holding a Guard must not call one that takes another.
struct Guard {
    Guard() {
        pthread_once(&changed_once, init_changed);
        pthread_mutex_lock(&lock);
    }
    ~Guard() {
        pthread_cond_broadcast(&changed);
        pthread_mutex_unlock(&lock);
    }
};

// Uses the real monotonic clock, not the double's, which stands still until the test moves it and
// would never reach a deadline.
timespec deadline_in_10s() {
    int64_t ns = tv_linux_monotonic_ns() + 10LL * 1000000000;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

ManualTimer* manual(TvTimer* handle) {
    return reinterpret_cast<ManualTimer*>(handle);
}

// Creates a real semaphore and counts it only if that succeeded.
TvSem* double_sem_create(int32_t initial, int32_t maximum) {
    TvSem* sem = tv_linux_sem_create(initial, maximum);
    if (sem) {
        Guard g;
        ++d.sems_created;
    }
    return sem;
}

// Searches round-robin from the slot after the last one handed out, so a closed slot rests as long
// as possible and a stale handle keeps finding it closed. With next_timer at 6 the order is 6, 7,
// 0, 1 and so on. If all eight are open or still waited on, it fails with EAGAIN.
TvTimer* double_timer_create(void) {
    Guard g;
    for (int i = 0; i < kTimers; ++i) {
        int index = (d.next_timer + i) % kTimers;
        ManualTimer* timer = &d.timers[index];
        if (timer->in_use && (!timer->closed || timer->waiting > 0)) continue;
        *timer = ManualTimer{};
        timer->in_use = true;
        d.next_timer = (index + 1) % kTimers;
        d.latest = timer;
        ++d.timers_created;
        return reinterpret_cast<TvTimer*>(timer);
    }
    tv_linux_set_error(EAGAIN);
    return nullptr;
}

// A null or closed handle gives EBADF before the ranges are looked at, and bad ranges give EINVAL.
// Either way the timer keeps its earlier setting and any pending expiry.
int double_timer_set(TvTimer* handle, int64_t due_100ns, int32_t period_ms) {
    Guard g;
    d.last_due_100ns = due_100ns;
    d.last_period_ms = period_ms;
    int error = 0;
    ManualTimer* timer = manual(handle);
    if (!timer || timer->closed) {
        error = EBADF;
    } else if (due_100ns < 0 || due_100ns > TV_TIMER_MAX_DUE_100NS || period_ms < 1) {
        error = EINVAL;
    }
    if (error != 0) {
        tv_linux_set_error(error);
        return -1;
    }
    // Re-arming replaces an expiry not yet consumed, as on the real timer.
    timer->armed = true;
    timer->pending = false;
    timer->due_100ns = due_100ns;
    timer->period_ms = period_ms;
    timer->armed_at_ns = monotonic.load(std::memory_order_relaxed);
    return 0;
}

int double_timer_wait(TvTimer* handle) {
    ManualTimer* timer = manual(handle);
    if (!timer) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    Guard g;
    // Announced by hand, since pthread_cond_wait releases the lock without running the Guard's
    // destructor; tvt_timer_wait_for_waiter would otherwise sleep through the change.
    ++timer->waiting;
    pthread_cond_broadcast(&changed);
    while (!timer->pending && !timer->closed) pthread_cond_wait(&changed, &lock);
    --timer->waiting;
    // Closing wins over an expiry: a waiter that wakes to a closed timer fails and consumes
    // nothing.
    if (timer->closed) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    timer->pending = false;
    // Changes under the same hold of the lock as waiting and pending, so a test never sees an
    // expiry taken while its waiter still counts as blocked.
    ++timer->consumed;
    return 0;
}

// The Guard's broadcast on return is what wakes the blocked waiters, which then see closed and
// fail.
void double_timer_close(TvTimer* handle) {
    ManualTimer* timer = manual(handle);
    if (!timer) return;
    Guard g;
    timer->closed = true;
    timer->armed = false;
    timer->pending = false;
}

// Runs on the new thread. The lock is dropped around body, which may run for long and calls back
// into functions that take it.
void thread_start(void* slot) {
    auto* start = static_cast<ThreadStart*>(slot);
    void (*body)(void*);
    void* arg;
    {
        Guard g;
        body = start->body;
        arg = start->arg;
    }
    body(arg);
    Guard g;
    start->in_use = false;
    --d.threads_running;
}

// Claims a record and counts the thread under the lock, creates the real thread without it, then
// counts the success or undoes the claim. The returned handle is the real one, so join and close
// need no replacement.
TvThread* double_thread_create(void (*body)(void* arg), void* arg) {
    ThreadStart* start = nullptr;
    {
        Guard g;
        for (int i = 0; i < kThreads && !start; ++i) {
            int index = (d.next_start + i) % kThreads;
            if (d.starts[index].in_use) continue;
            start = &d.starts[index];
            d.next_start = (index + 1) % kThreads;
        }
        if (!start) {
            tv_linux_set_error(EAGAIN);
            return nullptr;
        }
        *start = ThreadStart{true, body, arg};
        // Counted before the thread exists: a short body could otherwise finish and lower the
        // count first, leaving it at -1 for a moment.
        ++d.threads_running;
    }
    // Once this succeeds the record belongs to the new thread, which may already have released it,
    // so only the failure path below touches it.
    TvThread* thread = tv_linux_thread_create(thread_start, start);
    Guard g;
    if (thread) {
        ++d.threads_created;
    } else {
        start->in_use = false;
        --d.threads_running;
    }
    return thread;
}

TvWallClock double_wall_clock(void) {
    Guard g;
    int64_t ms = d.clock_ms;
    // Rounds down for times before 1970 too, because the milliseconds are unsigned. For ms = -1
    // this gives second -1 and 999 ms; plain division would give second 0 and -1 ms.
    int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return TvWallClock{seconds, static_cast<uint16_t>(ms - seconds * 1000)};
}

int64_t double_monotonic_ns(void) {
    return monotonic.load(std::memory_order_relaxed);
}

// Reports the setting as the real layer records it, with "at once" as 1 ns. Armed at 1000000000000
// ns with a delay of 5 units, the first expiry is 1000000000500 ns. On failure the outputs are
// left untouched.
int double_timer_schedule(TvTimer* handle, int64_t* first_due_ns, int64_t* period_ns) {
    ManualTimer* timer = manual(handle);
    Guard g;
    if (!timer || timer->closed || !timer->armed) return -1;
    *first_due_ns = timer->armed_at_ns + (timer->due_100ns > 0 ? timer->due_100ns * 100 : 1);
    *period_ns = int64_t{timer->period_ms} * 1000000;
    return 0;
}

// Counts the call, then changes the locale for real, after the inner scope has released the lock.
void double_set_numeric_locale_c(void) {
    {
        Guard g;
        ++d.locale_calls;
    }
    tv_linux_set_numeric_locale_c();
}

// Only records the request; nothing is passed on to the real layer.
void double_request_timer_resolution(uint32_t ms) {
    Guard g;
    ++d.resolution_requests;
    d.last_resolution_ms = ms;
}

// Under lock: waits until `done` holds; false after 10 s or when `give_up` holds first.
template <typename Done, typename GiveUp>
bool wait_until(Done done, GiveUp give_up) {
    // One absolute deadline for the whole wait, so frequent broadcasts cannot extend it. In the
    // loop done is tested before give_up and so wins when both hold, and it gets a last look after
    // a time-out.
    timespec until = deadline_in_10s();
    while (!done()) {
        if (give_up()) return false;
        if (pthread_cond_timedwait(&changed, &lock, &until) == ETIMEDOUT) return done();
    }
    return true;
}

// ---- Call counts and injected failures -------------------------------------------------------

// One entry's count and injection. A one-shot failure is armed as the absolute number of the
// call that fails, 0 for none.
struct Injection {
    std::atomic<int64_t> calls;
    std::atomic<int64_t> fail_at;
    // While set, each call of the entry fails, until tvt_fail or tvt_reset clears it.
    std::atomic<bool> every;
    std::atomic<int> error;
};

Injection injections[kTvtEntryCount];

// Indexed by the value of TvtEntry, so the order must follow that enum. The array size rejects a
// surplus name, but a forgotten one would leave a null pointer at the end.
const char* const kEntryNames[kTvtEntryCount] = {
    "sem_create",
    "sem_post",
    "sem_try_wait",
    "sem_wait",
    "sem_timed_wait",
    "sem_close",
    "timer_create",
    "timer_set",
    "timer_wait",
    "timer_close",
    "thread_create",
    "thread_join",
    "thread_close",
    "cs_init",
    "cs_enter",
    "cs_leave",
    "cs_delete",
    "last_error",
    "wall_clock",
    "set_numeric_locale_c",
    "request_timer_resolution",
    "file_open",
    "file_read",
    "file_write",
    "file_seek",
    "file_rewind",
    "file_flush",
    "file_close",
    "file_eof",
    "file_error",
    "file_rename",
    "mem_alloc",
    "mem_free",
    "monotonic_ns",
    "timer_schedule",
};

// Each entry is one function pointer: a new entry of the table must be added to TvtEntry.
static_assert(sizeof(TvPlatformOps) == kTvtEntryCount * sizeof(void (*)(void)));

Injection& injection_of(TvtEntry entry) {
    return injections[static_cast<int>(entry)];
}

// Counts the call; true when it is to fail, with the calling thread's last_error then set.
bool fails(TvtEntry entry) {
    Injection& in = injection_of(entry);
    // The atomic increment gives each call its own number, starting at 1, so an idle fail_at of 0
    // matches none. With fail_at at 6, call 5 passes, call 6 fails and puts fail_at back to 0, and
    // call 7 passes. The compare-exchange clears only the value it matched, so a failure armed in
    // the meantime is not wiped out.
    const int64_t call = in.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    int64_t armed = in.fail_at.load(std::memory_order_relaxed);
    const bool hit =
        in.every.load(std::memory_order_relaxed) ||
        (armed == call && in.fail_at.compare_exchange_strong(armed, 0, std::memory_order_relaxed));
    if (hit) tv_linux_set_error(in.error.load(std::memory_order_relaxed));
    return hit;
}

// The table the injecting entries pass their calls on to: the real one with the double's
// replacements.
TvPlatformOps inner;

// Defines an inject_ function that asks fails() first, so a failing call never reaches inner and
// has no effect there. Params and args are parenthesised lists, which lets their commas pass
// through the macro.
#define TVT_PASS(entry, result, failed, params, args) \
    result inject_##entry params {                    \
        if (fails(TvtEntry::entry)) return failed;    \
        return inner.entry args;                      \
    }
// With no result to return, a failure here means the call is dropped: a close leaves the object
// open, cs_enter returns without the lock, and mem_free leaves the block allocated.
#define TVT_PASS_VOID(entry, params, args)             \
    void inject_##entry params {                       \
        if (!fails(TvtEntry::entry)) inner.entry args; \
    }

// The third argument is what the caller sees on an injected failure, chosen to fit the contract in
// platform.h. sem_timed_wait gives -1 and not the 1 of a time-out, sem_try_wait gives 0 as if no
// unit were free, and file_error gives 1. last_error returns the error armed for last_error
// itself.
TVT_PASS(sem_create, TvSem*, nullptr, (int32_t initial, int32_t maximum), (initial, maximum))
TVT_PASS(sem_post, int, -1, (TvSem * sem), (sem))
TVT_PASS(sem_try_wait, int, 0, (TvSem * sem), (sem))
TVT_PASS(sem_wait, int, -1, (TvSem * sem), (sem))
TVT_PASS(sem_timed_wait, int, -1, (TvSem * sem, uint32_t timeout_ms), (sem, timeout_ms))
TVT_PASS_VOID(sem_close, (TvSem * sem), (sem))
TVT_PASS(timer_create, TvTimer*, nullptr, (void), ())
TVT_PASS(timer_set, int, -1, (TvTimer * timer, int64_t due_100ns, int32_t period_ms),
         (timer, due_100ns, period_ms))
TVT_PASS(timer_wait, int, -1, (TvTimer * timer), (timer))
TVT_PASS_VOID(timer_close, (TvTimer * timer), (timer))
TVT_PASS(thread_create, TvThread*, nullptr, (void (*body)(void*), void* arg), (body, arg))
TVT_PASS(thread_join, int, -1, (TvThread * thread), (thread))
TVT_PASS_VOID(thread_close, (TvThread * thread), (thread))
TVT_PASS_VOID(cs_init, (TvCriticalSection * cs), (cs))
TVT_PASS_VOID(cs_enter, (TvCriticalSection * cs), (cs))
TVT_PASS_VOID(cs_leave, (TvCriticalSection * cs), (cs))
TVT_PASS_VOID(cs_delete, (TvCriticalSection * cs), (cs))
TVT_PASS(last_error, int, injection_of(TvtEntry::last_error).error.load(std::memory_order_relaxed),
         (void), ())
TVT_PASS(wall_clock, TvWallClock, (TvWallClock{0, 0}), (void), ())
TVT_PASS_VOID(set_numeric_locale_c, (void), ())
TVT_PASS_VOID(request_timer_resolution, (uint32_t ms), (ms))
TVT_PASS(file_open, TvFile*, nullptr, (const char* path, const char* mode), (path, mode))
TVT_PASS(file_read, size_t, 0, (void* buffer, size_t size, size_t count, TvFile* file),
         (buffer, size, count, file))
TVT_PASS(file_write, size_t, 0, (const void* buffer, size_t size, size_t count, TvFile* file),
         (buffer, size, count, file))
TVT_PASS(file_seek, int, -1, (TvFile * file, long offset, int whence), (file, offset, whence))
TVT_PASS_VOID(file_rewind, (TvFile * file), (file))
TVT_PASS(file_flush, int, EOF, (TvFile * file), (file))
TVT_PASS(file_eof, int, 0, (TvFile * file), (file))
TVT_PASS(file_error, int, 1, (TvFile * file), (file))
TVT_PASS(file_rename, int, -1, (const char* from, const char* to), (from, to))
TVT_PASS(mem_alloc, void*, nullptr, (size_t size), (size))
TVT_PASS_VOID(mem_free, (void* block), (block))
TVT_PASS(monotonic_ns, int64_t, 0, (void), ())
TVT_PASS(timer_schedule, int, -1, (TvTimer * timer, int64_t* first_due_ns, int64_t* period_ns),
         (timer, first_due_ns, period_ns))

#undef TVT_PASS
#undef TVT_PASS_VOID

// A failing close still releases the stream, as fclose does.
int inject_file_close(TvFile* file) {
    if (!fails(TvtEntry::file_close)) return inner.file_close(file);
    // Saved because the real close may set an error of its own, while the caller must find the
    // injected one.
    const int error = tv_linux_last_error();
    inner.file_close(file);
    tv_linux_set_error(error);
    return EOF;
}

// Designated initializers must follow the declaration order in TvPlatformOps, and an entry left
// out would be a null pointer.
const TvPlatformOps kInjecting = {
    .sem_create = inject_sem_create,
    .sem_post = inject_sem_post,
    .sem_try_wait = inject_sem_try_wait,
    .sem_wait = inject_sem_wait,
    .sem_timed_wait = inject_sem_timed_wait,
    .sem_close = inject_sem_close,
    .timer_create = inject_timer_create,
    .timer_set = inject_timer_set,
    .timer_wait = inject_timer_wait,
    .timer_close = inject_timer_close,
    .thread_create = inject_thread_create,
    .thread_join = inject_thread_join,
    .thread_close = inject_thread_close,
    .cs_init = inject_cs_init,
    .cs_enter = inject_cs_enter,
    .cs_leave = inject_cs_leave,
    .cs_delete = inject_cs_delete,
    .last_error = inject_last_error,
    .wall_clock = inject_wall_clock,
    .set_numeric_locale_c = inject_set_numeric_locale_c,
    .request_timer_resolution = inject_request_timer_resolution,
    .file_open = inject_file_open,
    .file_read = inject_file_read,
    .file_write = inject_file_write,
    .file_seek = inject_file_seek,
    .file_rewind = inject_file_rewind,
    .file_flush = inject_file_flush,
    .file_close = inject_file_close,
    .file_eof = inject_file_eof,
    .file_error = inject_file_error,
    .file_rename = inject_file_rename,
    .mem_alloc = inject_mem_alloc,
    .mem_free = inject_mem_free,
    .monotonic_ns = inject_monotonic_ns,
    .timer_schedule = inject_timer_schedule,
};

}  // namespace

// Returns timers, thread records, counts, injections and both clocks to a fixed start. No thread
// may still be inside the double: a waiter's count would be zeroed under it and then fall below
// zero as it leaves. The installed table is not changed.
void tvt_reset(void) {
    Guard g;
    d = Double{};
    d.clock_ms = 1700000000LL * 1000;
    monotonic.store(1000LL * 1000000000, std::memory_order_relaxed);
    for (Injection& in : injections) {
        in.calls.store(0, std::memory_order_relaxed);
        in.fail_at.store(0, std::memory_order_relaxed);
        in.every.store(false, std::memory_order_relaxed);
        in.error.store(0, std::memory_order_relaxed);
    }
}

// Starts from the real table and overrides only what the test controls. tv_platform is switched
// last, so no call can arrive while inner is still being filled. tvt_ops is copied afresh, which
// undoes replacements a test made in it.
void tvt_install(void) {
    tvt_reset();
    inner = tv_linux_platform;
    inner.sem_create = double_sem_create;
    inner.timer_create = double_timer_create;
    inner.timer_set = double_timer_set;
    inner.timer_wait = double_timer_wait;
    inner.timer_close = double_timer_close;
    inner.thread_create = double_thread_create;
    inner.wall_clock = double_wall_clock;
    inner.monotonic_ns = double_monotonic_ns;
    inner.timer_schedule = double_timer_schedule;
    inner.set_numeric_locale_c = double_set_numeric_locale_c;
    inner.request_timer_resolution = double_request_timer_resolution;
    tvt_ops = kInjecting;
    tv_platform = &tvt_ops;
}

const char* tvt_entry_name(TvtEntry entry) {
    return kEntryNames[static_cast<int>(entry)];
}

// Counts from now: after 10 calls, nth = 3 arms call 13. An nth of 0 or less disarms, and in each
// case an earlier tvt_fail_every ends. The number is exact only if no other thread calls the entry
// meanwhile.
void tvt_fail(TvtEntry entry, int64_t nth, int error) {
    Injection& in = injection_of(entry);
    in.every.store(false, std::memory_order_relaxed);
    in.error.store(error, std::memory_order_relaxed);
    const int64_t now = in.calls.load(std::memory_order_relaxed);
    in.fail_at.store(nth > 0 ? now + nth : 0, std::memory_order_relaxed);
}

// Also drops an armed one-shot failure, so tvt_failure_pending reports false even though the entry
// keeps failing.
void tvt_fail_every(TvtEntry entry, int error) {
    Injection& in = injection_of(entry);
    in.fail_at.store(0, std::memory_order_relaxed);
    in.error.store(error, std::memory_order_relaxed);
    in.every.store(true, std::memory_order_relaxed);
}

// Turns false once the armed call has happened, which tells a test whether its failure was
// reached.
bool tvt_failure_pending(TvtEntry entry) {
    return injection_of(entry).fail_at.load(std::memory_order_relaxed) != 0;
}

// Includes the calls that were made to fail, and runs from the last tvt_reset.
int64_t tvt_calls(TvtEntry entry) {
    return injection_of(entry).calls.load(std::memory_order_relaxed);
}

// Switches only the pointer. Counts and state stay readable, and a thread still inside a call
// through tvt_ops can finish it.
void tvt_uninstall(void) {
    tv_platform = &tv_linux_platform;
}

// Fires without waiting for anyone to take the expiry. False when the latest timer is missing,
// closed or unarmed.
bool tvt_timer_fire(void) {
    Guard g;
    ManualTimer* timer = d.latest;
    if (!timer || timer->closed || !timer->armed) return false;
    timer->pending = true;
    return true;
}

// Fires once and returns when the resulting cycle is over: the expiry was taken, and the thread is
// waiting again or no thread is left. With consumed at 4 the target is 5. A waiter alone proves
// nothing, since the sleeping thread counts as waiting until it wakes, hence both conditions.
// Closing ends the wait early only while the expiry is untaken; after that the cycle may still run
// to its end.
bool tvt_timer_fire_and_wait(void) {
    Guard g;
    ManualTimer* timer = d.latest;
    if (!timer || timer->closed || !timer->armed) return false;
    int64_t target = timer->consumed + 1;
    timer->pending = true;
    // Needed here because wait_until sleeps before the Guard's own broadcast would happen.
    pthread_cond_broadcast(&changed);
    return wait_until(
        [&] { return timer->consumed >= target && (timer->waiting > 0 || d.threads_running == 0); },
        [&] { return timer->consumed < target && (timer->closed || d.threads_running == 0); });
}

// Returns false at once if no timer has been created; it does not wait for one.
bool tvt_timer_wait_for_waiter(void) {
    Guard g;
    ManualTimer* timer = d.latest;
    if (!timer) return false;
    return wait_until([&] { return timer->waiting > 0; }, [&] { return timer->closed; });
}

TvtTimerState tvt_timer_state(void) {
    Guard g;
    TvtTimerState state{};
    state.created = d.timers_created;
    // Taken from the call counter, which needs no lock and includes injected failures. Those never
    // reach double_timer_set, so last_due_100ns may belong to an earlier call.
    state.set_calls = static_cast<int>(tvt_calls(TvtEntry::timer_set));
    state.last_due_100ns = d.last_due_100ns;
    state.last_period_ms = d.last_period_ms;
    // Without a timer, exists stays false and the fields set below stay zero.
    if (ManualTimer* timer = d.latest) {
        state.exists = true;
        state.closed = timer->closed;
        state.armed = timer->armed;
        state.due_100ns = timer->due_100ns;
        state.period_ms = timer->period_ms;
        state.consumed = timer->consumed;
        state.waiting = timer->waiting;
    }
    return state;
}

void tvt_clock_set(int64_t seconds, uint16_t milliseconds) {
    Guard g;
    d.clock_ms = seconds * 1000 + milliseconds;
}

// Takes no lock and wakes nobody: moving this clock never fires a timer, which only the
// tvt_timer_fire functions do.
void tvt_monotonic_set_ns(int64_t ns) {
    monotonic.store(ns, std::memory_order_relaxed);
}

void tvt_monotonic_advance_ns(int64_t ns) {
    monotonic.fetch_add(ns, std::memory_order_relaxed);
}

int64_t tvt_monotonic_now_ns(void) {
    return monotonic.load(std::memory_order_relaxed);
}

// Moves the wall clock only; a negative value sets it back.
void tvt_clock_advance_ms(int64_t ms) {
    Guard g;
    d.clock_ms += ms;
}

int tvt_sem_created(void) {
    Guard g;
    return d.sems_created;
}

int tvt_threads_created(void) {
    Guard g;
    return d.threads_created;
}

// Threads whose body has not returned yet. A real thread may live on briefly after it has left
// this count.
int tvt_threads_running(void) {
    Guard g;
    return d.threads_running;
}

int tvt_locale_calls(void) {
    Guard g;
    return d.locale_calls;
}

int tvt_timer_resolution_requests(void) {
    Guard g;
    return d.resolution_requests;
}

uint32_t tvt_last_timer_resolution_ms(void) {
    Guard g;
    return d.last_resolution_ms;
}

// The handle is a real semaphore, so the real layer can answer directly.
int32_t tvt_sem_count(TvSem* sem) {
    return tv_linux_sem_count(sem);
}

void tvt_set_last_error(int code) {
    tv_linux_set_error(code);
}

int32_t tvt_sem_waiting(TvSem* sem) {
    return tv_linux_sem_waiting(sem);
}

// Polls every millisecond, because the real semaphores do not signal the double's condition. Gives
// up after 10 s of real time, and returns at once when n is 0 or less.
bool tvt_sem_wait_for_waiters(TvSem* sem, int32_t n) {
    int64_t give_up = tv_linux_monotonic_ns() + 10LL * 1000000000;
    while (tv_linux_sem_waiting(sem) < n) {
        if (tv_linux_monotonic_ns() > give_up) return false;
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return true;
}
