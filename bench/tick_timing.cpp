// Tick timing on the real timer. Runs the module at its 20 ms period for a given time and
// records, for every cycle, how late it started against its ideal time; in the same run, on
// the same CPUs, cyclictest at the same interval, policy and duration, and a bare periodic
// timer thread that does nothing but wait on the platform's timer. Prints a summary and writes
// it as JSON.
//
// The cycle start is taken by wrapping the application's cycle hook config_run__ at link time
// (-Wl,--wrap=config_run__), the ideal times from the arming of the timer, recorded by a copy
// of the platform table whose timer_set notes the clock before it calls the real one. Neither
// changes what the module does. CPU time is each thread's own CPU clock over the same window.
//
//   tavorin_tick_timing [--seconds N] [--json FILE] [--label TEXT] [--no-cyclictest]
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "runtime/plc_frame.h"

extern char** environ;

namespace {

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

int64_t thread_cpu_ns(pthread_t thread) {
    clockid_t id;
    if (pthread_getcpuclockid(thread, &id) != 0) return -1;
    timespec ts;
    if (clock_gettime(id, &ts) != 0) return -1;
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

// ---- What the wrappers record ---------------------------------------------------------------

std::vector<int64_t> cycle_starts;  // sized before the PLC starts; written by the tick thread
std::atomic<size_t> cycles{0};
std::atomic<bool> tick_thread_known{false};
pthread_t tick_thread;

std::atomic<int64_t> armed_at{0};  // clock just before the timer was armed
std::atomic<int64_t> first_due_ns{0};
std::atomic<int64_t> period_ns{0};

int recording_timer_set(TvTimer* timer, int64_t due_100ns, int32_t period_ms) {
    int64_t now = monotonic_ns();
    int result = tv_linux_platform.timer_set(timer, due_100ns, period_ms);
    if (result == 0) {
        first_due_ns = due_100ns * 100;
        period_ns = int64_t{period_ms} * 1000000;
        armed_at = now;
    }
    return result;
}

TvPlatformOps recording_ops;

}  // namespace

extern "C" void __real_config_run__(uint32_t tick);

// The tick thread's cycle hook, wrapped: note the time, then run the application.
extern "C" void __wrap_config_run__(uint32_t tick) {
    int64_t now = monotonic_ns();
    size_t i = cycles.load(std::memory_order_relaxed);
    if (i == 0) {
        tick_thread = pthread_self();
        tick_thread_known.store(true, std::memory_order_release);
    }
    if (i < cycle_starts.size()) {
        cycle_starts[i] = now;
        cycles.store(i + 1, std::memory_order_release);
    }
    __real_config_run__(tick);
}

namespace {

struct Options {
    int seconds = 30;
    std::string json;
    std::string label = "idle";
    bool cyclictest = true;
};

struct Stats {
    size_t samples = 0;
    double p50_us = 0, p99_us = 0, p999_us = 0, max_us = 0;
};

Stats latency_stats(std::vector<int64_t> ns) {
    Stats s;
    s.samples = ns.size();
    if (ns.empty()) return s;
    std::sort(ns.begin(), ns.end());
    auto rank = [&](double q) {
        size_t k = static_cast<size_t>(std::ceil(q * static_cast<double>(ns.size())));
        return static_cast<double>(ns[k == 0 ? 0 : k - 1]) / 1000.0;
    };
    s.p50_us = rank(0.50);
    s.p99_us = rank(0.99);
    s.p999_us = rank(0.999);
    s.max_us = static_cast<double>(ns.back()) / 1000.0;
    return s;
}

// cyclictest -v prints one "thread: loop: latency" line per wake-up (latency in ns with -N).
struct Cyclictest {
    pid_t pid = -1;
    int out = -1;
    std::thread reader;
    std::string text;

    bool start(int seconds) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string duration = std::to_string(seconds);
        const char* argv[] = {"cyclictest",   "-t1",
                              "-d",           "0",
                              "-i",           "20000",
                              "-D",           duration.c_str(),
                              "-q",           "-v",
                              "-N",           "--policy=other",
                              "--secaligned", "--default-system",
                              nullptr};
        int rc =
            posix_spawnp(&pid, "cyclictest", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid = -1;
            return false;
        }
        out = fds[0];
        reader = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(out, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
        });
        return true;
    }

    // Waits for the end of the run; the latencies it printed.
    std::vector<int64_t> finish() {
        std::vector<int64_t> ns;
        if (pid < 0) return ns;
        int status = 0;
        waitpid(pid, &status, 0);
        reader.join();
        close(out);
        const char* p = text.c_str();
        while (*p) {
            const char* eol = std::strchr(p, '\n');
            std::string line(p, eol ? static_cast<size_t>(eol - p) : std::strlen(p));
            unsigned thread, loop;
            long long value;
            if (std::sscanf(line.c_str(), " %u: %u: %lld", &thread, &loop, &value) == 3)
                ns.push_back(value);
            if (!eol) break;
            p = eol + 1;
        }
        return ns;
    }
};

// A thread that does nothing but wait on the platform's periodic timer.
struct BareTimerThread {
    TvTimer* timer = nullptr;
    std::thread thread;
    std::atomic<int64_t> wakeups{0};

    // First expiry at `first` (CLOCK_MONOTONIC ns), then every 20 ms.
    bool start(int64_t first) {
        timer = tv_linux_platform.timer_create();
        int64_t due = std::max<int64_t>(0, (first - monotonic_ns()) / 100);
        if (!timer || tv_linux_platform.timer_set(timer, due, 20) != 0) return false;
        thread = std::thread([this] {
            while (tv_linux_platform.timer_wait(timer) == 0)
                wakeups.fetch_add(1, std::memory_order_relaxed);
        });
        return true;
    }
    void stop() {
        tv_linux_platform.timer_close(timer);
        if (thread.joinable()) thread.join();
    }
};

// The simplest periodic thread there is: absolute sleeps on CLOCK_MONOTONIC, as cyclictest
// waits, with nothing done between them.
struct BareSleepThread {
    std::atomic<bool> stop_requested{false};
    std::thread thread;

    // Wakes at `first` (CLOCK_MONOTONIC ns), then every 20 ms.
    void start(int64_t first) {
        thread = std::thread([this, first] {
            for (int64_t next = first; !stop_requested.load(std::memory_order_relaxed);
                 next += 20000000) {
                timespec ts{static_cast<time_t>(next / 1000000000),
                            static_cast<long>(next % 1000000000)};
                clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
            }
        });
    }
    void stop() {
        stop_requested = true;
        if (thread.joinable()) thread.join();
    }
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc)
            o.seconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--json" && i + 1 < argc)
            o.json = argv[++i];
        else if (a == "--label" && i + 1 < argc)
            o.label = argv[++i];
        else if (a == "--no-cyclictest")
            o.cyclictest = false;
        else {
            std::fprintf(stderr,
                         "usage: %s [--seconds N] [--json FILE] [--label TEXT] [--no-cyclictest]\n",
                         argv[0]);
            std::exit(2);
        }
    }
    return o;
}

void print_stats(FILE* f, const char* name, const Stats& s, bool comma) {
    std::fprintf(f,
                 "  \"%s\": {\"samples\": %zu, \"p50_us\": %.3f, \"p99_us\": %.3f, "
                 "\"p999_us\": %.3f, \"max_us\": %.3f}%s\n",
                 name, s.samples, s.p50_us, s.p99_us, s.p999_us, s.max_us, comma ? "," : "");
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parse(argc, argv);
    cycle_starts.assign(static_cast<size_t>(opt.seconds) * 50 + 200, 0);
    recording_ops = tv_linux_platform;
    recording_ops.timer_set = recording_timer_set;
    tv_platform = &recording_ops;

    Cyclictest cyclic;
    if (opt.cyclictest && !cyclic.start(opt.seconds)) {
        std::fprintf(stderr, "cyclictest could not be started (Debian package rt-tests)\n");
        return 1;
    }
    // Each periodic thread wakes at a phase of its own within the 20 ms, so that none of them
    // waits for another's CPU: cyclictest at whole seconds, the tick 5 ms later, the bare timer
    // thread 10 ms and the bare sleeping thread 15 ms later.
    constexpr int64_t kMs = 1000000;
    const int64_t anchor = (monotonic_ns() / 1000000000 + 2) * 1000000000;
    BareTimerThread bare;
    if (!bare.start(anchor + 10 * kMs)) {
        std::fprintf(stderr, "the bare timer thread could not start\n");
        return 1;
    }
    BareSleepThread sleeper;
    sleeper.start(anchor + 15 * kMs);
    // startPLC arms the timer for one period from the arming, after the init.
    const int64_t start_at = anchor + 5 * kMs - 20 * kMs - kMs / 2;
    timespec until{static_cast<time_t>(start_at / 1000000000),
                   static_cast<long>(start_at % 1000000000)};
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    if (startPLC(0, 0) != 0) {
        std::fprintf(stderr, "startPLC failed\n");
        return 1;
    }
    while (!tick_thread_known.load(std::memory_order_acquire))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const int64_t wall0 = monotonic_ns();
    const int64_t tick_cpu0 = thread_cpu_ns(tick_thread);
    const int64_t bare_cpu0 = thread_cpu_ns(bare.thread.native_handle());
    const int64_t sleep_cpu0 = thread_cpu_ns(sleeper.thread.native_handle());
    std::this_thread::sleep_for(std::chrono::seconds(opt.seconds));
    const int64_t tick_cpu1 = thread_cpu_ns(tick_thread);
    const int64_t bare_cpu1 = thread_cpu_ns(bare.thread.native_handle());
    const int64_t sleep_cpu1 = thread_cpu_ns(sleeper.thread.native_handle());
    const int64_t wall1 = monotonic_ns();

    stopPLC();
    bare.stop();
    sleeper.stop();
    std::vector<int64_t> cyclic_ns = cyclic.finish();

    // Cycles that started inside the window, each against the latest expiry at or before it.
    const int64_t base = armed_at.load() + first_due_ns.load();
    const int64_t period = period_ns.load();
    std::vector<int64_t> late_ns;
    std::vector<int64_t> expiry;  // index of the expiry each cycle ran for
    size_t n = std::min(cycles.load(std::memory_order_acquire), cycle_starts.size());
    for (size_t i = 0; i < n; ++i) {
        int64_t t = cycle_starts[i];
        if (t > wall1 || t < base) continue;
        int64_t k = (t - base) / period;
        late_ns.push_back(t - (base + k * period));
        expiry.push_back(k);
    }
    // Mean period error: the change of the median lateness from the first tenth of the cycles
    // to the last tenth, over the expiries between them. Medians, so that a few late cycles at
    // either end do not pass for drift.
    double drift_ppm = 0;
    int64_t missed = 0;
    if (expiry.size() >= 20) {
        const size_t tenth = expiry.size() / 10;
        auto median = [](std::vector<int64_t> v) {
            std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
            return static_cast<double>(v[v.size() / 2]);
        };
        std::vector<int64_t> head(late_ns.begin(), late_ns.begin() + static_cast<long>(tenth));
        std::vector<int64_t> tail(late_ns.end() - static_cast<long>(tenth), late_ns.end());
        const double span_k =
            static_cast<double>(expiry[expiry.size() - 1 - tenth / 2] - expiry[tenth / 2]);
        drift_ppm = (median(tail) - median(head)) / (span_k * static_cast<double>(period)) * 1e6;
        missed = expiry.back() - expiry.front() + 1 - static_cast<int64_t>(expiry.size());
    }
    if (std::getenv("TICK_TIMING_DUMP"))
        for (size_t i = 0; i < late_ns.size(); ++i)
            std::fprintf(stderr, "%lld %lld\n", static_cast<long long>(expiry[i]),
                         static_cast<long long>(late_ns[i]));
    Stats tick = latency_stats(late_ns);
    Stats cyc = latency_stats(cyclic_ns);
    const double wall = static_cast<double>(wall1 - wall0);
    const double tick_cpu = static_cast<double>(tick_cpu1 - tick_cpu0) / wall;
    const double bare_cpu = static_cast<double>(bare_cpu1 - bare_cpu0) / wall;
    const double sleep_cpu = static_cast<double>(sleep_cpu1 - sleep_cpu0) / wall;

    std::printf("tick timing, %s, %d s at %lld ms, SCHED_OTHER\n", opt.label.c_str(), opt.seconds,
                static_cast<long long>(period / 1000000));
    std::printf(
        "  tick       cycles %zu, missed %lld: p50 %.1f us, p99 %.1f us, p99.9 %.1f us, "
        "max %.1f us\n",
        tick.samples, static_cast<long long>(missed), tick.p50_us, tick.p99_us, tick.p999_us,
        tick.max_us);
    if (opt.cyclictest) {
        std::printf(
            "  cyclictest wakeups %zu: p50 %.1f us, p99 %.1f us, p99.9 %.1f us, max %.1f us"
            "  (tick p99 / cyclictest p99 = %.2f)\n",
            cyc.samples, cyc.p50_us, cyc.p99_us, cyc.p999_us, cyc.max_us,
            cyc.p99_us > 0 ? tick.p99_us / cyc.p99_us : 0.0);
    }
    std::printf("  drift %.4f ppm (%.6f %%)\n", drift_ppm, drift_ppm / 1e4);
    std::printf(
        "  CPU: tick thread %.5f %% of a core, bare timer thread %.5f %% (ratio %.2f), "
        "bare clock_nanosleep thread %.5f %% (ratio %.2f)\n",
        tick_cpu * 100, bare_cpu * 100, bare_cpu > 0 ? tick_cpu / bare_cpu : 0.0, sleep_cpu * 100,
        sleep_cpu > 0 ? tick_cpu / sleep_cpu : 0.0);

    if (!opt.json.empty()) {
        FILE* f = std::fopen(opt.json.c_str(), "w");
        if (!f) {
            std::fprintf(stderr, "cannot write %s: %s\n", opt.json.c_str(), std::strerror(errno));
            return 1;
        }
        std::fprintf(f, "{\n  \"label\": \"%s\",\n  \"seconds\": %d,\n  \"period_ms\": %lld,\n",
                     opt.label.c_str(), opt.seconds, static_cast<long long>(period / 1000000));
        std::fprintf(f, "  \"policy\": \"SCHED_OTHER\",\n  \"missed_expiries\": %lld,\n",
                     static_cast<long long>(missed));
        print_stats(f, "tick", tick, true);
        print_stats(f, "cyclictest", cyc, true);
        std::fprintf(f, "  \"drift_ppm\": %.6f,\n", drift_ppm);
        std::fprintf(f,
                     "  \"tick_cpu_share\": %.9f,\n  \"bare_timer_cpu_share\": %.9f,\n"
                     "  \"bare_sleep_cpu_share\": %.9f\n}\n",
                     tick_cpu, bare_cpu, sleep_cpu);
        std::fclose(f);
    }
    if (tick.samples == 0 || (opt.cyclictest && cyc.samples == 0)) {
        std::fprintf(stderr, "no samples recorded\n");
        return 1;
    }
    return 0;
}
