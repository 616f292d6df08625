// The critical section is a plain pthread mutex; a null pointer is ignored.
#include <pthread.h>

#include "platform/linux/linux_internal.h"

void tv_linux_cs_init(TvCriticalSection* cs) {
    if (cs) pthread_mutex_init(&cs->mutex, nullptr);
}

void tv_linux_cs_enter(TvCriticalSection* cs) {
    if (cs) pthread_mutex_lock(&cs->mutex);
}

void tv_linux_cs_leave(TvCriticalSection* cs) {
    if (cs) pthread_mutex_unlock(&cs->mutex);
}

void tv_linux_cs_delete(TvCriticalSection* cs) {
    if (cs) pthread_mutex_destroy(&cs->mutex);
}
