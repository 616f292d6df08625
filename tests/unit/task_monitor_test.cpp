// The task monitor on the platform test double: the monotonic clock stands still unless the
// test moves it, so every duration, lateness and overrun below is exact. The program's body is
// wrapped to take a chosen time.
#include "runtime/task_monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/test/test_platform.h"
#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "tests/support/plc_test.h"

namespace {
std::atomic<int64_t> body_ns{0};  // how long the next bodies take
}

extern "C" void __real_LUMORAK_body__(LUMORAK* data);
extern "C" void __wrap_LUMORAK_body__(LUMORAK* data) {
    tvt_monotonic_advance_ns(body_ns.load());
    __real_LUMORAK_body__(data);
}

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kT0 = 5000 * 1000 * kMs;  // the monotonic time of the start

class TaskMonitor : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        body_ns = 0;
        tvt_monotonic_set_ns(kT0);
    }
    static TavorinMonitorFigures figures() {
        TavorinMonitorFigures f{};
        EXPECT_EQ(tavorin_task_monitor(&f, sizeof f), 0);
        return f;
    }
    // One cycle that wakes at `wake_ns` after the start and whose program takes `took_ns`.
    void cycle_at(int64_t wake_ns, int64_t took_ns) {
        tvt_monotonic_set_ns(kT0 + wake_ns);
        body_ns = took_ns;
        cycle();
    }
};

TEST_F(TaskMonitor, MeasuresEachCycleItsLatenessAndTheTaskFromTheGeneratedTable) {
    ASSERT_EQ(start(), 0);
    TavorinMonitorFigures f = figures();
    ASSERT_EQ(f.task_count, 1u);
    EXPECT_STREQ(f.tasks[0].resource, "RES0");
    EXPECT_STREQ(f.tasks[0].name, "TASK0");
    EXPECT_EQ(f.tasks[0].interval_ns, 20u * kMs);
    EXPECT_EQ(f.period_ns, 20u * kMs);
    EXPECT_EQ(f.started_ns, kT0);
    EXPECT_EQ(f.cycle.count, 0u);
    EXPECT_EQ(f.last_end_ns, 0);

    cycle_at(22 * kMs, 3 * kMs);  // due at 20 ms: 2 ms late
    f = figures();
    EXPECT_EQ(f.cycle.count, 1u);
    EXPECT_EQ(f.tick, 1u);
    EXPECT_EQ(f.cycle.last_ns, 3u * kMs);
    EXPECT_EQ(f.late_last_ns, 2u * kMs);
    EXPECT_EQ(f.last_end_ns, kT0 + 25 * kMs);
    EXPECT_EQ(f.running, 0u);
    EXPECT_EQ(f.tasks[0].run.count, 1u);
    EXPECT_EQ(f.tasks[0].run.last_ns, 3u * kMs);
    EXPECT_EQ(f.buckets[7], 1u);  // 3 ms: above 2.5 ms, up to 5 ms

    cycle_at(41 * kMs, 1 * kMs);  // due at 40 ms
    cycle_at(60 * kMs, 5 * kMs);  // due at 60 ms, on time
    f = figures();
    EXPECT_EQ(f.cycle.count, 3u);
    EXPECT_EQ(f.cycle.min_ns, 1u * kMs);
    EXPECT_EQ(f.cycle.max_ns, 5u * kMs);
    EXPECT_EQ(f.cycle.sum_ns, 9u * kMs);
    EXPECT_EQ(f.late_last_ns, 0u);
    EXPECT_EQ(f.late_max_ns, 2u * kMs);
    EXPECT_EQ(f.cycle.overruns, 0u);
    EXPECT_EQ(f.tasks[0].run.min_ns, 1u * kMs);
    EXPECT_EQ(f.tasks[0].run.max_ns, 5u * kMs);
    EXPECT_EQ(f.tasks[0].run.sum_ns, 9u * kMs);
    EXPECT_EQ(f.tasks[0].run.overruns, 0u);
    EXPECT_EQ(f.buckets[7], 2u);  // 3 and 5 ms
    EXPECT_EQ(f.buckets[5], 1u);  // 1 ms
}

TEST_F(TaskMonitor, ARunPastTheNextDueTimesCountsOneOverrunPerExpiryMissed) {
    ASSERT_EQ(start(), 0);
    // Due at 20 ms, ends at 20 + 45 = 65 ms: it ran past the expiries at 40 and 60 ms.
    cycle_at(20 * kMs, 45 * kMs);
    TavorinMonitorFigures f = figures();
    EXPECT_EQ(f.cycle.overruns, 2u);
    EXPECT_EQ(f.tasks[0].run.overruns, 2u);
    // The next wake-up serves the latest expiry (60 ms): 5 ms late, no new overrun.
    cycle_at(65 * kMs, 1 * kMs);
    f = figures();
    EXPECT_EQ(f.late_last_ns, 5u * kMs);
    EXPECT_EQ(f.cycle.overruns, 2u);
    // Exactly one period is one overrun: the next tick was due as it ended.
    cycle_at(80 * kMs, 20 * kMs);
    EXPECT_EQ(figures().cycle.overruns, 3u);
    EXPECT_EQ(figures().buckets[TAVORIN_MONITOR_BUCKETS - 2], 1u);  // 45 ms
}

TEST_F(TaskMonitor, TheOneSecondMeanCoversTheLatestWholeSecond) {
    ASSERT_EQ(start(), 0);
    // The first window opens as the first cycle began (20 ms); the cycle that ends at 1022 ms
    // is the first to end a whole second later and closes it.
    for (int i = 1; i <= 50; ++i) cycle_at(i * 20 * kMs, 2 * kMs);
    EXPECT_EQ(figures().cycle.mean_1s_ns, 0u);  // no whole second yet
    cycle_at(51 * 20 * kMs, 2 * kMs);
    EXPECT_EQ(figures().cycle.mean_1s_ns, 2u * kMs);
    // The next window opens where the first closed and closes at 2024 ms.
    for (int i = 52; i <= 101; ++i) cycle_at(i * 20 * kMs, 4 * kMs);
    const TavorinMonitorFigures f = figures();
    EXPECT_EQ(f.cycle.mean_1s_ns, 4u * kMs);
    EXPECT_EQ(f.tasks[0].run.mean_1s_ns, 4u * kMs);
    EXPECT_EQ(f.cycle.sum_ns, (51u * 2 + 50u * 4) * kMs);  // the mean since the start is sum/count
}

TEST_F(TaskMonitor, ARestartClearsTheFiguresAndAWrongSizeIsRefused) {
    ASSERT_EQ(start(), 0);
    cycle_at(20 * kMs, 45 * kMs);
    stop();
    tvt_reset();
    tvt_monotonic_set_ns(kT0);
    ASSERT_EQ(start(), 0);
    const TavorinMonitorFigures f = figures();
    EXPECT_EQ(f.cycle.count, 0u);
    EXPECT_EQ(f.cycle.overruns, 0u);
    EXPECT_EQ(f.late_max_ns, 0u);
    EXPECT_EQ(f.task_count, 1u);
    EXPECT_EQ(f.tasks[0].run.count, 0u);
    TavorinMonitorFigures g{};
    EXPECT_EQ(tavorin_task_monitor(&g, sizeof g - 8), 1);
    EXPECT_EQ(tavorin_task_monitor(nullptr, sizeof g), 1);
}

TEST_F(TaskMonitor, AReaderOnAnotherThreadAlwaysGetsTheFiguresOfWholeCycles) {
    ASSERT_EQ(start(), 0);
    // __tick goes on across the module's runs; the figures count this run's cycles.
    const uint32_t base = plc_tick();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done.load()) {
            TavorinMonitorFigures f{};
            tavorin_task_monitor(&f, sizeof f);
            // Every cycle takes 3 ms: a copy mixing two updates breaks one of these.
            if (f.cycle.sum_ns != f.cycle.count * 3 * kMs) ++torn;
            if (f.tasks[0].run.sum_ns != f.tasks[0].run.count * 3 * kMs) ++torn;
            if (f.cycle.count != 0 && f.tick != base + f.cycle.count) ++torn;
        }
    });
    for (int i = 1; i <= 300; ++i) cycle_at(i * 20 * kMs, 3 * kMs);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(figures().cycle.count, 300u);
}

}  // namespace
