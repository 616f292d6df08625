// The process environment: last error, wall clock, numeric locale, timer resolution, heap.
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <ctime>

#include "platform/linux/linux_internal.h"

namespace {

// Initial-exec: the module is loaded with dlopen, and a dynamic TLS block of a library that was
// unloaded again trips LeakSanitizer's thread walk; one int fits the static TLS reserve.
__attribute__((tls_model("initial-exec"))) thread_local int last_error_code;

}  // namespace

void tv_linux_set_error(int code) {
    last_error_code = code;
}

int tv_linux_last_error(void) {
    return last_error_code;
}

TvWallClock tv_linux_wall_clock(void) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    TvWallClock now;
    now.seconds = static_cast<int64_t>(ts.tv_sec);
    now.milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
    return now;
}

void tv_linux_set_numeric_locale_c(void) {
    setlocale(LC_NUMERIC, "C");
}

// Nothing to do: the timer waits on CLOCK_MONOTONIC through high-resolution timers, which wake
// a thread within the default timer slack of 50 us, well inside the 1 ms asked for. Lowering
// the slack would change the calling host thread and every thread it starts later.
void tv_linux_request_timer_resolution(uint32_t) {}

void* tv_linux_mem_alloc(size_t size) {
    void* block = malloc(size);
    if (!block) tv_linux_set_error(ENOMEM);
    return block;
}

void tv_linux_mem_free(void* block) {
    free(block);
}
