// The periodic auto-reset timer: a deadline on CLOCK_MONOTONIC, a period, and a condition
// variable that a waiter sleeps on until the deadline.
//
// A slot is FREE, OPEN (unarmed or armed) or CLOSED. timer_set arms an OPEN timer from any
// thread and wakes the waiter so that it sleeps towards the new deadline. A waiter whose
// deadline has passed consumes the expiry by moving the deadline to the first period boundary
// after now: expiries missed while nobody waited collapse into one wake-up and the timer keeps
// its phase. timer_close moves OPEN to CLOSED and wakes the waiter, whose wait then fails, as
// does every later wait. Slots come from a static pool (linux_pool.h) and are never reused while
// a thread is inside a wait; all fields are guarded by the slot's mutex, which is set up once
// and never destroyed.
#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "platform/linux/linux_internal.h"
#include "platform/linux/linux_pool.h"

struct TvTimer {
    pthread_mutex_t mutex;
    pthread_cond_t cond;  // on CLOCK_MONOTONIC
    bool ready;           // guarded by the pool lock
    uint8_t state;
    bool armed;
    int64_t deadline_ns;
    int64_t period_ns;
    int32_t inside;
};

namespace {

TvPool<TvTimer, 16> pool = TV_POOL_INITIALIZER;

timespec to_timespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

}  // namespace

int64_t tv_linux_monotonic_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TvTimer* tv_linux_timer_create(void) {
    TvTimer* timer = tv_pool_claim(pool, [](TvTimer* slot) {
        if (!slot->ready) {
            pthread_condattr_t attr;
            pthread_condattr_init(&attr);
            pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            pthread_cond_init(&slot->cond, &attr);
            pthread_condattr_destroy(&attr);
            pthread_mutex_init(&slot->mutex, nullptr);
            slot->ready = true;
        }
        pthread_mutex_lock(&slot->mutex);
        const bool usable = slot->state != SLOT_OPEN && slot->inside == 0;
        if (usable) {
            slot->state = SLOT_OPEN;
            slot->armed = false;
        }
        pthread_mutex_unlock(&slot->mutex);
        return usable ? TvClaim::taken : TvClaim::skip;
    });
    if (!timer) tv_linux_set_error(EAGAIN);
    return timer;
}

int tv_linux_timer_set(TvTimer* timer, int64_t due_100ns, int32_t period_ms) {
    if (!timer) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    if (due_100ns < 0 || due_100ns > TV_TIMER_MAX_DUE_100NS || period_ms < 1) {
        tv_linux_set_error(EINVAL);
        return -1;
    }
    pthread_mutex_lock(&timer->mutex);
    if (timer->state != SLOT_OPEN) {
        pthread_mutex_unlock(&timer->mutex);
        tv_linux_set_error(EBADF);
        return -1;
    }
    timer->armed = true;
    timer->deadline_ns = tv_linux_monotonic_ns() + due_100ns * 100;
    timer->period_ns = static_cast<int64_t>(period_ms) * 1000000;
    pthread_cond_broadcast(&timer->cond);
    pthread_mutex_unlock(&timer->mutex);
    return 0;
}

int tv_linux_timer_wait(TvTimer* timer) {
    if (!timer) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    pthread_mutex_lock(&timer->mutex);
    ++timer->inside;
    int result = -1;
    while (timer->state == SLOT_OPEN) {
        if (!timer->armed) {
            pthread_cond_wait(&timer->cond, &timer->mutex);
            continue;
        }
        int64_t now = tv_linux_monotonic_ns();
        if (now >= timer->deadline_ns) {
            int64_t missed = (now - timer->deadline_ns) / timer->period_ns;
            timer->deadline_ns += (missed + 1) * timer->period_ns;
            result = 0;
            break;
        }
        timespec until = to_timespec(timer->deadline_ns);
        pthread_cond_timedwait(&timer->cond, &timer->mutex, &until);
    }
    --timer->inside;
    pthread_mutex_unlock(&timer->mutex);
    if (result != 0) tv_linux_set_error(EBADF);
    return result;
}

void tv_linux_timer_close(TvTimer* timer) {
    if (!timer) return;
    pthread_mutex_lock(&timer->mutex);
    if (timer->state == SLOT_OPEN) {
        timer->state = SLOT_CLOSED;
        timer->armed = false;
        pthread_cond_broadcast(&timer->cond);
    }
    pthread_mutex_unlock(&timer->mutex);
}

int32_t tv_linux_timer_waiting(TvTimer* timer) {
    if (!timer) return 0;
    pthread_mutex_lock(&timer->mutex);
    int32_t inside = timer->inside;
    pthread_mutex_unlock(&timer->mutex);
    return inside;
}
