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
#include <pthread.h>

#include <cerrno>

#include "platform/linux/linux_internal.h"
#include "platform/linux/linux_pool.h"

struct TvSem {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool ready;  // mutex and cond set up; guarded by the pool lock
    uint8_t state;
    int32_t count;
    int32_t maximum;
    int32_t inside;  // threads inside sem_wait; the slot is not reused while any are
};

namespace {

TvPool<TvSem, 64> pool = TV_POOL_INITIALIZER;

}  // namespace

TvSem* tv_linux_sem_create(int32_t initial, int32_t maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum) {
        tv_linux_set_error(EINVAL);
        return nullptr;
    }
    TvSem* sem = tv_pool_claim(pool, [&](TvSem* slot) {
        if (!slot->ready) {
            pthread_mutex_init(&slot->mutex, nullptr);
            pthread_cond_init(&slot->cond, nullptr);
            slot->ready = true;
        }
        pthread_mutex_lock(&slot->mutex);
        const bool usable = slot->state != SLOT_OPEN && slot->inside == 0;
        if (usable) {
            slot->state = SLOT_OPEN;
            slot->count = initial;
            slot->maximum = maximum;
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
    pthread_mutex_lock(&sem->mutex);
    int result = 0;
    if (sem->state != SLOT_OPEN) {
        result = EBADF;
    } else if (sem->count >= sem->maximum) {
        result = EOVERFLOW;
    } else {
        ++sem->count;
        pthread_cond_signal(&sem->cond);
    }
    pthread_mutex_unlock(&sem->mutex);
    if (result != 0) tv_linux_set_error(result);
    return result;
}

int tv_linux_sem_try_wait(TvSem* sem) {
    if (!sem) return 0;
    pthread_mutex_lock(&sem->mutex);
    int taken = 0;
    if (sem->state == SLOT_OPEN && sem->count > 0) {
        --sem->count;
        taken = 1;
    }
    pthread_mutex_unlock(&sem->mutex);
    return taken;
}

int tv_linux_sem_wait(TvSem* sem) {
    if (!sem) {
        tv_linux_set_error(EBADF);
        return -1;
    }
    pthread_mutex_lock(&sem->mutex);
    if (sem->state != SLOT_OPEN) {
        pthread_mutex_unlock(&sem->mutex);
        tv_linux_set_error(EBADF);
        return -1;
    }
    ++sem->inside;
    while (sem->count == 0 && sem->state == SLOT_OPEN) pthread_cond_wait(&sem->cond, &sem->mutex);
    // A unit posted before the close is still ours, closed or not.
    int result = -1;
    if (sem->count > 0) {
        --sem->count;
        result = 0;
    }
    --sem->inside;
    pthread_mutex_unlock(&sem->mutex);
    if (result != 0) tv_linux_set_error(EBADF);
    return result;
}

void tv_linux_sem_close(TvSem* sem) {
    if (!sem) return;
    pthread_mutex_lock(&sem->mutex);
    if (sem->state == SLOT_OPEN) {
        sem->state = SLOT_CLOSED;
        pthread_cond_broadcast(&sem->cond);
    }
    pthread_mutex_unlock(&sem->mutex);
}

int32_t tv_linux_sem_count(TvSem* sem) {
    if (!sem) return -1;
    pthread_mutex_lock(&sem->mutex);
    int32_t count = sem->state == SLOT_OPEN ? sem->count : -1;
    pthread_mutex_unlock(&sem->mutex);
    return count;
}

int32_t tv_linux_sem_waiting(TvSem* sem) {
    if (!sem) return 0;
    pthread_mutex_lock(&sem->mutex);
    int32_t inside = sem->inside;
    pthread_mutex_unlock(&sem->mutex);
    return inside;
}
