// The periodic auto-reset timer: a timerfd on CLOCK_MONOTONIC per slot, which the kernel runs by
// itself, and a waiter that sleeps in one blocking read of it per expiry.
//
// A slot is FREE, OPEN (unarmed or armed) or CLOSED. timer_set arms an OPEN timer from any
// thread by replacing the timerfd's setting; a waiter already blocked in its read then sleeps
// towards the new first expiry. The kernel keeps the period's phase, and the read returns the
// number of expiries since the last one, so expiries missed while nobody waited collapse into
// one wake-up. timer_close moves OPEN to CLOSED and sets the timerfd to expire at once and then
// every millisecond, which wakes each blocked waiter in turn; a waiter that wakes to a CLOSED
// slot fails, as does every later wait, and the last one to leave disarms the timerfd again.
//
// Slots come from a static pool (linux_pool.h) and are never reused while a thread is inside a
// wait. The state and the count of waiters are guarded by the slot's mutex, which is set up once
// and never destroyed; a waiter does not hold it while it sleeps. A slot's timerfd is made when
// the slot is first used and kept for the life of the process, so a stale handle never reaches a
// descriptor that means something else.
//
// A waiter sleeps in the kernel's timer wait itself, not on a condition variable with a time
// limit: one system call per expiry and nothing to re-check afterwards, which keeps a periodic
// thread's own CPU time near that of a bare clock_nanosleep loop.
#include <pthread.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/linux/linux_internal.h"
#include "platform/linux/linux_pool.h"

struct TvTimer {
    pthread_mutex_t mutex;
    bool ready;  // mutex and fd set up; guarded by the pool lock
    int fd;      // the timerfd, for the life of the process
    uint8_t state;
    int32_t inside;  // threads inside timer_wait
    // The latest setting as monotonic times, for timer_schedule: written under the mutex by
    // timer_set inside a sequence count (odd while writing), read without the mutex.
    uint32_t schedule_seq;
    int64_t first_due_ns;
    int64_t period_ns;
};

namespace {

TvPool<TvTimer, 16> pool = TV_POOL_INITIALIZER;

timespec to_timespec(int64_t ns) {
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    return ts;
}

// Relative first expiry and period; a first expiry of 0 would disarm, so "at once" is 1 ns.
int set_timerfd(int fd, int64_t first_ns, int64_t period_ns) {
    itimerspec setting;
    setting.it_value = to_timespec(first_ns > 0 ? first_ns : 1);
    setting.it_interval = to_timespec(period_ns);
    return timerfd_settime(fd, 0, &setting, nullptr);
}

std::atomic_ref<uint32_t> seq_of(TvTimer* timer) {
    return std::atomic_ref<uint32_t>(timer->schedule_seq);
}

std::atomic_ref<int64_t> field(int64_t& v) {
    return std::atomic_ref<int64_t>(v);
}

// Under the timer's mutex (one writer at a time). The fields are release stores: a reader's
// acquire load that sees one also sees the odd count before it, and retries; the release store
// of the even count pairs with the reader's first acquire load.
void record_schedule(TvTimer* timer, int64_t first_due_ns, int64_t period_ns) {
    const uint32_t seq = seq_of(timer).load(std::memory_order_relaxed);
    seq_of(timer).store(seq + 1, std::memory_order_relaxed);
    field(timer->first_due_ns).store(first_due_ns, std::memory_order_release);
    field(timer->period_ns).store(period_ns, std::memory_order_release);
    seq_of(timer).store(seq + 2, std::memory_order_release);
}

void disarm(int fd) {
    itimerspec setting = {};
    timerfd_settime(fd, 0, &setting, nullptr);
}

}  // namespace

int64_t tv_linux_monotonic_ns(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TvTimer* tv_linux_timer_create(void) {
    int failure = 0;
    TvTimer* timer = tv_pool_claim(pool, [&failure](TvTimer* slot) {
        if (!slot->ready) {
            const int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
            if (fd < 0) {
                failure = errno;
                return TvClaim::failed;
            }
            slot->fd = fd;
            pthread_mutex_init(&slot->mutex, nullptr);
            slot->ready = true;
        }
        pthread_mutex_lock(&slot->mutex);
        const bool usable = slot->state != SLOT_OPEN && slot->inside == 0;
        if (usable) {
            disarm(slot->fd);
            record_schedule(slot, 0, 0);
            // Atomic: timer_schedule reads the state without the mutex.
            std::atomic_ref<uint8_t>(slot->state).store(SLOT_OPEN, std::memory_order_relaxed);
        }
        pthread_mutex_unlock(&slot->mutex);
        return usable ? TvClaim::taken : TvClaim::skip;
    });
    if (!timer) tv_linux_set_error(failure != 0 ? failure : EAGAIN);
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
    int result = 0;
    if (timer->state != SLOT_OPEN) {
        result = EBADF;
    } else {
        const int64_t armed_at = tv_linux_monotonic_ns();
        if (set_timerfd(timer->fd, due_100ns * 100, int64_t{period_ms} * 1000000) != 0) {
            result = errno;
        } else {
            record_schedule(timer, armed_at + (due_100ns > 0 ? due_100ns * 100 : 1),
                            int64_t{period_ms} * 1000000);
        }
    }
    pthread_mutex_unlock(&timer->mutex);
    if (result != 0) {
        tv_linux_set_error(result);
        return -1;
    }
    return 0;
}

int tv_linux_timer_wait(TvTimer* timer) {
    if (!timer) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    pthread_mutex_lock(&timer->mutex);
    if (timer->state != SLOT_OPEN) {
        pthread_mutex_unlock(&timer->mutex);
        tv_linux_set_error(EBADF);
        return -1;
    }
    ++timer->inside;
    pthread_mutex_unlock(&timer->mutex);

    uint64_t expiries = 0;
    ssize_t got;
    do {
        got = read(timer->fd, &expiries, sizeof expiries);
    } while (got < 0 && errno == EINTR);

    pthread_mutex_lock(&timer->mutex);
    const bool open = timer->state == SLOT_OPEN;
    if (--timer->inside == 0 && !open) disarm(timer->fd);
    pthread_mutex_unlock(&timer->mutex);
    if (got != static_cast<ssize_t>(sizeof expiries) || !open) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    return 0;
}

void tv_linux_timer_close(TvTimer* timer) {
    if (!timer) return;
    pthread_mutex_lock(&timer->mutex);
    if (timer->state == SLOT_OPEN) {
        std::atomic_ref<uint8_t>(timer->state).store(SLOT_CLOSED, std::memory_order_relaxed);
        // Wakes the blocked waiters one expiry each; the last to leave disarms it.
        if (timer->inside > 0)
            set_timerfd(timer->fd, 0, 1000000);
        else
            disarm(timer->fd);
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

int tv_linux_timer_schedule(TvTimer* timer, int64_t* first_due_ns, int64_t* period_ns) {
    if (!timer) return -1;
    // A closed slot keeps its last setting; the state is read relaxed, as a hint only.
    if (std::atomic_ref<uint8_t>(timer->state).load(std::memory_order_relaxed) != SLOT_OPEN)
        return -1;
    for (;;) {
        const uint32_t before = seq_of(timer).load(std::memory_order_acquire);
        const int64_t first = field(timer->first_due_ns).load(std::memory_order_acquire);
        const int64_t period = field(timer->period_ns).load(std::memory_order_acquire);
        if ((before & 1u) != 0 || seq_of(timer).load(std::memory_order_relaxed) != before) continue;
        if (period <= 0) return -1;  // never armed
        *first_due_ns = first;
        *period_ns = period;
        return 0;
    }
}
