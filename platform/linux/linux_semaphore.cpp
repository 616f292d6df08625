// Counting semaphores with a maximum, built on a mutex and a condition variable per object.
//
// A slot of the static pool is FREE (never used), OPEN or CLOSED. sem_create moves a FREE slot,
// or a CLOSED one that no thread is inside any more, to OPEN; sem_close moves OPEN to CLOSED and
// wakes every waiter. The pool is searched round robin from just after the latest slot handed
// out, so a closed slot is reused as late as possible and a stale handle keeps pointing at a
// closed object for a long time. All fields of a slot are guarded by its own mutex; the slot's
// mutex and condition variable are set up once and never destroyed, so a handle stays valid
// memory for the life of the process.
//
// Close and wake-ups: a wait that starts after the close fails at once. A thread already
// blocked when the close comes takes a unit still left by a post made before the close (the
// clean-ups post the wake-up semaphores right before they are closed) and succeeds; otherwise
// its wait fails.
#include <pthread.h>

#include <cerrno>

#include "platform/linux/linux_internal.h"

namespace {

enum : uint8_t { SLOT_FREE, SLOT_OPEN, SLOT_CLOSED };

constexpr int kPoolSize = 64;

}  // namespace

struct TvSem {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool ready;  // mutex and cond set up; guarded by pool_lock
    uint8_t state;
    int32_t count;
    int32_t maximum;
    int32_t inside;  // threads inside sem_wait; the slot is not reused while any are
};

namespace {

TvSem pool[kPoolSize];
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
int next_slot;

}  // namespace

TvSem* tv_linux_sem_create(int32_t initial, int32_t maximum) {
    if (maximum < 1 || initial < 0 || initial > maximum) {
        tv_linux_set_error(EINVAL);
        return nullptr;
    }
    pthread_mutex_lock(&pool_lock);
    for (int i = 0; i < kPoolSize; ++i) {
        int index = (next_slot + i) % kPoolSize;
        TvSem* sem = &pool[index];
        if (!sem->ready) {
            pthread_mutex_init(&sem->mutex, nullptr);
            pthread_cond_init(&sem->cond, nullptr);
            sem->ready = true;
        }
        pthread_mutex_lock(&sem->mutex);
        bool usable = sem->state != SLOT_OPEN && sem->inside == 0;
        if (usable) {
            sem->state = SLOT_OPEN;
            sem->count = initial;
            sem->maximum = maximum;
        }
        pthread_mutex_unlock(&sem->mutex);
        if (usable) {
            next_slot = (index + 1) % kPoolSize;
            pthread_mutex_unlock(&pool_lock);
            return sem;
        }
    }
    pthread_mutex_unlock(&pool_lock);
    tv_linux_set_error(EAGAIN);
    return nullptr;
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
