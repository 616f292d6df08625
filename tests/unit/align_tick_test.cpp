// align_tick on the test double: the clock is set by hand, cycles run one at a time (each
// stamps __CURRENT_TIME from the clock), and what reaches the timer is read back from the
// double's record of timer_set (first delay in 100 ns units, period in whole ms).
#include "runtime/align_tick.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "tests/support/plc_test.h"

namespace {

class AlignTick : public PlcTest {
  protected:
    // The wall clock at `ms` milliseconds (10000 = 10.000 s).
    static void at(int64_t ms) { tvt_clock_set(ms / 1000, static_cast<uint16_t>(ms % 1000)); }

    // One cycle, stamped at `ms`.
    static void cycle_at(int64_t ms) {
        at(ms);
        ASSERT_TRUE(tvt_timer_fire_and_wait());
    }

    static void event_at(int64_t ms, int32_t target_percent) {
        at(ms);
        align_tick(target_percent);
    }

    static int timer_sets() { return tvt_timer_state().set_calls; }
};

struct Alignment {
    const char* name;
    std::vector<int64_t> calibration_ms;  // calibration events
    int64_t stamp_ms;                     // the latest cycle's time stamp
    int64_t event_ms;                     // the alignment event
    int32_t target_percent;
    int64_t due_100ns;  // what reaches the timer
    int32_t period_ms;
};

// Each row recalibrates (from the calibrated state the first calibration event restarts) and
// runs in its own later cycle.
TEST_F(AlignTick, EventArmsTheNextTickAtTheTargetPhaseWithTheCorrectedPeriod) {
    const Alignment alignments[] = {
        // Tsync 100333333, Nticks 5, FreqCorr 333333, phase 11 ms, P 20066666, X 20260000.
        {"five ticks per event", {10000, 10100, 10201}, 10290, 10301, 50, 92600, 20},
        // Tsync 21 ms, Nticks 1, FreqCorr 1 ms, phase 16 ms, X 30.7 ms, period P = 21 ms.
        {"one tick per event", {10000}, 10005, 10021, 30, 147000, 21},
        // Tsync 6 ms, Nticks 0, FreqCorr 4 ms, phase 3 ms, X 25.5 ms.
        {"events faster than the tick", {10000}, 10003, 10006, 25, 225000, 25},
        // Tsync 5 ms divides T: FreqCorr is Tsync, T + FreqCorr 25 ms; phase 2 ms, X 27 ms.
        {"tick a multiple of the events", {10000}, 10003, 10005, 0, 250000, 27},
        // Three periods of 30 ms: Tsync 30 ms, Nticks 1, FreqCorr 10 ms; phase 10 ms, X 40 ms.
        {"recalibration over three periods", {11000, 11030, 11060}, 11080, 11090, 0, 300000, 30},
    };
    ASSERT_EQ(start(), 0);
    for (const Alignment& e : alignments) {
        SCOPED_TRACE(e.name);
        for (int64_t ms : e.calibration_ms) event_at(ms, -1);
        cycle_at(e.stamp_ms);
        int before = timer_sets();
        event_at(e.event_ms, e.target_percent);
        TvtTimerState timer = tvt_timer_state();
        ASSERT_EQ(timer.set_calls, before + 1);
        EXPECT_EQ(timer.last_due_100ns, e.due_100ns);
        EXPECT_EQ(timer.last_period_ms, e.period_ms);
    }
}

TEST_F(AlignTick, EventsFasterThanTheTickAlignAtMostOncePerCycle) {
    ASSERT_EQ(start(), 0);
    event_at(10000, -1);
    cycle_at(10003);
    event_at(10006, 25);
    int aligned = timer_sets();
    event_at(10007, 25);  // same cycle
    EXPECT_EQ(timer_sets(), aligned);
    cycle_at(10030);
    event_at(10031, 25);
    EXPECT_EQ(timer_sets(), aligned + 1);
}

// Every alignment re-arms the timer; a flood of events in one cycle must not keep pushing the
// next tick away, whatever the ratio of the periods.
TEST_F(AlignTick, EventsOfOneCycleAlignOnceAlsoWithSeveralTicksPerEvent) {
    ASSERT_EQ(start(), 0);
    for (int64_t ms : {10000, 10100, 10201}) event_at(ms, -1);
    cycle_at(10290);
    event_at(10301, 50);  // ends the calibration: Nticks 5
    int aligned = timer_sets();
    for (int64_t ms = 10302; ms < 10310; ++ms) event_at(ms, 50);
    EXPECT_EQ(timer_sets(), aligned);
    cycle_at(10310);
    event_at(10311, 50);
    EXPECT_EQ(timer_sets(), aligned + 1);
}

// A calibration measures one period only when its intervals agree; one that differs from the
// mean before it by more than a quarter starts the calibration again from that event.
TEST_F(AlignTick, ACalibrationWhoseIntervalsDisagreeStartsAgain) {
    struct Case {
        const char* name;
        std::vector<int64_t> calibration_ms;
        int64_t end_ms;     // the alignment event that would end the calibration
        int64_t period_ns;  // align_tick_period afterwards (0: not calibrated)
    };
    const Case cases[] = {
        {"agreeing intervals", {10000, 10100, 10201}, 10301, 100333333},
        {"within a quarter of the mean", {10000, 10100, 10224}, 10324, 108000000},
        // 10130 is 30 ms after a mean of 100 ms: the calibration starts again there.
        {"a short interval restarts", {10000, 10100, 10130, 10230}, 10330, 100000000},
        {"a long interval restarts", {10000, 10100, 10300, 10400}, 10500, 100000000},
        // The ending event itself disagrees: it starts a new calibration and aligns nothing.
        {"the ending event disagrees", {10000, 10100, 10200}, 10210, 0},
    };
    ASSERT_EQ(start(), 0);
    int64_t clock_ms = 20000;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const int64_t shift = clock_ms - 10000;  // each case later than the one before
        for (int64_t ms : k.calibration_ms) event_at(ms + shift, -1);
        EXPECT_EQ(align_tick_period(), 0) << "calibrating";
        cycle_at(k.end_ms + shift - 5);
        const int before = timer_sets();
        event_at(k.end_ms + shift, 50);
        EXPECT_EQ(align_tick_period(), k.period_ns);
        EXPECT_EQ(timer_sets(), before + (k.period_ns != 0 ? 1 : 0));
        clock_ms += 10000;
    }
}

TEST_F(AlignTick, AfterTheTickWrapsBelowTheLastAlignmentNoneIsMadeUntilItPassesIt) {
    greatest_tick_count__ = 8;  // __tick runs 1..7, 0, 1, ...
    ASSERT_EQ(start(), 0);
    event_at(10000, -1);
    for (int i = 0; i < 6; ++i) cycle_at(10003);
    ASSERT_EQ(plc_tick(), 6u);
    event_at(10006, 25);
    int aligned = timer_sets();
    cycle_at(10003);  // 7, no event
    for (uint32_t tick = 0; tick <= 6; ++tick) {
        cycle_at(10003);
        ASSERT_EQ(plc_tick(), tick);
        event_at(10006, 25);
        EXPECT_EQ(timer_sets(), aligned) << "tick " << tick;
    }
    cycle_at(10003);  // 7 again, past the 6 of the last alignment
    event_at(10006, 25);
    EXPECT_EQ(timer_sets(), aligned + 1);
}

TEST_F(AlignTick, AnAlignmentEventBeforeAnyCalibrationChangesNothing) {
    ASSERT_EQ(start(), 0);
    cycle_at(10003);
    int before = timer_sets();
    event_at(10006, 50);
    EXPECT_EQ(timer_sets(), before);
}

// A measured Tsync of 0 or below is discarded and leaves the module not calibrated.
TEST_F(AlignTick, AMeaninglessTsyncIsDiscardedAndLeavesTheModuleUncalibrated) {
    struct Case {
        const char* name;
        int64_t calibration_ms, end_ms;
    };
    const Case cases[] = {
        {"both events in one millisecond", 10000, 10000},
        {"the clock stepped back", 10000, 9990},
    };
    ASSERT_EQ(start(), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        event_at(k.calibration_ms, -1);
        cycle_at(k.end_ms);
        int before = timer_sets();
        event_at(k.end_ms, 50);
        EXPECT_EQ(timer_sets(), before);
        event_at(k.end_ms + 10, 50);  // not calibrated: ignored
        EXPECT_EQ(timer_sets(), before);
    }
    // A new calibration works.
    event_at(10000, -1);
    cycle_at(10005);
    event_at(10021, 30);
    EXPECT_EQ(tvt_timer_state().last_due_100ns, 147000);
}

TEST_F(AlignTick, AnEventLongAfterTheLatestCycleIsNotUsedButTheCalibrationStays) {
    ASSERT_EQ(start(), 0);
    event_at(10000, -1);
    cycle_at(10005);
    int before = timer_sets();
    event_at(12153, 30);  // 2.148 s after the stamp: beyond 2147483647 ns
    EXPECT_EQ(timer_sets(), before);
    cycle_at(12153);  // Tsync stays 2.153 s: Nticks 107, FreqCorr 13 ms
    event_at(12154, 0);
    ASSERT_EQ(timer_sets(), before + 1);
    // X = T + (1 ms + 13 ms) / 107 = 20130841 ns; next = X - 1 ms.
    EXPECT_EQ(tvt_timer_state().last_due_100ns, 191308);
    EXPECT_EQ(tvt_timer_state().last_period_ms, 20);
}

// An adjusted period of 0 or below would leave the timer with a garbage period.
TEST_F(AlignTick, AnAdjustedPeriodOfZeroOrBelowIsNotArmed) {
    struct Case {
        const char* name;
        int64_t calibration_ms, stamp_ms, event_ms;
        int32_t target_percent;
    };
    const Case cases[] = {
        {"target far above 100 %", 10000, 10005, 10021, 300},  // one tick per event
        {"the clock stepped back", 10000, 10040, 10006, 25},   // events faster than the tick
        // Calibrated over 31 years: Nticks' low 32 bits are negative, and the target offset
        // does not fit in 64 bits.
        {"target offset beyond 64 bits", 0, 1000000000000, 1000000000001, 2147483647},
    };
    ASSERT_EQ(start(), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        event_at(k.calibration_ms, -1);
        cycle_at(k.stamp_ms);
        int before = timer_sets();
        testing::internal::CaptureStdout();
        event_at(k.event_ms, k.target_percent);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(timer_sets(), before);
    }
}

TEST_F(AlignTick, BeforeStartAndAfterStopNothingHappens) {
    int before = timer_sets();
    event_at(10000, -1);  // not counted: the alignment after the start finds no calibration
    ASSERT_EQ(start(), 0);
    cycle_at(10005);
    int started = timer_sets();
    EXPECT_EQ(started, before + 1) << "startPLC's own arming only";
    event_at(10021, 30);
    EXPECT_EQ(timer_sets(), started);

    event_at(10030, -1);
    cycle_at(10035);
    stop();
    testing::internal::CaptureStdout();
    event_at(10051, 30);  // would align while running
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(timer_sets(), started);
}

}  // namespace
