// Pieces the Linux platform files share, and the few internals the test double reaches into.
// Nothing here is part of the module's seam: the module sees only platform/platform.h.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Records `code` (an errno value) as the calling thread's latest platform error.
void tv_linux_set_error(int code);
int tv_linux_last_error(void);

// CLOCK_MONOTONIC in nanoseconds.
int64_t tv_linux_monotonic_ns(void);

// For tests only: the count of an open semaphore (-1 for a null or closed one), and the number
// of threads blocked inside a wait on a semaphore or timer.
int32_t tv_linux_sem_count(TvSem* sem);
int32_t tv_linux_sem_waiting(TvSem* sem);
int32_t tv_linux_timer_waiting(TvTimer* timer);

TvSem* tv_linux_sem_create(int32_t initial, int32_t maximum);
int tv_linux_sem_post(TvSem* sem);
int tv_linux_sem_try_wait(TvSem* sem);
int tv_linux_sem_wait(TvSem* sem);
int tv_linux_sem_timed_wait(TvSem* sem, uint32_t timeout_ms);
void tv_linux_sem_close(TvSem* sem);

TvTimer* tv_linux_timer_create(void);
int tv_linux_timer_set(TvTimer* timer, int64_t due_100ns, int32_t period_ms);
int tv_linux_timer_wait(TvTimer* timer);
void tv_linux_timer_close(TvTimer* timer);
int tv_linux_timer_schedule(TvTimer* timer, int64_t* first_due_ns, int64_t* period_ns);

TvThread* tv_linux_thread_create(void (*body)(void* arg), void* arg);
int tv_linux_thread_join(TvThread* thread);
void tv_linux_thread_close(TvThread* thread);

void tv_linux_cs_init(TvCriticalSection* cs);
void tv_linux_cs_enter(TvCriticalSection* cs);
void tv_linux_cs_leave(TvCriticalSection* cs);
void tv_linux_cs_delete(TvCriticalSection* cs);

TvWallClock tv_linux_wall_clock(void);
void tv_linux_set_numeric_locale_c(void);
void tv_linux_request_timer_resolution(uint32_t ms);

TvFile* tv_linux_file_open(const char* path, const char* mode);
size_t tv_linux_file_read(void* buffer, size_t size, size_t count, TvFile* file);
size_t tv_linux_file_write(const void* buffer, size_t size, size_t count, TvFile* file);
int tv_linux_file_seek(TvFile* file, long offset, int whence);
void tv_linux_file_rewind(TvFile* file);
int tv_linux_file_flush(TvFile* file);
int tv_linux_file_close(TvFile* file);
int tv_linux_file_eof(TvFile* file);
int tv_linux_file_error(TvFile* file);
int tv_linux_file_rename(const char* from, const char* to);

void* tv_linux_mem_alloc(size_t size);
void tv_linux_mem_free(void* block);
