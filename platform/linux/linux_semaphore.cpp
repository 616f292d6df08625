// Counting semaphores with a maximum, built on a mutex and a condition variable per object.
//
// The slots come from a static pool (linux_pool.h). sem_create moves a FREE slot, or a CLOSED
// one that no thread is inside any more, to OPEN; sem_close moves OPEN to CLOSED and wakes every
// waiter. All fields of a slot are guarded by its own mutex; the slot's mutex and condition
// variable are set up once and never destroyed.
//
// Close and wake-ups: a wait that starts after the close fails at once. A thread already
// blocked when the close comes takes a unit still left by a post made before the close (the
// clean-ups post the wake-up semaphores right before they are closed) and succeeds; otherwise
// its wait fails.
//
// Fast path: count, state and inside are atomics, so that sem_try_wait and a sem_post that
// finds no thread inside sem_wait never take the mutex (the tick thread does both every cycle).
// A unit is taken and given by a compare-exchange on count, within 0..maximum. The one hazard
// is a lost wake-up: a poster that skips the mutex must not miss a waiter about to sleep. The
// waiter raises inside (under the mutex) before it reads count, the poster raises count before
// it reads inside, both seq_cst: at least one sees the other's write. A waiter that sees the
// unit does not sleep; a poster that sees the waiter takes the mutex to signal, which it can
// only get once the waiter sleeps in the condition wait or has left it.
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>

#include "platform/linux/linux_internal.h"
#include "platform/linux/linux_pool.h"

struct TvSem {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool ready;       // mutex and cond set up; guarded by the pool lock
    uint8_t state;    // atomic; changed under the mutex
    int32_t count;    // atomic
    int32_t maximum;  // atomic; set at create, before the state becomes OPEN
    int32_t inside;   // atomic, changed under the mutex: threads inside sem_wait; the slot is
                      // not reused while any are
};

namespace {

TvPool<TvSem, 64> pool = TV_POOL_INITIALIZER;

std::atomic_ref<uint8_t> state_of(TvSem* sem) {
    return std::atomic_ref<uint8_t>(sem->state);
}
std::atomic_ref<int32_t> count_of(TvSem* sem) {
    return std::atomic_ref<int32_t>(sem->count);
}
std::atomic_ref<int32_t> inside_of(TvSem* sem) {
    return std::atomic_ref<int32_t>(sem->inside);
}

// Takes one unit if there is one. Acquire: pairs with the release (seq_cst) exchange of the
// post that gave it, so what the poster wrote before is visible to the taker.
bool take_unit(TvSem* sem) {
    int32_t c = count_of(sem).load(std::memory_order_relaxed);
    while (c > 0) {
        if (count_of(sem).compare_exchange_weak(c, c - 1, std::memory_order_acquire,
                                                std::memory_order_relaxed))
            return true;
    }
    return false;
}

}  // namespace

TvSem* tv_linux_sem_create(int32_t initial, int32_t maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum) {
        tv_linux_set_error(EINVAL);
        return nullptr;
    }
    TvSem* sem = tv_pool_claim(pool, [&](TvSem* slot) {
        if (!slot->ready) {
            pthread_mutex_init(&slot->mutex, nullptr);
            // The timed wait counts on the monotonic clock, which no clock setting moves.
            pthread_condattr_t attr;
            pthread_condattr_init(&attr);
            pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
            pthread_cond_init(&slot->cond, &attr);
            pthread_condattr_destroy(&attr);
            slot->ready = true;
        }
        pthread_mutex_lock(&slot->mutex);
        const bool usable = state_of(slot).load(std::memory_order_relaxed) != SLOT_OPEN &&
                            inside_of(slot).load(std::memory_order_relaxed) == 0;
        if (usable) {
            std::atomic_ref<int32_t>(slot->maximum).store(maximum, std::memory_order_relaxed);
            count_of(slot).store(initial, std::memory_order_relaxed);
            state_of(slot).store(SLOT_OPEN, std::memory_order_release);
        }
        pthread_mutex_unlock(&slot->mutex);
        return usable ? TvClaim::taken : TvClaim::skip;
    });
    if (!sem) tv_linux_set_error(EAGAIN);
    return sem;
}

int tv_linux_sem_post(TvSem* sem) {
    if (!sem) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    // A post racing with the close is ordered before or after it by this load; one ordered
    // before leaves its unit to a waiter the close wakes.
    if (state_of(sem).load(std::memory_order_acquire) != SLOT_OPEN) {
        tv_linux_set_error(EBADF);
        return EBADF;
    }
    const int32_t maximum = std::atomic_ref<int32_t>(sem->maximum).load(std::memory_order_relaxed);
    int32_t c = count_of(sem).load(std::memory_order_relaxed);
    do {
        if (c >= maximum) {
            tv_linux_set_error(EOVERFLOW);
            return EOVERFLOW;
        }
    } while (!count_of(sem).compare_exchange_weak(c, c + 1, std::memory_order_seq_cst,
                                                  std::memory_order_relaxed));
    // Seq_cst, after the exchange above: pairs with the waiter's raise of inside before its
    // read of count (see the overview).
    if (inside_of(sem).load(std::memory_order_seq_cst) > 0) {
        pthread_mutex_lock(&sem->mutex);
        pthread_cond_signal(&sem->cond);
        pthread_mutex_unlock(&sem->mutex);
    }
    return 0;
}

int tv_linux_sem_try_wait(TvSem* sem) {
    if (!sem) return 0;
    if (state_of(sem).load(std::memory_order_acquire) != SLOT_OPEN) return 0;
    return take_unit(sem) ? 1 : 0;
}

namespace {

// sem_wait and sem_timed_wait: `deadline_ns` on CLOCK_MONOTONIC, or negative for no limit.
int wait_until(TvSem* sem, int64_t deadline_ns) {
    if (!sem) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    pthread_mutex_lock(&sem->mutex);
    if (state_of(sem).load(std::memory_order_relaxed) != SLOT_OPEN) {
        pthread_mutex_unlock(&sem->mutex);
        tv_linux_set_error(EBADF);
        return -1;
    }
    // Seq_cst, before every read of count below: pairs with the poster's exchange on count
    // before its read of inside (see the overview).
    inside_of(sem).fetch_add(1, std::memory_order_seq_cst);
    int result = -1;
    while (true) {
        // A unit posted before the close is still ours, closed or not.
        if (take_unit(sem)) {
            result = 0;
            break;
        }
        if (state_of(sem).load(std::memory_order_relaxed) != SLOT_OPEN) break;
        if (deadline_ns < 0) {
            pthread_cond_wait(&sem->cond, &sem->mutex);
            continue;
        }
        if (tv_linux_monotonic_ns() >= deadline_ns) {
            result = 1;
            break;
        }
        const timespec until = {static_cast<time_t>(deadline_ns / 1000000000),
                                static_cast<long>(deadline_ns % 1000000000)};
        pthread_cond_timedwait(&sem->cond, &sem->mutex, &until);
    }
    inside_of(sem).fetch_sub(1, std::memory_order_relaxed);
    pthread_mutex_unlock(&sem->mutex);
    if (result < 0) tv_linux_set_error(EBADF);
    if (result > 0) tv_linux_set_error(ETIMEDOUT);
    return result;
}

}  // namespace

int tv_linux_sem_wait(TvSem* sem) {
    return wait_until(sem, -1);
}

int tv_linux_sem_timed_wait(TvSem* sem, uint32_t timeout_ms) {
    return wait_until(sem, tv_linux_monotonic_ns() + int64_t{timeout_ms} * 1000000);
}

void tv_linux_sem_close(TvSem* sem) {
    if (!sem) return;
    pthread_mutex_lock(&sem->mutex);
    if (state_of(sem).load(std::memory_order_relaxed) == SLOT_OPEN) {
        state_of(sem).store(SLOT_CLOSED, std::memory_order_release);
        pthread_cond_broadcast(&sem->cond);
    }
    pthread_mutex_unlock(&sem->mutex);
}

int32_t tv_linux_sem_count(TvSem* sem) {
    if (!sem) return -1;
    pthread_mutex_lock(&sem->mutex);
    int32_t count = state_of(sem).load(std::memory_order_relaxed) == SLOT_OPEN
                        ? count_of(sem).load(std::memory_order_relaxed)
                        : -1;
    pthread_mutex_unlock(&sem->mutex);
    return count;
}

int32_t tv_linux_sem_waiting(TvSem* sem) {
    if (!sem) return 0;
    return inside_of(sem).load(std::memory_order_relaxed);
}
