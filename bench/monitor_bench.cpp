// The task monitor's own cost per cycle: the wake-up and end of a cycle and one task's begin
// and end, on the real monotonic clock and a real armed timer's recorded schedule (the rest of
// the PLC parked on the test double, so nothing else runs the hooks). The main row measures
// what startPLC chooses on this machine (the time-stamp counter where it is steady); the
// monotonic_clock row keeps the monitor on the monotonic clock, as where the counter is not.
#include <benchmark/benchmark.h>

#include "bench/alloc_count.h"
#include "bench/plc_fixture.h"
#include "platform/linux/linux_internal.h"
#include "runtime/task_monitor.h"

namespace {

TvTimer* real_timer;

int real_schedule(TvTimer*, int64_t* first_due_ns, int64_t* period_ns) {
    return tv_linux_platform.timer_schedule(real_timer, first_due_ns, period_ns);
}

// The real clock behind an entry of its own, which the monitor does not take for the real one.
int64_t wrapped_monotonic_ns(void) {
    return tv_linux_platform.monotonic_ns();
}

void monitor_cycle(benchmark::State& state, int64_t (*monotonic_ns)(void)) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    real_timer = tv_linux_platform.timer_create();
    if (!real_timer || tv_linux_platform.timer_set(real_timer, 200000, 20) != 0)
        return state.SkipWithError("no real timer");
    TvPlatformOps ops = *tv_platform;
    ops.monotonic_ns = monotonic_ns;
    ops.timer_schedule = real_schedule;
    const TvPlatformOps* parked = tv_platform;
    tv_platform = &ops;
    // Chosen again on this table, as startPLC chooses on the real one.
    plc_monitor_started(20000000);
    const uint64_t before = bench_allocations();
    uint32_t tick = 0;
    for (auto _ : state) {
        plc_monitor_cycle_begin(false);
        tavorin_task_begin(0);
        tavorin_task_end(0);
        plc_monitor_cycle_end(++tick);
    }
    tv_platform = parked;
    tv_linux_platform.timer_close(real_timer);
    state.counters["allocs_per_cycle"] =
        static_cast<double>(bench_allocations() - before) / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(monitor_cycle, chosen, tv_linux_platform.monotonic_ns)
    ->Name("monitor/cycle_one_task");
BENCHMARK_CAPTURE(monitor_cycle, monotonic, wrapped_monotonic_ns)
    ->Name("monitor/cycle_one_task/monotonic_clock");

}  // namespace
