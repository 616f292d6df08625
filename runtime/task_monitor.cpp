// The task monitor (see task_monitor.h). The published figures are one array of 64-bit words
// under a sequence count; the tick thread is their only writer while it runs (startPLC writes
// them before it starts the thread, which orders the two), reads its own words plainly and
// stores each through atomic_ref. Its private working state (the cycle's readings, the interval
// clock, the one-second windows) is not published.
//
// A cycle takes three readings of its clock with one task (one per task end, and the wake-up
// and the end): a task's run is timed from the latest reading before it, so the end of one task
// is the start of the next. Where the time-stamp counter is steady the readings are its counts,
// a tenth of the cost of the monotonic clock, turned into nanoseconds by the interval clock
// (task_monitor_clock.h): startPLC finds the counter's rate over a short spin, and a wake-up
// that finds the next pair due takes one monotonic reading beside its count, about once a second
// once the rate has settled. Elsewhere, and whenever the platform's monotonic clock is not the
// real one (a test's double), the readings are the platform's monotonic clock itself.
#include "runtime/task_monitor.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "platform/cycle_counter.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_handles.h"
#include "runtime/task_monitor_clock.h"

namespace {

// Offsets of the figures of one TavorinDurations.
enum : uint32_t { D_COUNT, D_LAST, D_MIN, D_MAX, D_SUM, D_MEAN_1S, D_OVERRUNS, D_WORDS };
// Offsets of one task.
enum : uint32_t {
    T_RESOURCE = 0,
    T_NAME = 4,
    T_INTERVAL = 8,
    T_PRIORITY,
    T_RUN,
    T_WORDS = T_RUN + D_WORDS
};
// Offsets of the whole.
enum : uint32_t {
    W_TICK,
    W_PERIOD,
    W_STARTED,
    W_LAST_END,
    W_RUNNING,
    W_CYCLE,
    W_LATE_LAST = W_CYCLE + D_WORDS,
    W_LATE_MAX,
    W_BUCKETS,
    W_TASK_COUNT = W_BUCKETS + TAVORIN_MONITOR_BUCKETS + 1,
    W_TASKS,
    W_WORDS = W_TASKS + TAVORIN_MONITOR_TASKS * T_WORDS
};

uint64_t seq;
uint64_t words[W_WORDS];

constexpr int64_t kSecond = 1000000000;

// A mean over the latest whole second.
struct Window {
    int64_t start_ns;
    uint64_t sum_ns;
    uint64_t count;
};

struct TaskWork {
    uint64_t begin;  // the reading its run is timed from
    Window window;
};

// Written by startPLC before the tick thread starts, then by the tick thread only.
bool counting;           // the readings are counts of the cycle counter
TvIntervalClock clock_;  // turns readings into monotonic ns

// Tick thread only.
uint64_t cycle_begin;  // the wake-up's reading
int64_t cycle_begin_ns;
uint64_t latest;       // the cycle's latest reading
int64_t cycle_due_ns;  // 0 when the cycle has no due time (virtual time, no schedule)
int64_t cycle_period_ns;
Window cycle_window;
TaskWork task_work[TAVORIN_MONITOR_TASKS];

uint64_t reading(void) {
    return counting ? tv_cycle_counter() : static_cast<uint64_t>(tv_platform->monotonic_ns());
}

// The time from the wake-up's reading to a later one; 0 for one that reads earlier.
uint64_t since(uint64_t from, uint64_t to) {
    return to > from ? tv_clock_duration(clock_, to - from) : 0;
}

constexpr int64_t kCalibrationNs = 100000;
constexpr int kPairTries = 8;

struct Pair {
    uint64_t before;
    int64_t ns;
    uint64_t after;
};

// The narrowest of a few pairs, so that an interrupt between two readings does not count.
Pair narrowest_pair(void) {
    Pair best{0, 0, UINT64_MAX};
    for (int i = 0; i < kPairTries; ++i) {
        Pair p;
        p.before = tv_cycle_counter();
        p.ns = tv_platform->monotonic_ns();
        p.after = tv_cycle_counter();
        if (p.after >= p.before && p.after - p.before < best.after - best.before) best = p;
    }
    return best;
}

// startPLC's thread: the counter's rate over a short spin, or the monotonic clock's own
// readings where the counter cannot stand in for it.
void choose_clock(void) {
    counting = false;
    clock_ = tv_clock_identity();
    if (tv_platform->monotonic_ns != tv_linux_platform.monotonic_ns || !tv_cycle_counter_steady())
        return;
    const Pair first = narrowest_pair();
    if (first.after == UINT64_MAX) return;
    TvIntervalClock clock{};
    const uint64_t width = first.after - first.before;
    clock.max_width = 4 * width + 64;
    clock.max_span = UINT64_MAX;
    clock.anchor_count = first.before + width / 2;
    clock.anchor_ns = first.ns;
    while (tv_platform->monotonic_ns() - first.ns < kCalibrationNs) {
    }
    const Pair second = narrowest_pair();
    if (!tv_clock_take_pair(clock, second.before, second.ns, second.after) || clock.rate == 0)
        return;
    clock.max_span = tv_clock_counts_per_second(clock);
    if (clock.span > clock.max_span) clock.span = clock.max_span;
    clock_ = clock;
    counting = true;
}

std::atomic_ref<uint64_t> word(uint32_t i) {
    return std::atomic_ref<uint64_t>(words[i]);
}

// Release stores (plain moves on x86), without a fence, which ThreadSanitizer cannot follow: a
// reader's acquire load that sees one of them also sees the odd count stored before it, and so
// retries.
void put(uint32_t i, uint64_t value) {
    word(i).store(value, std::memory_order_release);
}

// An update: the odd count, then the stores, then the even count, whose release store pairs
// with the reader's first acquire load of the count.
void write_begin() {
    std::atomic_ref<uint64_t>(seq).store(seq + 1, std::memory_order_relaxed);
}

void write_end() {
    std::atomic_ref<uint64_t>(seq).store(seq + 1, std::memory_order_release);
}

void record(uint32_t base, uint64_t duration, uint64_t overruns, Window& window, int64_t now) {
    const uint64_t count = words[base + D_COUNT] + 1;
    put(base + D_COUNT, count);
    put(base + D_LAST, duration);
    if (count == 1 || duration < words[base + D_MIN]) put(base + D_MIN, duration);
    if (duration > words[base + D_MAX]) put(base + D_MAX, duration);
    put(base + D_SUM, words[base + D_SUM] + duration);
    if (overruns != 0) put(base + D_OVERRUNS, words[base + D_OVERRUNS] + overruns);
    // Windows follow each other without a gap; the first opens as its first measurement began.
    if (window.start_ns == 0) window.start_ns = now - static_cast<int64_t>(duration);
    window.sum_ns += duration;
    ++window.count;
    if (now - window.start_ns >= kSecond) {
        put(base + D_MEAN_1S, window.sum_ns / window.count);
        window = Window{now, 0, 0};
    }
}

// The expiries a run that was due at `due` and ended at `end` ran past.
uint64_t overruns_of(int64_t due, int64_t end, int64_t interval) {
    if (due == 0 || interval <= 0 || end - due < interval) return 0;
    return static_cast<uint64_t>((end - due) / interval);
}

uint32_t task_base(uint32_t index) {
    return W_TASKS + index * T_WORDS;
}

void put_text(uint32_t at, const char* text) {
    char buffer[32] = {};
    if (text) std::strncpy(buffer, text, sizeof buffer - 1);
    for (uint32_t i = 0; i < 4; ++i) {
        uint64_t w;
        std::memcpy(&w, buffer + 8 * i, 8);
        put(at + i, w);
    }
}

void get_text(const uint64_t* from, char (&text)[32]) {
    std::memcpy(text, from, sizeof text);
    text[31] = '\0';
}

void get_durations(const uint64_t* from, TavorinDurations& d) {
    d.count = from[D_COUNT];
    d.last_ns = from[D_LAST];
    d.min_ns = from[D_MIN];
    d.max_ns = from[D_MAX];
    d.sum_ns = from[D_SUM];
    d.mean_1s_ns = from[D_MEAN_1S];
    d.overruns = from[D_OVERRUNS];
}

}  // namespace

void plc_monitor_reset(void) {
    write_begin();
    for (uint32_t i = 0; i < W_WORDS; ++i) put(i, 0);
    write_end();
    cycle_begin = 0;
    cycle_begin_ns = 0;
    latest = 0;
    cycle_due_ns = 0;
    cycle_period_ns = 0;
    cycle_window = Window{};
    for (TaskWork& t : task_work) t = TaskWork{};
}

void plc_monitor_started(uint64_t period_ns) {
    choose_clock();
    write_begin();
    put(W_PERIOD, period_ns);
    put(W_STARTED, static_cast<uint64_t>(tv_platform->monotonic_ns()));
    write_end();
}

void tavorin_task_declare(uint32_t index, const char* resource, const char* name,
                          uint64_t interval_ns, int32_t priority) {
    if (index >= TAVORIN_MONITOR_TASKS) return;
    const uint32_t base = task_base(index);
    write_begin();
    put_text(base + T_RESOURCE, resource);
    put_text(base + T_NAME, name);
    put(base + T_INTERVAL, interval_ns);
    put(base + T_PRIORITY, static_cast<uint64_t>(int64_t{priority}));
    if (index + 1 > words[W_TASK_COUNT]) put(W_TASK_COUNT, index + 1);
    write_end();
}

void plc_monitor_cycle_begin(bool virtual_time) {
    const uint64_t count = reading();
    if (tv_clock_pair_due(clock_, count)) {
        // The wake-up's count is the pair's first reading.
        const int64_t ns = tv_platform->monotonic_ns();
        tv_clock_take_pair(clock_, count, ns, tv_cycle_counter());
    }
    const int64_t now = tv_clock_ns(clock_, count);
    cycle_begin = count;
    cycle_begin_ns = now;
    latest = count;
    cycle_due_ns = 0;
    int64_t first = 0, period = 0;
    uint64_t late = 0;
    if (!virtual_time && tv_platform->timer_schedule(plc_handle(PLC_timer), &first, &period) == 0 &&
        period > 0 && now >= first) {
        cycle_due_ns = first + (now - first) / period * period;
        cycle_period_ns = period;
        late = static_cast<uint64_t>(now - cycle_due_ns);
    }
    // Relaxed single words: no other figure has to be seen together with them.
    put(W_RUNNING, 1);
    put(W_LATE_LAST, late);
    if (late > words[W_LATE_MAX]) put(W_LATE_MAX, late);
}

void tavorin_task_begin(uint32_t index) {
    if (index >= TAVORIN_MONITOR_TASKS) return;
    task_work[index].begin = latest;
}

void tavorin_task_end(uint32_t index) {
    if (index >= TAVORIN_MONITOR_TASKS) return;
    const uint64_t count = reading();
    latest = count;
    TaskWork& t = task_work[index];
    const uint32_t base = task_base(index);
    const int64_t now = cycle_begin_ns + static_cast<int64_t>(since(cycle_begin, count));
    const uint64_t overruns =
        overruns_of(cycle_due_ns, now, static_cast<int64_t>(words[base + T_INTERVAL]));
    write_begin();
    record(base + T_RUN, since(t.begin, count), overruns, t.window, now);
    write_end();
}

void plc_monitor_cycle_end(uint32_t tick) {
    const uint64_t took = since(cycle_begin, reading());
    const int64_t now = cycle_begin_ns + static_cast<int64_t>(took);
    uint32_t bucket = 0;
    while (bucket < TAVORIN_MONITOR_BUCKETS && took > kTavorinMonitorBucketBoundsNs[bucket])
        ++bucket;
    write_begin();
    record(W_CYCLE, took, overruns_of(cycle_due_ns, now, cycle_period_ns), cycle_window, now);
    put(W_BUCKETS + bucket, words[W_BUCKETS + bucket] + 1);
    put(W_TICK, tick);
    put(W_LAST_END, static_cast<uint64_t>(now));
    put(W_RUNNING, 0);
    write_end();
}

int tavorin_task_monitor(TavorinMonitorFigures* out, uint32_t size) {
    if (!out || size != sizeof(TavorinMonitorFigures)) return 1;
    static_assert(sizeof(TavorinTaskFigures) == T_WORDS * 8);
    // Host threads may call this concurrently: the copy lives on the caller's stack.
    uint64_t copy[W_WORDS];
    std::atomic_ref<uint64_t> count(seq);
    for (;;) {
        const uint64_t before = count.load(std::memory_order_acquire);
        if ((before & 1u) == 0) {
            // Acquire loads: the count loaded after them is at least the one stored before any
            // word they saw (pairs with the release stores in put).
            for (uint32_t i = 0; i < W_WORDS; ++i)
                copy[i] = word(i).load(std::memory_order_acquire);
            if (count.load(std::memory_order_relaxed) == before) break;
        }
    }
    *out = TavorinMonitorFigures{};
    out->tick = copy[W_TICK];
    out->period_ns = copy[W_PERIOD];
    out->started_ns = static_cast<int64_t>(copy[W_STARTED]);
    out->last_end_ns = static_cast<int64_t>(copy[W_LAST_END]);
    out->running = copy[W_RUNNING];
    get_durations(copy + W_CYCLE, out->cycle);
    out->late_last_ns = copy[W_LATE_LAST];
    out->late_max_ns = copy[W_LATE_MAX];
    for (uint32_t b = 0; b <= TAVORIN_MONITOR_BUCKETS; ++b) out->buckets[b] = copy[W_BUCKETS + b];
    out->task_count = static_cast<uint32_t>(copy[W_TASK_COUNT]);
    for (uint32_t i = 0; i < out->task_count && i < TAVORIN_MONITOR_TASKS; ++i) {
        const uint64_t* t = copy + task_base(i);
        TavorinTaskFigures& f = out->tasks[i];
        get_text(t + T_RESOURCE, f.resource);
        get_text(t + T_NAME, f.name);
        f.interval_ns = t[T_INTERVAL];
        f.priority = static_cast<int64_t>(t[T_PRIORITY]);
        get_durations(t + T_RUN, f.run);
    }
    return 0;
}
