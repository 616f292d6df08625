/*
 * Tells systemd about readiness, status and liveness from a background loop, and watches for a
 * control cycle that has stopped ending. Each pass of loop() reads the tick, lets watch_cycle()
 * feed the monitor figures to StallWatch, sends what is due and sleeps until the nearest deadline.
 * A stall found there withholds the watchdog ping and stays in the status text. stopping() ends
 * the loop and sends the last notification; the destructor calls it too, and start() does nothing
 * after it.
 */
#include "host/ops/systemd_notifier.h"

#include <systemd/sd-daemon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/module/task_figures.h"

namespace tavorin {

namespace {

using Clock = std::chrono::steady_clock;

// How often readiness is looked for: the first cycle comes one tick (20 ms) after the start.
constexpr auto kReadyPoll = std::chrono::milliseconds(10);
constexpr auto kStatusPeriod = std::chrono::seconds(1);

void notify(const std::string& state) {
    sd_notify(0, state.c_str());  // does nothing without NOTIFY_SOCKET
}

// StallWatch subtracts the monitor's timestamps from this value, so both must come from the same
// clock.
int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

// Reports a stall once, when more than two periods pass without a cycle ending. With a 20 ms
// period, 40 ms of quiet is still accepted and 41 ms gives the message. stalled_ then suppresses
// repeats until the cycle count changes, which also arms the check again.
std::optional<std::string> StallWatch::check(const TavorinMonitorFigures& f, int64_t now_ns) {
    if (f.cycle.count != seen_count_) {
        seen_count_ = f.cycle.count;
        stalled_ = false;
    }
    if (stalled_ || f.period_ns == 0 || f.started_ns == 0) return std::nullopt;
    // Until a first cycle has ended, the quiet time is counted from the start, so a first cycle
    // that never ends is found as well.
    const int64_t since = f.last_end_ns != 0 ? f.last_end_ns : f.started_ns;
    const int64_t quiet = now_ns - since;
    if (quiet <= 2 * static_cast<int64_t>(f.period_ns)) return std::nullopt;
    stalled_ = true;
    return "cycle stalled: no cycle ended for " + std::to_string(quiet / 1000000) +
           " ms since tick " + std::to_string(f.tick);
}

std::string status_line(uint32_t tick, double cycles_per_second, double samples_per_second) {
    char text[96];
    std::snprintf(text, sizeof text, "tick %u, %.1f cycles/s, %.1f samples/s", tick,
                  cycles_per_second, samples_per_second);
    return text;
}

SystemdNotifier::SystemdNotifier(NotifierProbes probes) : probes_(std::move(probes)) {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket != nullptr && *socket != '\0';
    uint64_t usec = 0;
    // The first argument 0 leaves the watchdog variables in the environment. The result is
    // positive only when systemd expects pings from this process.
    if (active_ && sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

SystemdNotifier::~SystemdNotifier() {
    stopping();
}

void SystemdNotifier::start() {
    // With a monitor probe the loop also runs without systemd, so that stalls still reach
    // probes_.critical.
    if ((!active_ && !probes_.monitor) || stopped_) return;
    thread_.start([this](StoppableThread&) { loop(); });
}

void SystemdNotifier::stopping() {
    if (stopped_) return;
    stopped_ = true;
    // The loop is stopped before the last notification, so that one of its STATUS lines does not
    // replace "stopping".
    thread_.stop();
    if (active_) notify("STOPPING=1\nSTATUS=stopping");
}

bool SystemdNotifier::watch_cycle() {
    // Once the probe says the run has finished, missing cycles are expected and do not count as a
    // stall.
    if (!probes_.monitor || (probes_.finished && probes_.finished())) return false;
    const std::optional<TavorinMonitorFigures> f = probes_.monitor();
    if (!f) return false;
    // check() returns text only when a stall begins, so critical() is called once per stall, while
    // the return value below stays true for as long as it lasts.
    if (std::optional<std::string> message = stall_.check(*f, monotonic_ns())) {
        stall_text_ = *message;
        if (probes_.critical) probes_.critical(*message);
        notify("STATUS=" + *message);
    }
    return stall_.stalled();
}

bool SystemdNotifier::wait_stop(Clock::duration d) {
    return thread_.wait_for(d);
}

void SystemdNotifier::loop() {
    const uint32_t first_tick = probes_.tick();
    // Half the watchdog period, so that one late check does not cost a restart.
    const Clock::duration check = watchdog_.count() > 0
                                      ? std::min<Clock::duration>(watchdog_ / 2, kStatusPeriod)
                                      : Clock::duration(kStatusPeriod);
    // The stall is looked for about once a period (10 ms to 250 ms).
    std::optional<TavorinMonitorFigures> first =
        probes_.monitor ? probes_.monitor() : std::optional<TavorinMonitorFigures>();
    // The period is clamped: 20 ms is kept, 2 ms becomes 10 ms and 1 s becomes 250 ms. Without
    // figures the poll falls back to one second.
    const Clock::duration stall_poll =
        first ? std::clamp<Clock::duration>(std::chrono::nanoseconds(first->period_ns),
                                            std::chrono::milliseconds(10),
                                            std::chrono::milliseconds(250))
              : Clock::duration(kStatusPeriod);
    bool ready = false;
    uint32_t watched_tick = first_tick;
    uint32_t status_tick = first_tick;
    uint64_t status_samples = probes_.samples();
    auto status_at = Clock::now();
    // A 30 s watchdog gives min(15 s, 1 s), a check each second; a 1 s watchdog gives one each 500
    // ms.
    auto check_at = Clock::now() + check;
    for (;;) {
        const auto now = Clock::now();
        const uint32_t tick = probes_.tick();
        const bool stalled = watch_cycle();
        // Ready means that the tick has moved since the loop began and, where samples are
        // expected, that at least one has arrived.
        if (!ready && tick != first_tick && (!probes_.expect_samples || probes_.samples() > 0)) {
            ready = true;
            notify("READY=1\nSTATUS=" + status_line(tick, 0.0, 0.0));
        }
        if (now >= check_at) {
            check_at = now + check;
            // A stalled cycle gets no ping: systemd's watchdog then restarts the service.
            if (watchdog_.count() > 0 && tick != watched_tick && !stalled) notify("WATCHDOG=1");
            // Updated whether or not a ping went out, so the next ping needs the tick to move
            // again before the next check.
            watched_tick = tick;
            const double seconds = std::chrono::duration<double>(now - status_at).count();
            // The factor forgives a check that comes a hair early: 0.9995 s counts as a full
            // second. With checks 500 ms apart, about every second one sends a status.
            if (ready && seconds >= 0.999 * std::chrono::duration<double>(kStatusPeriod).count()) {
                const uint64_t samples = probes_.samples();
                // Rates cover the time since the last status: ticks 1000 to 1050 in 1.0 s give
                // 50.0 cycles/s. The unsigned tick difference stays right when the counter wraps.
                std::string line =
                    status_line(tick, (tick - status_tick) / seconds,
                                static_cast<double>(samples - status_samples) / seconds);
                // While stalled the status keeps naming the stall, so that a unit that gives
                // up shows why.
                if (stalled)
                    line += ", " + stall_text_;
                else if (const auto f = probes_.monitor ? probes_.monitor() : std::nullopt)
                    line += ", " + cycle_status_text(*f);
                notify("STATUS=" + line);
                status_at = now;
                status_tick = tick;
                status_samples = samples;
            }
        }
        // Sleeps until the earliest deadline: the next check, the 10 ms readiness poll until
        // ready, and the stall poll when there is a monitor.
        auto next = ready ? check_at : std::min(check_at, Clock::now() + kReadyPoll);
        if (probes_.monitor) next = std::min(next, Clock::now() + stall_poll);
        if (wait_stop(next - Clock::now())) return;
    }
}

}  // namespace tavorin
