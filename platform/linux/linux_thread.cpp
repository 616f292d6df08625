// Threads on pthreads, handed out from a static pool so that a handle stays valid memory after
// close.
//
// A slot (linux_pool.h) is FREE, OPEN or CLOSED, and separately tracks its join (none, joining,
// joined) and whether its body has finished. thread_close of a thread nobody joined detaches it.
// A closed slot is reused only once nothing touches it any more: it was joined, or it was
// detached and its body has returned. All fields are guarded by the slot's mutex.
#include <pthread.h>

#include <cerrno>

#include "platform/linux/linux_internal.h"
#include "platform/linux/linux_pool.h"

namespace {

enum : uint8_t { JOIN_NONE, JOIN_RUNNING, JOIN_DONE };

}  // namespace

struct TvThread {
    pthread_mutex_t mutex;
    bool ready;  // guarded by the pool lock
    uint8_t state;
    uint8_t join;
    bool detached;
    bool finished;
    pthread_t id;
    void (*body)(void*);
    void* arg;
};

namespace {

TvPool<TvThread, 16> pool = TV_POOL_INITIALIZER;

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
    int rc = 0;
    TvThread* thread = tv_pool_claim(pool, [&](TvThread* slot) {
        if (!slot->ready) {
            pthread_mutex_init(&slot->mutex, nullptr);
            slot->ready = true;
        }
        pthread_mutex_lock(&slot->mutex);
        if (!reusable(slot)) {
            pthread_mutex_unlock(&slot->mutex);
            return TvClaim::skip;
        }
        slot->state = SLOT_OPEN;
        slot->join = JOIN_NONE;
        slot->detached = false;
        slot->finished = false;
        slot->body = body;
        slot->arg = arg;
        pthread_t id;
        rc = pthread_create(&id, nullptr, trampoline, slot);
        if (rc == 0) {
            slot->id = id;
        } else {
            slot->state = SLOT_FREE;
        }
        pthread_mutex_unlock(&slot->mutex);
        return rc == 0 ? TvClaim::taken : TvClaim::failed;
    });
    if (!thread) tv_linux_set_error(rc != 0 ? rc : EAGAIN);
    return thread;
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
