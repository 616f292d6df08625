// Cycle start recorder for a bench-only build of the module (libtavorin_plc_tick_timed.so),
// loaded by the real service with --module, so that the tick is timed inside `tavorin-plc run`
// with everything the service does around it.
//
// The application's cycle hook config_run__ is wrapped at link time: the wrapper notes the
// CLOCK_MONOTONIC time into a buffer sized at load and runs the application. The ideal times
// come from the arming of the timer, noted by a copy of the platform table whose timer_set reads
// the clock before it calls the real one. Neither changes what the module does.
//
// Only with TAVORIN_TICK_RECORD=FILE in the environment: FILE.tid is written at the first cycle
// (the tick thread's id, so that its CPU time can be read from /proc while it runs); FILE at
// unload: "armed_ns first_due_ns period_ns" and then one cycle start (ns) per line.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace {

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

constexpr size_t kCapacity = 50 * 3600;  // an hour of 20 ms cycles

// Plain data, so that nothing of C++'s own initialisation order runs after the constructor.
char record_path[4096];
int64_t* cycle_starts;  // kCapacity entries; written by the tick thread only, read after it ended
std::atomic<size_t> cycles{0};
std::atomic<int64_t> armed_at{0};
std::atomic<int64_t> first_due_ns{0};
std::atomic<int64_t> period_ns{0};
TvPlatformOps recording_ops;

int recording_timer_set(TvTimer* timer, int64_t due_100ns, int32_t period_ms) {
    int64_t now = monotonic_ns();
    int result = tv_linux_platform.timer_set(timer, due_100ns, period_ms);
    if (result == 0) {
        first_due_ns = due_100ns * 100;
        period_ns = int64_t{period_ms} * 1000000;
        armed_at = now;
    }
    return result;
}

void write_tid() {
    std::string path = std::string(record_path) + ".tid";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::string text = std::to_string(syscall(SYS_gettid)) + "\n";
    if (write(fd, text.data(), text.size()) < 0) {
        // Nothing to do: the reader reports the missing id.
    }
    close(fd);
}

__attribute__((constructor)) void recorder_load() {
    const char* path = std::getenv("TAVORIN_TICK_RECORD");
    if (!path || !*path || std::strlen(path) >= sizeof record_path) return;
    cycle_starts = static_cast<int64_t*>(std::calloc(kCapacity, sizeof(int64_t)));
    if (!cycle_starts) return;
    std::strcpy(record_path, path);
    recording_ops = tv_linux_platform;
    recording_ops.timer_set = recording_timer_set;
    tv_platform = &recording_ops;
}

__attribute__((destructor)) void recorder_unload() {
    if (!record_path[0]) return;
    FILE* f = std::fopen(record_path, "w");
    if (!f) return;
    std::fprintf(f, "%lld %lld %lld\n", static_cast<long long>(armed_at.load()),
                 static_cast<long long>(first_due_ns.load()),
                 static_cast<long long>(period_ns.load()));
    size_t n = std::min(cycles.load(std::memory_order_acquire), kCapacity);
    for (size_t i = 0; i < n; ++i)
        std::fprintf(f, "%lld\n", static_cast<long long>(cycle_starts[i]));
    std::fclose(f);
}

}  // namespace

extern "C" void __real_config_run__(uint32_t tick);

// The tick thread's cycle hook, wrapped: note the time, then run the application.
extern "C" void __wrap_config_run__(uint32_t tick) {
    int64_t now = monotonic_ns();
    size_t i = cycles.load(std::memory_order_relaxed);
    if (cycle_starts && i < kCapacity) {
        cycle_starts[i] = now;
        cycles.store(i + 1, std::memory_order_release);
        if (i == 0) write_tid();
    }
    __real_config_run__(tick);
}
