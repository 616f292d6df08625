// host/ops/ops_options.h
// The options of `run` that concern running on a machine for real: cold start, real-time
// priority of the tick thread, locked memory. Main thread, while the command line is set up.
#pragma once

#include <CLI/CLI.hpp>

namespace tavorin {

struct OpsOptions {
    bool cold = false;    // discard the retain files before the start
    int rt_priority = 0;  // 0: normal scheduling; 1..99: SCHED_FIFO for the tick thread
    bool lock_memory = false;
};

void add_ops_options(CLI::App& run, OpsOptions& o);

}  // namespace tavorin
