// The real table, and the pointer the module calls through.
#include "platform/linux/linux_internal.h"

// Binds each platform operation to its Linux function, so that a call through the table lands in
// the semaphore, timer, thread, file or memory code. Designated initializers must follow the
// member order of TvPlatformOps, and a member left out still compiles but, without a default in
// the struct, is a null pointer. The extern is needed because a namespace-scope const otherwise
// has internal linkage.
extern const TvPlatformOps tv_linux_platform = {
    .sem_create = tv_linux_sem_create,
    .sem_post = tv_linux_sem_post,
    .sem_try_wait = tv_linux_sem_try_wait,
    .sem_wait = tv_linux_sem_wait,
    .sem_close = tv_linux_sem_close,
    .timer_create = tv_linux_timer_create,
    .timer_set = tv_linux_timer_set,
    .timer_wait = tv_linux_timer_wait,
    .timer_close = tv_linux_timer_close,
    .thread_create = tv_linux_thread_create,
    .thread_join = tv_linux_thread_join,
    .thread_close = tv_linux_thread_close,
    .cs_init = tv_linux_cs_init,
    .cs_enter = tv_linux_cs_enter,
    .cs_leave = tv_linux_cs_leave,
    .cs_delete = tv_linux_cs_delete,
    .last_error = tv_linux_last_error,
    .wall_clock = tv_linux_wall_clock,
    .set_numeric_locale_c = tv_linux_set_numeric_locale_c,
    .request_timer_resolution = tv_linux_request_timer_resolution,
    .file_open = tv_linux_file_open,
    .file_read = tv_linux_file_read,
    .file_write = tv_linux_file_write,
    .file_seek = tv_linux_file_seek,
    .file_rewind = tv_linux_file_rewind,
    .file_flush = tv_linux_file_flush,
    .file_close = tv_linux_file_close,
    .file_eof = tv_linux_file_eof,
    .file_error = tv_linux_file_error,
    .file_rename = tv_linux_file_rename,
    .mem_alloc = tv_linux_mem_alloc,
    .mem_free = tv_linux_mem_free,
};

// The table is const but this pointer is not, so it can be redirected to another table at run
// time. Its initializer is a constant address, so it is set before any dynamic initializer runs.
const TvPlatformOps* tv_platform = &tv_linux_platform;
