// The program LUMORAK run through its configuration, scan by scan, on a PLC time the test
// sets itself (the tick thread's part).
#include <gtest/gtest.h>

#include <atomic>

#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "tests/support/cells.h"

namespace {

class Lumorak : public testing::Test {
  protected:
    LUMORAK& p = RES0__INSTANCE0;
    int32_t now_ms = 10000;  // an arbitrary start, on a whole second
    uint32_t tick = 0;

    void SetUp() override { config_init__(); }

    // One cycle 20 ms after the previous one.
    void scan() {
        now_ms += 20;
        IEC_TIME t{now_ms / 1000, (now_ms % 1000) * 1000000};
        std::atomic_ref<IEC_TIME>(__CURRENT_TIME).store(t, std::memory_order_release);
        config_run__(++tick);
    }
    void scan_with(IEC_UINT level) {
        p.LEVEL_IN.value = level;
        scan();
    }
};

TEST_F(Lumorak, EachWindowIncludesItsLowerAndExcludesItsUpperBound) {
    struct Case {
        IEC_UINT level;
        IEC_BOOL a, b, c;
    };
    const Case cases[] = {
        {0, 0, 0, 0},   {74, 0, 0, 0},  {75, 0, 0, 1},  {84, 0, 0, 1},    {85, 0, 0, 0},
        {89, 0, 0, 0},  {90, 1, 0, 0},  {99, 1, 0, 0},  {100, 0, 0, 0},   {119, 0, 0, 0},
        {120, 0, 1, 0}, {129, 0, 1, 0}, {130, 0, 0, 0}, {65535, 0, 0, 0},
    };
    for (const Case& c : cases) {
        config_init__();  // fresh timers, so an output shows this scan's condition only
        scan_with(c.level);
        EXPECT_EQ(p.TMP_3.value, c.a) << c.level;
        EXPECT_EQ(p.TMP_6.value, c.b) << c.level;
        EXPECT_EQ(p.TMP_9.value, c.c) << c.level;
        EXPECT_EQ(p.OUT_A.value, c.a) << c.level;
        EXPECT_EQ(p.OUT_B.value, c.b) << c.level;
        EXPECT_EQ(p.OUT_C.value, c.c) << c.level;
    }
}

TEST_F(Lumorak, OutputsStayFalseAtTheInitialLevel) {
    for (int i = 0; i < 10; ++i) scan();
    EXPECT_EQ(p.OUT_A.value, 0);
    EXPECT_EQ(p.OUT_B.value, 0);
    EXPECT_EQ(p.OUT_C.value, 0);
    EXPECT_EQ(p.FLAG_D.value, 1);  // declared TRUE, never touched
}

TEST_F(Lumorak, OutputFallsInTheCycleThatFindsTheOffDelayElapsed) {
    scan_with(95);
    scan();
    ASSERT_EQ(p.OUT_A.value, 1);
    scan_with(0);  // the fall: T_START is this cycle's time
    EXPECT_EQ(p.OUT_A.value, 1);
    scan();  // +20 ms
    EXPECT_EQ(p.OUT_A.value, 1);
    scan();  // +40 ms
    EXPECT_EQ(p.OUT_A.value, 1);
    EXPECT_EQ(p.TOF2.ET.value.tv_nsec, 40000000);
    scan();  // +60 ms: T_START + 50 ms <= NOW
    EXPECT_EQ(p.OUT_A.value, 0);
    EXPECT_EQ(p.TOF2.ET.value.tv_nsec, 50000000);
}

TEST_F(Lumorak, JumpBetweenWindowsHoldsTheLeftOutputDuringItsOffDelay) {
    scan_with(125);  // window B
    EXPECT_EQ(p.OUT_B.value, 1);
    scan_with(80);  // straight into window C
    EXPECT_EQ(p.OUT_B.value, 1);
    EXPECT_EQ(p.OUT_C.value, 1);
    EXPECT_EQ(p.OUT_A.value, 0);
    scan();
    scan();
    EXPECT_EQ(p.OUT_B.value, 1);
    scan();
    EXPECT_EQ(p.OUT_B.value, 0);
    EXPECT_EQ(p.OUT_C.value, 1);
}

TEST_F(Lumorak, ForcedTmp3HoldsOutAWhateverTheLevel) {
    force(p.TMP_3, IEC_BOOL{1});
    for (int level : {0, 50, 95, 125, 65535}) {
        scan_with(static_cast<IEC_UINT>(level));
        EXPECT_EQ(p.TMP_3.value, 1) << level;
        EXPECT_EQ(p.OUT_A.value, 1) << level;
        EXPECT_EQ(p.TMP_1.value, level < 100) << level;  // still computed
        EXPECT_EQ(p.TMP_2.value, level >= 90) << level;
    }
}

TEST_F(Lumorak, ForcedOutAShowsTheForcedValueWhileTof2Runs) {
    force(p.OUT_A, IEC_BOOL{0});
    scan_with(95);
    EXPECT_EQ(p.OUT_A.value, 0);
    EXPECT_EQ(p.TOF2.Q.value, 1);
    force(p.OUT_A, IEC_BOOL{1});
    scan_with(0);
    for (int i = 0; i < 5; ++i) scan();
    EXPECT_EQ(p.TOF2.Q.value, 0);
    EXPECT_EQ(p.OUT_A.value, 1);
}

TEST_F(Lumorak, ForcedTof2PtChangesOnlyWindowAsOffDelay) {
    force(p.TOF2.PT, IEC_TIME{0, 100000000});
    scan_with(95);
    scan_with(125);  // A falls
    scan_with(0);    // B falls
    for (int i = 0; i < 3; ++i) scan();
    EXPECT_EQ(p.OUT_B.value, 0);  // 60 ms after B's fall
    EXPECT_EQ(p.OUT_A.value, 1);  // 80 ms after A's fall
    scan();
    EXPECT_EQ(p.OUT_A.value, 0);  // 100 ms
    EXPECT_EQ(p.TOF2.PT.value.tv_nsec, 100000000);
    EXPECT_EQ(p.TOF1.PT.value.tv_nsec, 50000000);
}

TEST_F(Lumorak, Task0IsFalseAfterInitAndTrueFromTheFirstRunWhateverTheTick) {
    EXPECT_EQ(TASK0, 0);
    config_run__(0);
    EXPECT_EQ(TASK0, 1);
    EXPECT_EQ(p.TMP_1.value, 1);  // the body ran at tick 0 (LEVEL_IN 0 < 100)
    config_init__();
    EXPECT_EQ(TASK0, 0);
    config_run__(0xFFFFFFFFu);
    EXPECT_EQ(TASK0, 1);
}

TEST_F(Lumorak, InitRestoresInitialValuesAndKeepsEveryFlag) {
    force(p.FLAG_D, IEC_BOOL{0});
    force(p.TOF1.PT, IEC_TIME{1, 0});
    p.TMP_9.value = 1;
    config_init__();
    EXPECT_EQ(p.FLAG_D.value, 1);  // stored also into a forced cell
    EXPECT_EQ(p.FLAG_D.flags, CELL_TRACED | CELL_FORCED);
    EXPECT_EQ(p.TOF1.PT.value.tv_sec, 0);
    EXPECT_EQ(p.TOF1.PT.flags, CELL_TRACED | CELL_FORCED);
    EXPECT_EQ(p.TMP_9.value, 0);
    EXPECT_EQ(p.TOF0.EN.value, 1);
    EXPECT_EQ(p.TMP_9.flags, 0);  // the resource initialises with retain FALSE

    LUMORAK other{};
    LUMORAK_init__(&other, 1);
    EXPECT_EQ(other.OUT_A.flags, CELL_RETAINED);
    EXPECT_EQ(other.TOF2.T_START.flags, CELL_RETAINED);
    EXPECT_EQ(other.TMP_9.flags, CELL_RETAINED);
}

TEST(LumorakConstants, TickIs20MsWithoutWrap) {
    EXPECT_EQ(common_ticktime__, 20000000u);
    EXPECT_EQ(greatest_tick_count__, 0u);
}

}  // namespace
