/*
 * Adds the switches for cold start, real-time priority and locked memory to run, writing the
 * parsed values straight into the caller's OpsOptions, which must therefore outlive parsing.
 */
#include "host/ops/ops_options.h"

namespace tavorin {

void add_ops_options(CLI::App& run, OpsOptions& o) {
    run.add_flag("--cold", o.cold,
                 "Cold start: discard the retained values (both retain files, after logging "
                 "what they hold) so the program begins from its initial values");
    // The default shown in the help is read from o at this moment, here 0.
    run.add_option("--rt-priority", o.rt_priority,
                   "Run the tick thread under SCHED_FIFO at this priority (1..99; 0: normal "
                   "scheduling); needs CAP_SYS_NICE or RLIMIT_RTPRIO")
        ->check(CLI::Range(0, 99))
        ->capture_default_str();
    run.add_flag("--lock-memory", o.lock_memory,
                 "Lock all of the process's memory (mlockall) before the start, so the tick "
                 "never waits for a page; needs CAP_IPC_LOCK or RLIMIT_MEMLOCK");
}

}  // namespace tavorin
