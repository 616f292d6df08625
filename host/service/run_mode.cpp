/*
 * Turns --cycles and --virtual-time into calls on two exports that a module may lack. The
 * constructor looks them up only when an option is given, before_start() hands the mode over, and
 * the main loop then sleeps for poll_interval() at most and asks finished(). After that,
 * wait_for_last_sample() holds the stop back until the hub has caught up.
 */
#include "host/service/run_mode.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <optional>
#include <thread>

#include "host/errors.h"

namespace tavorin {

void add_run_mode_options(CLI::App& run, RunModeOptions& o) {
    // An explicit 0 is refused, because 0 in the options stands for no limit.
    run.add_option("--cycles", o.cycles,
                   "stop after this many cycles (the last one saves the retained variables), "
                   "print the summary and exit 0")
        ->check(CLI::Range(uint32_t{1}, UINT32_MAX));
    run.add_flag("--virtual-time", o.virtual_time,
                 "run the cycles back to back, the PLC time advancing one tick period per "
                 "cycle, and trace every cycle (for tests of a program's timing)");
}

RunMode::RunMode(const RunModeOptions& options, const Module& module)
    : options_(options), module_(module) {
    // A normal run needs neither export, so both pointers stay null and a module without them is
    // accepted.
    if (!active()) return;
    set_run_mode_ =
        reinterpret_cast<void (*)(int, uint32_t)>(module.optional_export("tavorin_set_run_mode"));
    run_finished_ = reinterpret_cast<int (*)()>(module.optional_export("tavorin_run_finished"));
    if (set_run_mode_ == nullptr || run_finished_ == nullptr) {
        throw RuntimeFailure(module.path().string() +
                             " cannot run a number of cycles or in virtual time: it lacks the "
                             "exports tavorin_set_run_mode and tavorin_run_finished");
    }
}

void RunMode::before_start() const {
    if (set_run_mode_) set_run_mode_(options_.virtual_time ? 1 : 0, options_.cycles);
}

bool RunMode::finished() const {
    // limited() comes first: it implies active(), for which the constructor has made sure that
    // run_finished_ is set.
    return limited() && run_finished_() != 0;
}

std::chrono::nanoseconds RunMode::poll_interval() const {
    if (!limited()) return std::chrono::hours(24);
    // Often enough that a short virtual run ends at once, rarely enough to cost nothing.
    return options_.virtual_time ? std::chrono::milliseconds(2) : std::chrono::milliseconds(10);
}

void RunMode::wait_for_last_sample(const SampleHub& hub, bool traced) const {
    if (!traced) return;
    const uint32_t last = module_.tick();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    uint64_t seen = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto sample = hub.wait_newer(seen, std::chrono::milliseconds(50));
        if (!sample) continue;
        if (sample->tick == last) return;
        // Another tick's sample moves the position on, so that the next wait asks for something
        // newer; a timeout leaves it as it is.
        seen = sample->seq;
    }
}

std::size_t RunMode::hub_capacity(std::size_t variables) const {
    constexpr std::size_t kNormal = 1024;
    constexpr std::size_t kVirtualMost = 16384;
    constexpr std::size_t kBytes = std::size_t{64} << 20;
    if (!options_.virtual_time) return kNormal;
    const std::size_t per_sample =
        std::max<std::size_t>(variables, 1) * sizeof(std::optional<Value>);
    // If an optional value took 64 bytes, 100 variables would make 6400 bytes a sample and 10485
    // samples; 1 variable would be cut to 16384 and 2000 variables raised from 524 to 1024.
    return std::clamp(kBytes / per_sample, kNormal, kVirtualMost);
}

void RunMode::pace(SampleHub& hub) const {
    // As long as a virtual-time cycle waits for its sample to be taken.
    if (options_.virtual_time) hub.pace_by_reader(std::chrono::seconds(1));
}

std::string RunMode::describe() const {
    std::string text = options_.virtual_time ? "virtual time" : "real time";
    if (limited()) text += ", " + std::to_string(options_.cycles) + " cycles";
    return text;
}

}  // namespace tavorin
