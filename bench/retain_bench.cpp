// One retain save with every variable of the program retained: the debugger's pass of a cycle
// in which a save is due, beside the same pass when none is due. The files go to a scratch
// directory under /tmp.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "bench/alloc_count.h"
#include "bench/plc_fixture.h"
#include "plc_program.h"
#include "runtime/plc_retain.h"
#include "tests/support/scratch_dir.h"

namespace {

// The time of the latest save outlives a run of the benchmark, while installing the test double
// sets its clock back: every run starts the clock far beyond the previous one's saves.
void move_clock_past_earlier_saves() {
    static int64_t seconds = 1800000000;
    seconds += 10000000;
    tvt_clock_set(seconds, 0);
}

void retain_pass(benchmark::State& state, bool save) {
    ScratchDir dir("bench_retain");
    ParkedPlc plc;
    if (!dir.ok() || !plc.started) return state.SkipWithError("PLC did not start");
    move_clock_past_earlier_saves();
    // Every cell retained, and the retain store sized for it.
    LUMORAK_init__(&RES0__INSTANCE0, 1);
    CleanupRetain();
    InitRetain();
    state.counters["retained_bytes"] = retain_info.retain_size;
    __publish_debug();  // the first save, which has no backup to keep yet
    uint64_t before = bench_allocations();
    int64_t opens = tvt_calls(TvtEntry::file_open);
    for (auto _ : state) {
        if (save) tvt_clock_advance_ms(1001);
        __publish_debug();
    }
    state.counters["saves_per_pass"] = static_cast<double>(tvt_calls(TvtEntry::file_open) - opens) /
                                       static_cast<double>(state.iterations());
    state.counters["allocs_per_pass"] =
        static_cast<double>(bench_allocations() - before) / static_cast<double>(state.iterations());
    LUMORAK_init__(&RES0__INSTANCE0, 0);
    CleanupRetain();
    InitRetain();
}

BENCHMARK_CAPTURE(retain_pass, save, true)->Name("retain/pass_with_save");
BENCHMARK_CAPTURE(retain_pass, no_save, false)->Name("retain/pass_without_save");

}  // namespace
