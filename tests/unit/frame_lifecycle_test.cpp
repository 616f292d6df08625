// Start, stop, the cycle and the PLC time, driven cycle by cycle on the platform test double.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/frame_hooks.h"

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Follows the PLC runtime from outside: a test calls start(), fires the timer by hand, and
// compares hook calls, ticks, timer settings and printed messages with exact values. A cycle runs
// only when a test fires the timer or when stop() forces the last one, so the results don't hang
// on real time. Globals such as the tick and the base period are set before start(), which reads
// them or leaves them to the first cycle. Failures are injected ahead of the call they have to
// hit. The case tables feed the parameterised suites.
const std::vector<std::string> kCycleCalls = {"__retrieve_py_ext", "config_run__",
                                              "__publish_debug", "__publish_py_ext"};

// Copies the tail of the call log, so a test can ignore what was logged before the step it checks.
// `from` must not exceed the size of the log, as the iterator is advanced without a check.
std::vector<std::string> calls_after(const std::vector<std::string>& calls, size_t from) {
    return std::vector<std::string>(calls.begin() + static_cast<long>(from), calls.end());
}

std::vector<uint32_t> cycle_ticks() {
    std::vector<uint32_t> ticks;
    for (const HookCycle& cycle : hooks_cycles()) ticks.push_back(cycle.tick);
    return ticks;
}

// Both callers write the tick before start(), while there is no tick thread that could touch it at
// the same time.
void set_tick(uint32_t value) {
    __tick = value;
}

}  // namespace

using Lifecycle = FrameTest;

TEST_F(Lifecycle, StartInitialisesInOrderArmsOneBasePeriodAndCyclesFromTickOne) {
    set_tick(0);
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(hooks_calls(),
              (std::vector<std::string>{"config_init__", "__init_debug", "__init_py_ext"}));
    TvtTimerState timer = tvt_timer_state();
    EXPECT_TRUE(timer.armed);
    // The same 20 ms in two units: 200000 steps of 100 ns for the first expiry, and whole
    // milliseconds for the period.
    EXPECT_EQ(timer.due_100ns, 200000);
    EXPECT_EQ(timer.period_ms, 20);
    EXPECT_EQ(tvt_locale_calls(), 1);
    EXPECT_EQ(tvt_last_timer_resolution_ms(), 1u);
    // The two semaphores that guard a section start with one unit, which means free. The two wait
    // semaphores start empty, so a reader sleeps until something is posted.
    EXPECT_EQ(tvt_sem_count(debug_sem), 1);
    EXPECT_EQ(tvt_sem_count(debug_wait_sem), 0);
    EXPECT_EQ(tvt_sem_count(python_sem), 1);
    EXPECT_EQ(tvt_sem_count(python_wait_sem), 0);

    // The records are read straight after this loop with no other wait, so each fire has to return
    // only once its cycle is complete.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tvt_timer_fire_and_wait());
    EXPECT_EQ(cycle_ticks(), (std::vector<uint32_t>{1, 2, 3}));
    for (const HookCycle& cycle : hooks_cycles()) EXPECT_EQ(cycle.shutdown, 0);
    std::vector<std::string> expected;
    for (int i = 0; i < 3; ++i)
        expected.insert(expected.end(), kCycleCalls.begin(), kCycleCalls.end());
    // Skips the three initialisation calls checked above; what is left must be the four cycle
    // calls, three times over, with nothing in between.
    EXPECT_EQ(calls_after(hooks_calls(), 3), expected);
}

TEST_F(Lifecycle, StopRunsOneLastCycleWithShutdownSetThenCleansUpInOrderAndClosesAll) {
    ASSERT_EQ(start(), 0);
    ASSERT_TRUE(tvt_timer_fire_and_wait());
    ASSERT_TRUE(tvt_timer_fire_and_wait());
    // Taken before stop(), so that the comparison below covers just the last cycle and the
    // clean-up.
    size_t before_stop = hooks_calls().size();
    stop();

    std::vector<HookCycle> cycles = hooks_cycles();
    ASSERT_EQ(cycles.size(), 3u);
    EXPECT_EQ(cycles[1].shutdown, 0);
    // Two fired cycles ran with ticks 1 and 2. The third comes from stop() itself, and is the one
    // in which the program sees the shutdown flag.
    EXPECT_EQ(cycles[2].shutdown, 1);
    EXPECT_EQ(cycles[2].tick, 3u);
    std::vector<std::string> expected = kCycleCalls;
    // Python is cleaned up before the debugger, the reverse of the order in which start()
    // initialised them.
    expected.push_back("__cleanup_py_ext");
    expected.push_back("__cleanup_debug");
    EXPECT_EQ(calls_after(hooks_calls(), before_stop), expected);

    EXPECT_TRUE(tvt_timer_state().closed);
    EXPECT_EQ(tvt_threads_running(), 0);
    for (TvSem* sem : {debug_sem, debug_wait_sem, python_sem, python_wait_sem}) {
        EXPECT_NE(sem, nullptr);  // the handles stay in their variables
        // The double reports -1 for a closed semaphore, which sets it apart from an open one with
        // no units, where the count is 0.
        EXPECT_EQ(tvt_sem_count(sem), -1);
    }
    EXPECT_NE(PLC_thread, nullptr);
    EXPECT_NE(PLC_timer, nullptr);
}

TEST_F(Lifecycle, StopWithoutAnyExpiryStillRunsExactlyOneCycle) {
    ASSERT_EQ(start(), 0);
    // Makes sure the tick thread is already blocked on the timer, so the single cycle below is the
    // one released by stop() and not an expiry.
    ASSERT_TRUE(tvt_timer_wait_for_waiter());
    stop();
    ASSERT_EQ(hooks_cycles().size(), 1u);
    EXPECT_EQ(hooks_cycles()[0].shutdown, 1);
}

// One way for start() to fail, with what must exist at that point. The flags and counts describe
// how far start() got before it gave up.
struct StartFailure {
    const char* name;
    int sem_nth;  // semaphore creation that fails, 0 = none
    bool timer;   // timer creation fails
    bool thread;  // thread creation fails
    const char* message;
    int semaphores;  // semaphores created
    bool timer_created;
    bool init_ran;
};

class StartFailures : public FrameTest, public testing::WithParamInterface<StartFailure> {};

TEST_P(StartFailures, PrintMessageWithCodeReturnOneRunNoCycleAndLeaveTheRestToStop) {
    const StartFailure& f = GetParam();
    // The second argument picks which call fails, counted from 1. With 3, the debugger's two
    // semaphores are created and python_sem is refused, so two exist afterwards.
    if (f.sem_nth) tvt_fail(TvtEntry::sem_create, f.sem_nth, 28);
    if (f.timer) tvt_fail(TvtEntry::timer_create, 1, 28);
    if (f.thread) tvt_fail(TvtEntry::thread_create, 1, 28);
    CaptureStdout();
    int result = start();
    EXPECT_EQ(GetCapturedStdout(), f.message);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(tvt_sem_created(), f.semaphores);
    EXPECT_EQ(tvt_timer_state().created, f.timer_created ? 1 : 0);
    EXPECT_EQ(tvt_threads_created(), 0);
    EXPECT_EQ(hooks_count("__init_py_ext"), f.init_ran ? 1 : 0);

    stop();  // returns at once: no thread to join
    EXPECT_TRUE(hooks_cycles().empty());
    // The Python clean-up depends on its initialisation having been called, while the debugger's
    // clean-up runs after a failure at any of these steps.
    EXPECT_EQ(hooks_count("__cleanup_py_ext"), f.init_ran ? 1 : 0);
    EXPECT_EQ(hooks_count("__cleanup_debug"), 1);
}

// The rows follow the order inside start(): four semaphores, the timer, the Python initialisation,
// then the thread. Only the thread row gets past the Python initialisation, hence its init_ran is
// the only true one.
INSTANTIATE_TEST_SUITE_P(
    EachStep, StartFailures,
    testing::Values(
        StartFailure{"debug_sem", 1, false, false, "startPLC CreateSemaphore debug_sem error: 28\n",
                     0, false, false},
        StartFailure{"debug_wait_sem", 2, false, false,
                     "startPLC CreateSemaphore debug_wait_sem error: 28\n", 1, false, false},
        StartFailure{"python_sem", 3, false, false,
                     "startPLC CreateSemaphore python_sem error: 28\n", 2, false, false},
        StartFailure{"python_wait_sem", 4, false, false,
                     "startPLC CreateSemaphore python_wait_sem error: 28\n", 3, false, false},
        StartFailure{"timer", 0, true, false, "CreateWaitableTimer failed (28)\n", 4, false, false},
        StartFailure{"thread", 0, false, true, "startPLC CreateThread failed (28)\n", 4, true,
                     true}),
    [](const testing::TestParamInfo<StartFailure>& p) { return std::string(p.param.name); });

// Unlike the platform failures above, this one prints nothing. The timer already exists but was
// never set, and stop() still calls the Python clean-up, even though the initialisation reported
// an error.
TEST_F(Lifecycle, FailingPythonInitReturnsOneSilentlyWithTimerUnarmedAndNoThread) {
    hooks_set_init_py_ext_result(3);
    CaptureStdout();
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(hooks_count("config_init__"), 1);
    EXPECT_EQ(hooks_count("__init_debug"), 1);
    TvtTimerState timer = tvt_timer_state();
    EXPECT_EQ(timer.created, 1);
    EXPECT_FALSE(timer.armed);
    EXPECT_EQ(timer.set_calls, 0);
    EXPECT_EQ(tvt_threads_created(), 0);
    stop();
    EXPECT_TRUE(hooks_cycles().empty());
    EXPECT_EQ(hooks_count("__cleanup_py_ext"), 1);
    EXPECT_EQ(hooks_count("__cleanup_debug"), 1);
}

TEST_F(Lifecycle, ZeroBaseTickBecomesOneMillisecond) {
    common_ticktime__ = 0;
    ASSERT_EQ(start(), 0);
    // The replacement is written back to the global, not just used for the timer: 1000000 ns is
    // 10000 steps of 100 ns, or 1 ms.
    EXPECT_EQ(common_ticktime__, 1000000u);
    EXPECT_EQ(tvt_timer_state().due_100ns, 10000);
    EXPECT_EQ(tvt_timer_state().period_ms, 1);
}

// `greatest` is the number of distinct ticks before the count returns to 0; with 0 there is no
// such limit and the tick wraps only as a 32-bit number.
struct TickWrap {
    uint32_t greatest;
    uint32_t start;
    std::vector<uint32_t> ticks;
};

class TickWraps : public FrameTest, public testing::WithParamInterface<TickWrap> {};

TEST_P(TickWraps, TickAdvancesByOneAndWrapsAtGreatestTickCount) {
    greatest_tick_count__ = GetParam().greatest;
    set_tick(GetParam().start);
    ASSERT_EQ(start(), 0);
    for (size_t i = 0; i < GetParam().ticks.size(); ++i) ASSERT_TRUE(tvt_timer_fire_and_wait());
    EXPECT_EQ(cycle_ticks(), GetParam().ticks);
    EXPECT_EQ(plc_tick(), GetParam().ticks.back());
}

// With 3 the ticks run 1, 2, 0, so 3 itself is never seen. With 1 every tick is 0. Starting at
// 4294967294 without a limit gives 4294967295, then 0.
INSTANTIATE_TEST_SUITE_P(Cases, TickWraps,
                         testing::Values(TickWrap{0, 0, {1, 2, 3}},
                                         TickWrap{0, 4294967294u, {4294967295u, 0, 1}},
                                         TickWrap{3, 0, {1, 2, 0, 1, 2, 0, 1}},
                                         TickWrap{1, 0, {0, 0}}));

TEST_F(Lifecycle, CycleStampsCurrentTimeFromTheClockAtMillisecondResolution) {
    ASSERT_EQ(start(), 0);
    // Set after start() and before the fire, so the value checked can only come from the cycle's
    // own reading of the clock.
    tvt_clock_set(1234, 123);
    ASSERT_TRUE(tvt_timer_fire_and_wait());
    IEC_TIME now = plc_current_time();
    EXPECT_EQ(now.tv_sec, 1234);
    EXPECT_EQ(now.tv_nsec, 123000000);
    // 1234.123 s plus 1.877 s is exactly 1236.000 s, which checks the carry into the seconds and a
    // millisecond part of zero.
    tvt_clock_advance_ms(1877);
    ASSERT_TRUE(tvt_timer_fire_and_wait());
    now = plc_current_time();
    EXPECT_EQ(now.tv_sec, 1236);
    EXPECT_EQ(now.tv_nsec, 0);
}

TEST(PlcGetTime, GivesSecondsAndMillisecondsAsNanosecondsAndCopiesTheRawReading) {
    tvt_install();
    tvt_clock_set(1700000123, 999);
    // Starts from values the clock can't give, so a field left unwritten would show.
    IEC_TIME now{-1, -1};
    PLC_GetTime(&now);
    EXPECT_EQ(now.tv_sec, 1700000123);
    EXPECT_EQ(now.tv_nsec, 999000000);
    EXPECT_EQ(timetmp.time, 1700000123);
    EXPECT_EQ(timetmp.millitm, 999);
}

// `next` and `period` are in nanoseconds, as PLC_SetTimer takes them; the other two are what the
// platform timer must receive.
struct Rounding {
    int64_t next;
    uint64_t period;
    int64_t due_100ns;
    int32_t period_ms;
};

class SetTimerRounding : public FrameTest, public testing::WithParamInterface<Rounding> {};

TEST_P(SetTimerRounding, DelayInWhole100nsNeverNegativePeriodInWholeMsNeverBelowOne) {
    ASSERT_EQ(start(), 0);
    CaptureStdout();
    PLC_SetTimer(GetParam().next, GetParam().period);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(tvt_timer_state().due_100ns, GetParam().due_100ns);
    EXPECT_EQ(tvt_timer_state().period_ms, GetParam().period_ms);
}

// Both values are rounded down and then clamped: a delay of 150 ns gives 1 step and 99 ns gives 0,
// while a period of 999999 ns would give 0 ms and is raised to 1. The last row holds the largest
// period that fits a signed 32-bit count of milliseconds.
INSTANTIATE_TEST_SUITE_P(
    Table, SetTimerRounding,
    testing::Values(Rounding{0, 0, 0, 1}, Rounding{99, 999999, 0, 1}, Rounding{-1, 1000000, 0, 1},
                    Rounding{-20000000, 1999999, 0, 1}, Rounding{150, 2000000, 1, 2},
                    Rounding{20000000, 20000000, 200000, 20},
                    Rounding{9260000, 20999999, 92600, 20},
                    Rounding{INT64_MAX / 2, 2147483647000000ull, INT64_MAX / 200, 2147483647}));

struct SetTimerRefusal {
    const char* name;
    int64_t next;
    uint64_t period;
    int injected;  // error injected into timer_set, 0 = none
    const char* message;
};

class SetTimerRefusals : public FrameTest, public testing::WithParamInterface<SetTimerRefusal> {};

TEST_P(SetTimerRefusals, PrintOnceAndLeaveTheTimerAsItWas) {
    ASSERT_EQ(start(), 0);
    // Injected after start(), so that the timer setting made by start() itself succeeds and the
    // one under test fails.
    if (GetParam().injected) tvt_fail(TvtEntry::timer_set, 1, GetParam().injected);
    CaptureStdout();
    PLC_SetTimer(GetParam().next, GetParam().period);
    EXPECT_EQ(GetCapturedStdout(), GetParam().message);
    // Still the values from start(): a refused call must not leave a new delay with the old
    // period, or the reverse.
    EXPECT_EQ(tvt_timer_state().due_100ns, 200000);
    EXPECT_EQ(tvt_timer_state().period_ms, 20);
    ASSERT_TRUE(tvt_timer_fire_and_wait());  // the cycle goes on
    EXPECT_EQ(hooks_cycles().size(), 1u);
}

// A period of 2147483648 ms is one above the 32-bit limit and must be refused, not cut down to a
// negative number. The delay of INT64_MAX ns is refused too, although half of it is accepted in
// the table above.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetTimerRefusals,
    testing::Values(
        SetTimerRefusal{"platform_failure", 1000, 5000000, EIO, "SetWaitableTimer failed (5)\n"},
        SetTimerRefusal{"period_above_int32_ms", 1000, 2147483648000000ull, 0,
                        "SetWaitableTimer failed (22)\n"},
        SetTimerRefusal{"largest_period", 1000, UINT64_MAX, 0, "SetWaitableTimer failed (22)\n"},
        SetTimerRefusal{"delay_beyond_timer", INT64_MAX, 20000000, 0,
                        "SetWaitableTimer failed (22)\n"}),
    [](const testing::TestParamInfo<SetTimerRefusal>& p) { return std::string(p.param.name); });

// Installs the double but never calls start(), so there is no timer handle; the call must report
// error 9 and return.
TEST(SetTimerBeforeStart, PrintsTheFailureOfTheMissingTimer) {
    tvt_install();
    CaptureStdout();
    PLC_SetTimer(0, 20000000);
    EXPECT_EQ(GetCapturedStdout(), "SetWaitableTimer failed (9)\n");
}
