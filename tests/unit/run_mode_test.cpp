// The run modes on the platform test double: virtual time (cycles back to back on a PLC time of
// exactly one period per cycle, and a trace that holds every cycle) and the cycle limit (the
// last cycle with PLC_shutdown 1 and its retain save), and a normal start after such a run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "debugger/plc_debugger.h"
#include "platform/test/test_platform.h"
#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "tests/support/eventually.h"
#include "tests/support/plc_test.h"

namespace {

// What the tick thread saw in each cycle, recorded by the wrapped config_run__.
struct Cycle {
    uint32_t tick;
    IEC_TIME time;
    int32_t shutdown;
};
std::mutex cycles_lock;
std::vector<Cycle> cycles;

std::vector<Cycle> recorded() {
    std::lock_guard<std::mutex> g(cycles_lock);
    return cycles;
}

}  // namespace

extern "C" void __real_config_run__(uint32_t tick);
extern "C" void __wrap_config_run__(uint32_t tick) {
    {
        std::lock_guard<std::mutex> g(cycles_lock);
        cycles.push_back({tick, plc_current_time(), plc_shutdown()});
    }
    __real_config_run__(tick);
}

namespace {

using Clock = std::chrono::steady_clock;

class RunMode : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        tvt_clock_set(1700000000, 990);
    }
    static int64_t ns_of(IEC_TIME t) { return int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }
    static void trace(int index) {
        suspendDebug(0);
        RegisterDebugVariable(index, nullptr);
        resumeDebug();
    }
};

TEST_F(RunMode, VirtualTimeRunsTheLimitBackToBackOnExactPeriodsAndSavesInTheLastCycle) {
    LUMORAK_init__(&RES0__INSTANCE0, 1);  // every variable retained
    tavorin_set_run_mode(1, 5);
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(eventually([] { return tavorin_run_finished() == 1; }));
    const std::vector<Cycle> seen = recorded();
    ASSERT_EQ(seen.size(), 5u);  // no timer expiry was ever fired
    const int64_t start_ns = int64_t{1700000000} * 1000000000 + 990000000;
    for (uint32_t n = 1; n <= 5; ++n) {
        const Cycle& c = seen[n - 1];
        EXPECT_EQ(c.tick, n);
        EXPECT_EQ(ns_of(c.time), start_ns + int64_t{n} * 20000000) << "cycle " << n;
        EXPECT_EQ(c.shutdown, n == 5 ? 1 : 0) << "cycle " << n;
    }
    // The wall clock stood still: the first cycle saved (the last save is at the epoch), the
    // last cycle because it is the last.
    EXPECT_EQ(tvt_calls(TvtEntry::file_flush), 2);
    EXPECT_EQ(tvt_timer_state().consumed, 0);

    stop();
    EXPECT_EQ(tvt_threads_running(), 0);
    EXPECT_EQ(recorded().size(), 5u);
    EXPECT_EQ(tavorin_run_finished(), 1);
}

TEST_F(RunMode, TheCycleLimitOnTheTimerEndsTheRunAndTheNextStartRunsNormally) {
    tavorin_set_run_mode(0, 3);
    ASSERT_EQ(start(), 0);
    cycle();
    cycle();
    EXPECT_EQ(tavorin_run_finished(), 0);
    ASSERT_TRUE(tvt_timer_fire());  // the third and last
    ASSERT_TRUE(eventually([] { return tavorin_run_finished() == 1; }));
    std::vector<Cycle> seen = recorded();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].shutdown, 0);
    EXPECT_EQ(seen[2].shutdown, 1);
    // A mode set while the PLC runs is ignored.
    tavorin_set_run_mode(1, 1);
    stop();
    EXPECT_EQ(recorded().size(), 3u);

    // The mode held for that start only: this one runs on the timer without a limit.
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(tavorin_run_finished(), 0);
    for (int i = 0; i < 4; ++i) cycle();
    EXPECT_EQ(tavorin_run_finished(), 0);
    seen = recorded();
    ASSERT_EQ(seen.size(), 7u);
    EXPECT_EQ(seen[6].shutdown, 0);
    stop();
    EXPECT_EQ(tavorin_run_finished(), 1);
    seen = recorded();
    ASSERT_EQ(seen.size(), 8u);  // the stop's last cycle
    EXPECT_EQ(seen[7].shutdown, 1);
}

// A host that takes every sample gets one of every cycle, however fast the cycles run.
TEST_F(RunMode, AVirtualTraceHoldsEveryCycle) {
    tavorin_set_run_mode(1, 0);
    ASSERT_EQ(start(), 0);
    trace(4);
    std::vector<uint32_t> ticks;
    while (ticks.size() < 300) {
        uint32_t tick = 0, size = 0;
        uint8_t* buffer = nullptr;
        ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);
        ASSERT_EQ(size, 2u);
        ticks.push_back(tick);
        FreeDebugData();
    }
    for (size_t i = 1; i < ticks.size(); ++i) ASSERT_EQ(ticks[i], ticks[i - 1] + 1) << i;
    stop();
    EXPECT_EQ(tavorin_run_finished(), 1);
}

// A sample the host keeps holds each cycle back by at most a second; with debugging disabled,
// or at a stop, nothing waits for it.
TEST_F(RunMode, AKeptSampleHoldsAVirtualCycleBackBySecondsOnly) {
    tavorin_set_run_mode(1, 0);
    ASSERT_EQ(start(), 0);
    trace(4);
    uint32_t tick = 0, size = 0;
    uint8_t* buffer = nullptr;
    ASSERT_EQ(GetDebugData(&tick, &size, &buffer), 0);  // kept, never freed
    const auto kept_at = Clock::now();
    const uint32_t from = plc_tick();
    // The cycles go on, one a second.
    ASSERT_TRUE(eventually([&] { return plc_tick() >= from + 2; }));
    const double seconds = std::chrono::duration<double>(Clock::now() - kept_at).count();
    EXPECT_LE(plc_tick() - from, static_cast<uint32_t>(seconds) + 2u);
    // Debugging disabled: the outstanding sample no longer holds the cycles back.
    suspendDebug(1);
    const uint32_t disabled_at = plc_tick();
    ASSERT_TRUE(eventually([&] { return plc_tick() >= disabled_at + 1000; }));
    // Enabled again, the kept sample holds them back again, and a stop ends the run at once.
    resumeDebug();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop();
    EXPECT_EQ(tavorin_run_finished(), 1);
    EXPECT_EQ(recorded().back().shutdown, 1);
}

}  // namespace
