// The hand-written reference of LUMORAK (bench/reference/), measured beside the generated
// program's body (cycle/program_body in cycle_bench.cpp) in the same run: one scan of the
// reference's own instance on the same parked PLC.
// The reference under its own names: first, so that this file writes the program's.
#include "bench/reference/reference_names.h"
//
#include <benchmark/benchmark.h>

#include "bench/alloc_count.h"
#include "bench/plc_fixture.h"
#include "bench/reference/lumorak.h"

namespace {

void reference_body(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    LUMORAK_init__(&RES0__INSTANCE0, 0);
    uint64_t before = bench_allocations();
    for (auto _ : state) LUMORAK_body__(&RES0__INSTANCE0);
    state.counters["allocs_per_cycle"] =
        static_cast<double>(bench_allocations() - before) / static_cast<double>(state.iterations());
}

BENCHMARK(reference_body)->Name("cycle/program_body/reference");

}  // namespace
