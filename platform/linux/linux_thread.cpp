// Threads on pthreads, handed out from a static pool so that a handle stays valid memory after
// close.
//
// A slot is FREE, OPEN or CLOSED, and separately tracks its join (none, joining, joined) and
// whether its body has finished. thread_close of a thread nobody joined detaches it. A closed
// slot is reused, round robin, only once nothing touches it any more: it was joined, or it was
// detached and its body has returned. All fields are guarded by the slot's mutex.
#include <pthread.h>

#include <cerrno>

#include "platform/linux/linux_internal.h"

namespace {

enum : uint8_t { SLOT_FREE, SLOT_OPEN, SLOT_CLOSED };
enum : uint8_t { JOIN_NONE, JOIN_RUNNING, JOIN_DONE };

constexpr int kPoolSize = 16;

}  // namespace

struct TvThread {
    pthread_mutex_t mutex;
    bool ready;  // guarded by pool_lock
    uint8_t state;
    uint8_t join;
    bool detached;
    bool finished;
    pthread_t id;
    void (*body)(void*);
    void* arg;
};

namespace {

TvThread pool[kPoolSize];
pthread_mutex_t pool_lock = PTHREAD_MUTEX_INITIALIZER;
int next_slot;

void* trampoline(void* slot) {
    auto* thread = static_cast<TvThread*>(slot);
    pthread_mutex_lock(&thread->mutex);
    void (*body)(void*) = thread->body;
    void* arg = thread->arg;
    pthread_mutex_unlock(&thread->mutex);
    body(arg);
    pthread_mutex_lock(&thread->mutex);
    thread->finished = true;
    pthread_mutex_unlock(&thread->mutex);
    return nullptr;
}

bool reusable(const TvThread* thread) {
    if (thread->state == SLOT_FREE) return true;
    if (thread->state != SLOT_CLOSED) return false;
    return thread->join == JOIN_DONE || (thread->detached && thread->finished);
}

}  // namespace

TvThread* tv_linux_thread_create(void (*body)(void* arg), void* arg) {
    pthread_mutex_lock(&pool_lock);
    for (int i = 0; i < kPoolSize; ++i) {
        int index = (next_slot + i) % kPoolSize;
        TvThread* thread = &pool[index];
        if (!thread->ready) {
            pthread_mutex_init(&thread->mutex, nullptr);
            thread->ready = true;
        }
        pthread_mutex_lock(&thread->mutex);
        if (!reusable(thread)) {
            pthread_mutex_unlock(&thread->mutex);
            continue;
        }
        thread->state = SLOT_OPEN;
        thread->join = JOIN_NONE;
        thread->detached = false;
        thread->finished = false;
        thread->body = body;
        thread->arg = arg;
        pthread_t id;
        int rc = pthread_create(&id, nullptr, trampoline, thread);
        if (rc == 0) {
            thread->id = id;
        } else {
            thread->state = SLOT_FREE;
        }
        pthread_mutex_unlock(&thread->mutex);
        if (rc != 0) {
            pthread_mutex_unlock(&pool_lock);
            tv_linux_set_error(rc);
            return nullptr;
        }
        next_slot = (index + 1) % kPoolSize;
        pthread_mutex_unlock(&pool_lock);
        return thread;
    }
    pthread_mutex_unlock(&pool_lock);
    tv_linux_set_error(EAGAIN);
    return nullptr;
}

int tv_linux_thread_join(TvThread* thread) {
    if (!thread) return 0;
    pthread_mutex_lock(&thread->mutex);
    if (thread->join != JOIN_NONE) {
        pthread_mutex_unlock(&thread->mutex);
        return 0;
    }
    if (thread->state != SLOT_OPEN) {  // closed before anyone joined: detached
        pthread_mutex_unlock(&thread->mutex);
        tv_linux_set_error(EINVAL);
        return -1;
    }
    thread->join = JOIN_RUNNING;
    pthread_t id = thread->id;
    pthread_mutex_unlock(&thread->mutex);
    int rc = pthread_join(id, nullptr);
    pthread_mutex_lock(&thread->mutex);
    // A refused join (the thread joining itself) leaves the thread joinable, and its slot in use.
    thread->join = rc == 0 ? JOIN_DONE : JOIN_NONE;
    pthread_mutex_unlock(&thread->mutex);
    if (rc != 0) {
        tv_linux_set_error(rc);
        return -1;
    }
    return 0;
}

void tv_linux_thread_close(TvThread* thread) {
    if (!thread) return;
    pthread_mutex_lock(&thread->mutex);
    if (thread->state == SLOT_OPEN) {
        thread->state = SLOT_CLOSED;
        if (thread->join == JOIN_NONE) {
            pthread_detach(thread->id);
            thread->detached = true;
        }
    }
    pthread_mutex_unlock(&thread->mutex);
}
