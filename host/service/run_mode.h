// host/service/run_mode.h
// `run --cycles N` and `run --virtual-time`: the module's run mode (tavorin_set_run_mode,
// tavorin_run_finished). With --cycles the run ends after N cycles, the last one saving the
// retained variables; with --virtual-time the cycles run back to back and the PLC time
// advances one tick period per cycle, and each cycle waits for the service to take the
// previous sample, so that a trace holds every cycle.
//
// Main thread, in the order run() calls the members.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/debug/sample_hub.h"
#include "host/module/module.h"

namespace CLI {
class App;
}

namespace tavorin {

struct RunModeOptions {
    uint32_t cycles = 0;  // 0: no limit
    bool virtual_time = false;
};

void add_run_mode_options(CLI::App& run, RunModeOptions& o);

class RunMode {
  public:
    // Throws RuntimeFailure naming the module when an option is given and the module lacks
    // the run-mode exports.
    RunMode(const RunModeOptions& options, const Module& module);

    // Anything other than normal running.
    bool active() const { return options_.cycles != 0 || options_.virtual_time; }
    bool limited() const { return options_.cycles != 0; }
    // Before startPLC.
    void before_start() const;
    // The tick thread has run the last cycle of --cycles. Never blocks.
    bool finished() const;
    // How long the main loop may wait before it looks at finished() again.
    std::chrono::nanoseconds poll_interval() const;
    // Once finished: waits (bounded) until the last cycle's sample is in the hub, so that the
    // stop does not overtake it. `traced`: something is traced at all.
    void wait_for_last_sample(const SampleHub& hub, bool traced) const;
    // In virtual time: the hub waits for its trace output rather than drop a sample (the cycle
    // in turn waits for the service to take its sample).
    void pace(SampleHub& hub) const;
    // The banner's line: "virtual time, 10 cycles".
    std::string describe() const;
    // Samples the hub keeps for slow readers (the trace output among them): in virtual time,
    // where cycles come as fast as the service takes them, as many as about 64 MB of decoded
    // values hold, and never fewer than in normal running.
    std::size_t hub_capacity(std::size_t variables) const;

  private:
    const RunModeOptions& options_;
    const Module& module_;
    void (*set_run_mode_)(int, uint32_t) = nullptr;
    int (*run_finished_)() = nullptr;
};

}  // namespace tavorin
