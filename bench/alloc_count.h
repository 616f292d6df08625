// Counts the process's heap allocations (malloc, calloc, realloc and everything built on them,
// operator new included), so that a benchmark can report allocations per iteration.
#pragma once

#include <cstdint>

// Allocations made by any thread since the process started.
uint64_t bench_allocations(void);
