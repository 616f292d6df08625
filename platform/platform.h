// The module's only window onto the operating system.
//
// Everything the module needs from Linux (semaphores, the periodic timer, the tick thread, the
// critical section, the wall clock, the locale, files and the one heap allocation) goes through
// the table `tv_platform` points at. The module never calls the OS itself, so a test can put a
// table of its own in front of the real one (platform/test/) and fire timer expiries one at a
// time, set the clock, or fail any call at any point.
//
// Handles are pointers to platform objects in static storage, never bare file descriptors:
// a handle stays valid memory after it is closed (closing does not free it), null means "never
// created", and closing wakes every thread blocked on the object, whose wait then fails. Every
// operation accepts a null or closed handle and then fails (waits) or does nothing (posts,
// closes).
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

struct TvSem;
struct TvTimer;
struct TvThread;
struct TvFile;

// The mutex behind the module's 64-bit compare-exchange.
struct TvCriticalSection {
    pthread_mutex_t mutex;
};

// A wall-clock reading: seconds since 1970-01-01 UTC and milliseconds within that second.
struct TvWallClock {
    int64_t seconds;
    uint16_t milliseconds;
};

struct TvPlatformOps {
    // Counting semaphore with the given initial count and maximum. Null on failure (the error
    // code is then available from last_error).
    TvSem* (*sem_create)(int32_t initial, int32_t maximum);
    // Adds one. A post beyond the maximum, on a closed or on a null handle is lost silently
    // (result non-zero, which callers ignore). A post made before a close still reaches a
    // thread that was already blocked in sem_wait: that wait succeeds.
    int (*sem_post)(TvSem* sem);
    // Non-blocking attempt: 1 when a unit was taken, 0 otherwise (also closed or null).
    int (*sem_try_wait)(TvSem* sem);
    // Blocks until a unit can be taken: 0 on success, non-zero when the handle is null, closed,
    // or closed while waiting.
    int (*sem_wait)(TvSem* sem);
    // As sem_wait, but gives up after `timeout_ms` milliseconds (CLOCK_MONOTONIC): 0 when a
    // unit was taken, 1 on the time-out, -1 when the handle is null, closed, or closed while
    // waiting.
    int (*sem_timed_wait)(TvSem* sem, uint32_t timeout_ms);
    void (*sem_close)(TvSem* sem);

    // Periodic auto-reset timer, created unarmed: each expiry releases one waiting thread and
    // expiries missed while nobody waited collapse into one wake-up.
    TvTimer* (*timer_create)(void);
    // Arms (or re-arms, replacing the earlier setting) from any thread, also while another
    // thread waits: first expiry `due_100ns` units of 100 ns from now (0 = at once), then
    // every `period_ms` milliseconds (at least 1). 0 on success; non-zero on failure, and then
    // the timer keeps its earlier setting.
    int (*timer_set)(TvTimer* timer, int64_t due_100ns, int32_t period_ms);
    // Blocks until an expiry, consuming it: 0 on success, non-zero once the timer is closed.
    int (*timer_wait)(TvTimer* timer);
    void (*timer_close)(TvTimer* timer);

    // Starts `body(arg)` on a new thread with the default stack. Null on failure.
    TvThread* (*thread_create)(void (*body)(void* arg), void* arg);
    // Waits without time limit until the thread has ended; returns at once for null or for a
    // thread already joined.
    int (*thread_join)(TvThread* thread);
    void (*thread_close)(TvThread* thread);

    void (*cs_init)(TvCriticalSection* cs);
    void (*cs_enter)(TvCriticalSection* cs);
    void (*cs_leave)(TvCriticalSection* cs);
    void (*cs_delete)(TvCriticalSection* cs);

    // The code of the calling thread's latest failed platform call, for messages.
    int (*last_error)(void);
    TvWallClock (*wall_clock)(void);
    // Sets the process's LC_NUMERIC category to "C".
    void (*set_numeric_locale_c)(void);
    // Asks for a system timer resolution of `ms` milliseconds; the result is not reported.
    void (*request_timer_resolution)(uint32_t ms);

    // Buffered file streams, with the meaning of their stdio namesakes.
    TvFile* (*file_open)(const char* path, const char* mode);
    size_t (*file_read)(void* buffer, size_t size, size_t count, TvFile* file);
    size_t (*file_write)(const void* buffer, size_t size, size_t count, TvFile* file);
    int (*file_seek)(TvFile* file, long offset, int whence);
    void (*file_rewind)(TvFile* file);
    int (*file_flush)(TvFile* file);
    int (*file_close)(TvFile* file);
    int (*file_eof)(TvFile* file);
    int (*file_error)(TvFile* file);
    // Renames, replacing an existing target. 0 on success.
    int (*file_rename)(const char* from, const char* to);

    void* (*mem_alloc)(size_t size);
    void (*mem_free)(void* block);

    // Nanoseconds on a clock that never jumps (CLOCK_MONOTONIC), for measuring the cycle.
    int64_t (*monotonic_ns)(void);
    // The latest successful timer_set of `timer` as monotonic times: its first expiry and its
    // period, both in ns. Taken from what timer_set recorded, without a system call and without
    // waiting on anything timer_set holds. 0 when the timer is armed, non-zero when it is null,
    // closed or was never armed.
    int (*timer_schedule)(TvTimer* timer, int64_t* first_due_ns, int64_t* period_ns);
};

// The longest first delay `timer_set` accepts, in units of 100 ns (about 14600 years): far
// beyond any use, and small enough that "now + delay" never overflows the timer's clock. A
// longer delay is rejected (non-zero result, timer unchanged) instead of wrapping.
inline constexpr int64_t TV_TIMER_MAX_DUE_100NS = INT64_MAX / 200;

// The real Linux table, and the table the module calls through (the real one unless a test
// installed another before starting the PLC).
extern const TvPlatformOps tv_linux_platform;
extern const TvPlatformOps* tv_platform;
