// The cycle on the test double's timer: one __run with nothing traced, and with all 47
// variables traced and a sample taken and freed every cycle, beside the same cycle with a
// straightforward debugger pass; the program's body (generated from application/lumorak.st;
// its hand-written reference in reference_bench.cpp) and the debugger's pass alone. Each
// reports its heap allocations per cycle.
#include <benchmark/benchmark.h>

#include "bench/alloc_count.h"
#include "bench/cycle_baseline.h"
#include "bench/plc_fixture.h"
#include "debugger/debug_table.h"
#include "plc_program.h"

namespace {

template <typename Body>
void measure(benchmark::State& state, Body body) {
    uint64_t before = bench_allocations();
    for (auto _ : state) body();
    state.counters["allocs_per_cycle"] =
        static_cast<double>(bench_allocations() - before) / static_cast<double>(state.iterations());
}

void cycle_untraced(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    measure(state, [] { __run(); });
}

void cycle_traced(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    trace_all_variables();
    __run();
    if (take_sample() != debug_buffer_size) return state.SkipWithError("sample incomplete");
    measure(state, [] {
        __run();
        take_sample();
    });
}

void cycle_traced_baseline(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    trace_all_variables();
    baseline_run();
    if (take_sample() != debug_buffer_size) return state.SkipWithError("sample incomplete");
    measure(state, [] {
        baseline_run();
        take_sample();
    });
}

void program_body(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    measure(state, [] { LUMORAK_body__(&RES0__INSTANCE0); });
}

void publish_traced(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    trace_all_variables();
    measure(state, [] {
        __publish_debug();
        take_sample();
    });
}

void publish_traced_baseline(benchmark::State& state) {
    ParkedPlc plc;
    if (!plc.started) return state.SkipWithError("PLC did not start");
    trace_all_variables();
    measure(state, [] {
        baseline_publish_debug();
        take_sample();
    });
}

BENCHMARK(cycle_untraced)->Name("cycle/run/untraced");
BENCHMARK(cycle_traced)->Name("cycle/run/traced_all");
BENCHMARK(cycle_traced_baseline)->Name("cycle/run/traced_all_baseline");
BENCHMARK(program_body)->Name("cycle/program_body");
BENCHMARK(publish_traced)->Name("cycle/publish_debug/traced_all");
BENCHMARK(publish_traced_baseline)->Name("cycle/publish_debug/traced_all_baseline");

}  // namespace
