// Whether the time-stamp counter can stand in for the monotonic clock over short intervals.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/cycle_counter.h"

namespace {

// -1 until the first call has looked, then 0 or 1. Two first calls at once both look and
// store the same answer.
int steady = -1;

// The first "flags" line of /proc/cpuinfo: every CPU lists the same flags.
bool cpu_flags_have(const char* const* wanted, int count) {
    FILE* file = std::fopen("/proc/cpuinfo", "r");
    if (!file) return false;
    char line[8192];
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "flags", 5) != 0) continue;
        found = true;
        for (int i = 0; i < count && found; ++i) {
            const size_t n = std::strlen(wanted[i]);
            bool has = false;
            for (const char* at = std::strstr(line, wanted[i]); at && !has;
                 at = std::strstr(at + 1, wanted[i])) {
                const char after = at[n];
                has = at[-1] == ' ' && (after == ' ' || after == '\n' || after == '\0');
            }
            found = has;
        }
        break;
    }
    std::fclose(file);
    return found;
}

bool kernel_clock_is_tsc(void) {
    FILE* file =
        std::fopen("/sys/devices/system/clocksource/clocksource0/current_clocksource", "r");
    if (!file) return false;
    char name[64] = {};
    const bool read = std::fgets(name, sizeof name, file) != nullptr;
    std::fclose(file);
    return read && std::strcmp(name, "tsc\n") == 0;
}

}  // namespace

bool tv_cycle_counter_steady(void) {
    std::atomic_ref<int> known(steady);
    int answer = known.load(std::memory_order_relaxed);
    if (answer < 0) {
#if defined(__x86_64__) || defined(__i386__)
        static const char* const kFlags[] = {"constant_tsc", "nonstop_tsc"};
        answer = cpu_flags_have(kFlags, 2) && kernel_clock_is_tsc() ? 1 : 0;
#else
        answer = 0;
#endif
        known.store(answer, std::memory_order_relaxed);
    }
    return answer == 1;
}
