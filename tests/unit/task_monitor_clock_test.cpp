// The task monitor's interval clock: the conversion of counter readings on synthetic counters
// whose true rate is known, and the monitor on the real platform, where its figures must agree
// with monotonic readings taken around the hooks.
#include "runtime/task_monitor_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "runtime/task_monitor.h"

namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kMs = 1000 * kUs;
constexpr int64_t kSecond = 1000 * kMs;

// A counter at `hz` counts per second that read `offset` at monotonic time 0.
struct Counter {
    uint64_t hz;
    uint64_t offset;
    uint64_t at(int64_t ns) const {
        return offset + static_cast<uint64_t>(static_cast<TvClockWide>(ns) * hz / 1000000000);
    }
};

// A clock calibrated as startPLC does: an anchor, then a pair 0.1 ms later.
TvIntervalClock calibrated(const Counter& c, int64_t t0) {
    TvIntervalClock clock{};
    clock.max_width = 1000;
    clock.max_span = UINT64_MAX;
    clock.anchor_count = c.at(t0);
    clock.anchor_ns = t0;
    const int64_t t1 = t0 + 100 * kUs;
    EXPECT_TRUE(tv_clock_take_pair(clock, c.at(t1), t1, c.at(t1)));
    clock.max_span = tv_clock_counts_per_second(clock);
    return clock;
}

TEST(IntervalClock, TheIdentityPassesMonotonicReadingsThrough) {
    const TvIntervalClock clock = tv_clock_identity();
    for (const int64_t ns : {int64_t{0}, 1000 * kSecond, int64_t{1} << 62}) {
        EXPECT_EQ(tv_clock_ns(clock, static_cast<uint64_t>(ns)), ns);
        EXPECT_FALSE(tv_clock_pair_due(clock, static_cast<uint64_t>(ns)));
    }
    EXPECT_EQ(tv_clock_duration(clock, 123456789), 123456789u);
}

// From the calibration on, conversions over the spans that follow stay within a few ns of the
// truth, whatever the counter's rate and however long the process has run.
TEST(IntervalClock, ConvertsCountsOfAnyRateToMonotonicTime) {
    const struct {
        const char* what;
        Counter counter;
        int64_t t0;
    } cases[] = {
        {"3 GHz, fresh", {3000000000, 1000}, 5 * kSecond},
        {"2.1 GHz, up for a year", {2100000000, uint64_t{1} << 40}, 365LL * 86400 * kSecond},
        {"1 GHz", {1000000000, 7}, kSecond},
        {"a 24 MHz counter", {24000000, 0}, kSecond},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TvIntervalClock clock = calibrated(c.counter, c.t0);
        const double ns_per_count = 1e9 / static_cast<double>(c.counter.hz);
        int64_t t = c.t0 + 100 * kUs;
        for (int pair = 0; pair < 30; ++pair) {
            // Every point up to the next pair converts right, within the rounding of a count.
            int64_t next = t;
            while (!tv_clock_pair_due(clock, c.counter.at(next))) next += kMs / 4;
            for (const int64_t at : {t + 1, (t + next) / 2, next}) {
                EXPECT_NEAR(static_cast<double>(tv_clock_ns(clock, c.counter.at(at)) - at), 0.0,
                            2 + 4 * ns_per_count)
                    << "pair " << pair;
            }
            EXPECT_NEAR(
                static_cast<double>(tv_clock_duration(clock, c.counter.at(next) - c.counter.at(t))),
                static_cast<double>(next - t), 2 + 4 * ns_per_count);
            t = next;
            ASSERT_TRUE(tv_clock_take_pair(clock, c.counter.at(t), t, c.counter.at(t)));
        }
        // The spans have grown to a second and stay there.
        EXPECT_NEAR(static_cast<double>(clock.span), static_cast<double>(c.counter.hz),
                    static_cast<double>(c.counter.hz) * 1e-3);
    }
}

TEST(IntervalClock, FollowsTheMonotonicClockWhenItsRateIsAdjusted) {
    const Counter counter{3000000000, 0};
    TvIntervalClock clock = calibrated(counter, kSecond);
    int64_t t = kSecond + 100 * kUs;
    // Warm up to one-second spans.
    for (int i = 0; i < 20; ++i) {
        while (!tv_clock_pair_due(clock, counter.at(t))) t += kMs;
        tv_clock_take_pair(clock, counter.at(t), t, counter.at(t));
    }
    // From here the monotonic clock is slewed 500 ppm faster than the counter: a count read
    // `d` ns of counter time after `from` is monotonic time from + d * 1.0005.
    const int64_t from = t;
    const auto slewed = [&](int64_t counter_ns) {
        return from + (counter_ns - from) + (counter_ns - from) / 2000;
    };
    // The first span after the change still runs at the old rate: it is off by up to 500 ppm
    // of the span. From the next pair on the rate is the new one.
    for (int i = 0; i < 3; ++i) {
        while (!tv_clock_pair_due(clock, counter.at(t))) t += kMs;
        tv_clock_take_pair(clock, counter.at(t), slewed(t), counter.at(t));
    }
    const int64_t later = t + kSecond / 2;
    EXPECT_NEAR(static_cast<double>(tv_clock_ns(clock, counter.at(later)) - slewed(later)), 0.0,
                4.0);
}

TEST(IntervalClock, RefusesAWidePairAndTakesOneAtOnceWhenTheCounterReadsBelowItsAnchor) {
    const Counter counter{3000000000, 0};
    TvIntervalClock clock = calibrated(counter, kSecond);
    const TvIntervalClock before = clock;
    const int64_t t = kSecond + 300 * kUs;
    ASSERT_TRUE(tv_clock_pair_due(clock, counter.at(t)));
    // The thread was interrupted between the readings: the monotonic reading lies somewhere in
    // 10 µs of counts.
    EXPECT_FALSE(tv_clock_take_pair(clock, counter.at(t), t + 5 * kUs, counter.at(t + 10 * kUs)));
    EXPECT_EQ(clock.anchor_count, before.anchor_count);
    EXPECT_EQ(clock.anchor_ns, before.anchor_ns);
    EXPECT_EQ(clock.rate, before.rate);
    // A count below the anchor (another CPU's counter) makes a pair due; the pair it gets moves
    // the anchor but leaves the rate, which no span backwards can give.
    const uint64_t below = clock.anchor_count - 3000;
    EXPECT_TRUE(tv_clock_pair_due(clock, below));
    EXPECT_TRUE(tv_clock_take_pair(clock, below, t, below));
    EXPECT_EQ(clock.anchor_count, below);
    EXPECT_EQ(clock.rate, before.rate);
}

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

void spin_until(int64_t ns) {
    while (monotonic_ns() < ns) {
    }
}

// On the real platform, with whichever clock startPLC chooses here: every figure lies between
// monotonic readings taken just outside the hooks, give or take the interval clock's error.
// Cycles of 0.5 to 3 ms over about 100 ms pass several pairs of the interval clock.
TEST(TaskMonitorOnTheRealClock, AgreesWithTheMonotonicClockReadAroundTheHooks) {
    plc_monitor_reset();
    tavorin_task_declare(0, "RES0", "TASK0", 20 * kMs, 0);
    const int64_t started = monotonic_ns();
    plc_monitor_started(20 * kMs);
    const auto tolerance = [](int64_t ns) { return 2 * kUs + ns / 1000; };
    uint64_t sum = 0;
    for (uint32_t tick = 1; tick <= 60; ++tick) {
        SCOPED_TRACE(tick);
        const int64_t body = (tick % 6 + 1) * kMs / 2;
        const int64_t m0 = monotonic_ns();
        plc_monitor_cycle_begin(true);
        const int64_t m1 = monotonic_ns();
        tavorin_task_begin(0);
        spin_until(m1 + body);
        const int64_t m2 = monotonic_ns();
        tavorin_task_end(0);
        const int64_t m3 = monotonic_ns();
        plc_monitor_cycle_end(tick);
        const int64_t m4 = monotonic_ns();
        TavorinMonitorFigures f{};
        ASSERT_EQ(tavorin_task_monitor(&f, sizeof f), 0);
        ASSERT_EQ(f.tick, tick);
        const auto task = static_cast<int64_t>(f.tasks[0].run.last_ns);
        EXPECT_GE(task, m2 - m1 - tolerance(task));
        EXPECT_LE(task, m3 - m0 + tolerance(task));
        const auto cycle = static_cast<int64_t>(f.cycle.last_ns);
        EXPECT_GE(cycle, m3 - m1 - tolerance(cycle));
        EXPECT_LE(cycle, m4 - m0 + tolerance(cycle));
        // A point in time, unlike a duration, carries the rate's error over all the time since
        // the clock's anchor, which early on comes from a short span.
        EXPECT_GE(f.last_end_ns, m3 - tolerance(m4 - started));
        EXPECT_LE(f.last_end_ns, m4 + tolerance(m4 - started));
        sum += f.cycle.last_ns;
        EXPECT_EQ(f.cycle.sum_ns, sum);
    }
}

}  // namespace
