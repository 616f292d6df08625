// The platform test double (see test_platform.h). One mutex guards all of its state; one
// condition variable, broadcast on every change, serves every wait.
#include "platform/test/test_platform.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/linux_internal.h"

TvPlatformOps tvt_ops;

namespace {

struct ManualTimer {
    bool in_use;
    bool closed;
    bool armed;
    bool pending;
    int64_t due_100ns;
    int32_t period_ms;
    int64_t consumed;
    int waiting;
};

struct ThreadStart {
    bool in_use;
    void (*body)(void*);
    void* arg;
};

struct Injection {
    int countdown;  // 0 = none
    int error;
};

constexpr int kTimers = 8;
constexpr int kThreads = 16;

struct Double {
    ManualTimer timers[kTimers];
    int next_timer;
    ManualTimer* latest;
    int timers_created;
    int set_calls;
    int64_t last_due_100ns;
    int32_t last_period_ms;

    ThreadStart starts[kThreads];
    int next_start;
    int threads_created;
    int threads_running;

    int sems_created;
    int locale_calls;
    int resolution_requests;
    uint32_t last_resolution_ms;

    int64_t clock_ms;  // wall clock in ms since 1970

    Injection fail_sem, fail_timer, fail_thread, fail_set;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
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

timespec deadline_in_10s() {
    int64_t ns = tv_linux_monotonic_ns() + 10LL * 1000000000;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Under lock: true when the injection says this call fails (and consumes it).
bool injected(Injection& injection, int* error) {
    if (injection.countdown == 0) return false;
    if (--injection.countdown != 0) return false;
    *error = injection.error;
    return true;
}

ManualTimer* manual(TvTimer* handle) {
    return reinterpret_cast<ManualTimer*>(handle);
}

TvSem* double_sem_create(int32_t initial, int32_t maximum) {
    int error = 0;
    {
        Guard g;
        if (injected(d.fail_sem, &error)) {
            tv_linux_set_error(error);
            return nullptr;
        }
    }
    TvSem* sem = tv_linux_sem_create(initial, maximum);
    if (sem) {
        Guard g;
        ++d.sems_created;
    }
    return sem;
}

TvTimer* double_timer_create(void) {
    Guard g;
    int error = 0;
    if (injected(d.fail_timer, &error)) {
        tv_linux_set_error(error);
        return nullptr;
    }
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

int double_timer_set(TvTimer* handle, int64_t due_100ns, int32_t period_ms) {
    Guard g;
    ++d.set_calls;
    d.last_due_100ns = due_100ns;
    d.last_period_ms = period_ms;
    int error = 0;
    ManualTimer* timer = manual(handle);
    if (injected(d.fail_set, &error)) {
    } else if (!timer || timer->closed) {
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
    return 0;
}

int double_timer_wait(TvTimer* handle) {
    ManualTimer* timer = manual(handle);
    if (!timer) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    Guard g;
    ++timer->waiting;
    pthread_cond_broadcast(&changed);
    while (!timer->pending && !timer->closed) pthread_cond_wait(&changed, &lock);
    --timer->waiting;
    if (timer->closed) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    timer->pending = false;
    ++timer->consumed;
    return 0;
}

void double_timer_close(TvTimer* handle) {
    ManualTimer* timer = manual(handle);
    if (!timer) return;
    Guard g;
    timer->closed = true;
    timer->armed = false;
    timer->pending = false;
}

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

TvThread* double_thread_create(void (*body)(void* arg), void* arg) {
    ThreadStart* start = nullptr;
    {
        Guard g;
        int error = 0;
        if (injected(d.fail_thread, &error)) {
            tv_linux_set_error(error);
            return nullptr;
        }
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
        ++d.threads_running;
    }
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
    int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return TvWallClock{seconds, static_cast<uint16_t>(ms - seconds * 1000)};
}

void double_set_numeric_locale_c(void) {
    {
        Guard g;
        ++d.locale_calls;
    }
    tv_linux_set_numeric_locale_c();
}

void double_request_timer_resolution(uint32_t ms) {
    Guard g;
    ++d.resolution_requests;
    d.last_resolution_ms = ms;
}

// Under lock: waits until `done` holds; false after 10 s or when `give_up` holds first.
template <typename Done, typename GiveUp>
bool wait_until(Done done, GiveUp give_up) {
    timespec until = deadline_in_10s();
    while (!done()) {
        if (give_up()) return false;
        if (pthread_cond_timedwait(&changed, &lock, &until) == ETIMEDOUT) return done();
    }
    return true;
}

}  // namespace

void tvt_reset(void) {
    Guard g;
    d = Double{};
    d.clock_ms = 1700000000LL * 1000;
}

void tvt_install(void) {
    tvt_reset();
    tvt_ops = tv_linux_platform;
    tvt_ops.sem_create = double_sem_create;
    tvt_ops.timer_create = double_timer_create;
    tvt_ops.timer_set = double_timer_set;
    tvt_ops.timer_wait = double_timer_wait;
    tvt_ops.timer_close = double_timer_close;
    tvt_ops.thread_create = double_thread_create;
    tvt_ops.wall_clock = double_wall_clock;
    tvt_ops.set_numeric_locale_c = double_set_numeric_locale_c;
    tvt_ops.request_timer_resolution = double_request_timer_resolution;
    tv_platform = &tvt_ops;
}

void tvt_uninstall(void) {
    tv_platform = &tv_linux_platform;
}

bool tvt_timer_fire(void) {
    Guard g;
    ManualTimer* timer = d.latest;
    if (!timer || timer->closed || !timer->armed) return false;
    timer->pending = true;
    return true;
}

bool tvt_timer_fire_and_wait(void) {
    Guard g;
    ManualTimer* timer = d.latest;
    if (!timer || timer->closed || !timer->armed) return false;
    int64_t target = timer->consumed + 1;
    timer->pending = true;
    pthread_cond_broadcast(&changed);
    return wait_until(
        [&] { return timer->consumed >= target && (timer->waiting > 0 || d.threads_running == 0); },
        [&] { return timer->consumed < target && (timer->closed || d.threads_running == 0); });
}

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
    state.set_calls = d.set_calls;
    state.last_due_100ns = d.last_due_100ns;
    state.last_period_ms = d.last_period_ms;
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

void tvt_clock_advance_ms(int64_t ms) {
    Guard g;
    d.clock_ms += ms;
}

void tvt_fail_sem_create(int nth, int error) {
    Guard g;
    d.fail_sem = Injection{nth, error};
}

void tvt_fail_timer_create(int nth, int error) {
    Guard g;
    d.fail_timer = Injection{nth, error};
}

void tvt_fail_thread_create(int nth, int error) {
    Guard g;
    d.fail_thread = Injection{nth, error};
}

void tvt_fail_timer_set(int nth, int error) {
    Guard g;
    d.fail_set = Injection{nth, error};
}

int tvt_sem_created(void) {
    Guard g;
    return d.sems_created;
}

int tvt_threads_created(void) {
    Guard g;
    return d.threads_created;
}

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

int32_t tvt_sem_count(TvSem* sem) {
    return tv_linux_sem_count(sem);
}

void tvt_set_last_error(int code) {
    tv_linux_set_error(code);
}

int32_t tvt_sem_waiting(TvSem* sem) {
    return tv_linux_sem_waiting(sem);
}

bool tvt_sem_wait_for_waiters(TvSem* sem, int32_t n) {
    int64_t give_up = tv_linux_monotonic_ns() + 10LL * 1000000000;
    while (tv_linux_sem_waiting(sem) < n) {
        if (tv_linux_monotonic_ns() > give_up) return false;
        timespec pause = {0, 1000000};
        nanosleep(&pause, nullptr);
    }
    return true;
}
