// The program in real cycles of the frame: the tick thread runs on the test double's manual
// timer and stamps each cycle from its settable clock.
#include <gtest/gtest.h>

#include "platform/test/test_platform.h"
#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "tests/support/plc_test.h"

namespace {

class LumorakOnTheFrame : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        tvt_clock_set(1700000000, 950);  // the off-delay below crosses a second
    }
    // One cycle, 20 ms of wall clock after the previous one.
    void cycle() { cycle_after_ms(20); }
    // The host's side of a forced input: the program never assigns LEVEL_IN.
    static void set_level(IEC_UINT level) {
        iec_relaxed_store(RES0__INSTANCE0.LEVEL_IN.value, level);
    }
    static IEC_BOOL out_a() { return iec_get(RES0__INSTANCE0.OUT_A); }
};

TEST_F(LumorakOnTheFrame, Task0TurnsTrueInTheFirstCycle) {
    ASSERT_EQ(start(), 0);
    EXPECT_EQ(iec_relaxed_load(TASK0), 0);
    cycle();
    EXPECT_EQ(iec_relaxed_load(TASK0), 1);
}

TEST_F(LumorakOnTheFrame, OutputFallsInTheThirdCycleAfterTheFallOf50MsOfPlcTime) {
    ASSERT_EQ(start(), 0);
    set_level(95);
    cycle();  // 1700000000.970
    EXPECT_EQ(out_a(), 1);
    set_level(0);
    cycle();  // .990: the fall
    EXPECT_EQ(out_a(), 1);
    IEC_TIME start = iec_get(RES0__INSTANCE0.TOF2.T_START);
    EXPECT_EQ(start.tv_sec, 1700000000);
    EXPECT_EQ(start.tv_nsec, 990000000);
    cycle();  // 1700000001.010
    EXPECT_EQ(out_a(), 1);
    cycle();  // .030
    EXPECT_EQ(out_a(), 1);
    cycle();  // .050: .040 <= .050, time is up
    EXPECT_EQ(out_a(), 0);
    IEC_TIME et = iec_get(RES0__INSTANCE0.TOF2.ET);
    EXPECT_EQ(et.tv_sec, 0);
    EXPECT_EQ(et.tv_nsec, 50000000);
}

}  // namespace
