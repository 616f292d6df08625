// The micro benchmarks register themselves from their own files; this is Google Benchmark's
// main with nothing added.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
