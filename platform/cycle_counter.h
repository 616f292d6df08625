// A free-running counter for timing short intervals on the tick thread at a fraction of the
// cost of the monotonic clock: the processor's time-stamp counter. It has no unit of its own;
// its user finds its rate by reading it beside monotonic_ns (runtime/task_monitor_clock.h).
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

// Any thread, never blocks. Always 0 where the processor has no such counter.
inline uint64_t tv_cycle_counter(void) {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return 0;
#endif
}

// Any thread; reads /proc and /sys on its first call (not for the tick thread's cycle), then
// answers from memory. True when the counter runs at one rate through every frequency and power
// state (cpuinfo flags constant_tsc and nonstop_tsc) and the kernel keeps its own time by it
// (clock source "tsc"), which it does only while it finds the counters of all CPUs in step: a
// thread that moves to another CPU then reads on the same count.
bool tv_cycle_counter_steady(void);
