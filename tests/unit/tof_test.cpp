// The off-delay timer on the PLC time of each call, forcing-aware.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "plc_program.h"
#include "runtime/plc_frame.h"
#include "tests/support/cells.h"

namespace {

// Call this before each TOF_body__: the timer takes its NOW from this time unless NOW is forced.
// The last value stays in place after a test.
void set_plc_time(IEC_TIME t) {
    std::atomic_ref<IEC_TIME>(__CURRENT_TIME).store(t, std::memory_order_release);
}

// One call of the timer: the inputs to set and the outputs expected once it returns.
struct Step {
    IEC_TIME now;  // PLC time of the call
    IEC_BOOL en, in;
    IEC_BOOL q;  // expected after the call
    IEC_TIME et;
    // 0 while not timing, 1 from the fall of IN, 2 once PT has elapsed.
    IEC_SINT phase;
};

// The steps run in order on one instance, so each row starts from the state the row before left
// behind.
struct Scenario {
    const char* name;
    IEC_TIME pt;
    void (*prepare)(TOF&);  // forcing before the first call, or null
    std::vector<Step> steps;
};

// Nothing carries into the seconds, so keep msec within 0 to 999: ms(10, 970) is {10, 970000000}.
constexpr IEC_TIME ms(int32_t sec, int32_t msec) {
    return IEC_TIME{sec, msec * 1000000};
}

TEST(Tof, FollowsItsPhasesOnThePlcTime) {
    // ET is NOW - T_START while timing, with a borrow across the second: 11.010 - 10.990 gives 20
    // ms. Once T_START + PT <= NOW, ET is set to PT and not to the time really passed, so a fall
    // at 2.080 seen again at 2.140 reports 50 ms, not 60. The call that sees the fall does not
    // test the time, which is why even PT 0 keeps Q for that call. The forced ET of 7.007 s is far
    // above PT, yet PHASE stays 1 at 6.040: the time-out does not depend on the ET cell.
    const Scenario scenarios[] = {
        {"50 ms in 20 ms calls across a second boundary",
         ms(0, 50),
         nullptr,
         {
             {ms(10, 970), 1, 1, 1, ms(0, 0), 0},
             {ms(10, 990), 1, 0, 1, ms(0, 0), 1},  // the fall: T_START, ET still 0
             {ms(11, 10), 1, 0, 1, ms(0, 20), 1},
             {ms(11, 30), 1, 0, 1, ms(0, 40), 1},
             {ms(11, 50), 1, 0, 0, ms(0, 50), 2},  // 11.040 <= 11.050: time is up
             {ms(11, 70), 1, 0, 0, ms(0, 50), 2},
             {ms(11, 90), 1, 1, 1, ms(0, 0), 0},
         }},
        {"PT 0 holds Q for the call of the fall only",
         ms(0, 0),
         nullptr,
         {
             {ms(1, 0), 1, 1, 1, ms(0, 0), 0},
             {ms(1, 20), 1, 0, 1, ms(0, 0), 1},
             {ms(1, 40), 1, 0, 0, ms(0, 0), 2},
         }},
        {"IN rising while timing stops the timer at once",
         ms(0, 50),
         nullptr,
         {
             {ms(2, 0), 1, 1, 1, ms(0, 0), 0},
             {ms(2, 20), 1, 0, 1, ms(0, 0), 1},
             {ms(2, 40), 1, 0, 1, ms(0, 20), 1},
             {ms(2, 60), 1, 1, 1, ms(0, 0), 0},
             {ms(2, 80), 1, 0, 1, ms(0, 0), 1},  // a new fall restarts from here
             {ms(2, 140), 1, 0, 0, ms(0, 50), 2},
         }},
        {"EN FALSE freezes the timer and the edge memory",
         ms(0, 50),
         nullptr,
         {
             {ms(3, 0), 1, 1, 1, ms(0, 0), 0},
             {ms(3, 20), 0, 1, 1, ms(0, 0), 0},
             {ms(3, 40), 0, 0, 1, ms(0, 0), 0},  // fell while disabled: nothing moves
             {ms(3, 500), 0, 0, 1, ms(0, 0), 0},
             {ms(3, 520), 1, 0, 1, ms(0, 0), 1},  // LAST_IN still TRUE: the edge is seen now
             {ms(3, 540), 0, 0, 1, ms(0, 0), 1},  // frozen while timing, too
             {ms(3, 900), 1, 0, 0, ms(0, 50), 2},
         }},
        {"a forced NOW freezes the timer's notion of time",
         ms(0, 50),
         [](TOF& t) { force(t.NOW, ms(4, 0)); },
         {
             {ms(4, 0), 1, 1, 1, ms(0, 0), 0},
             {ms(4, 20), 1, 0, 1, ms(0, 0), 1},  // T_START := NOW = 4.000
             {ms(4, 40), 1, 0, 1, ms(0, 0), 1},  // still 4.000 - 4.000
             {ms(9, 0), 1, 0, 1, ms(0, 0), 1},
         }},
        {"a forced Q keeps its value while PHASE and ET go on",
         ms(0, 50),
         [](TOF& t) { force(t.Q, IEC_BOOL{1}); },
         {
             {ms(5, 0), 1, 0, 1, ms(0, 0), 0},
             {ms(5, 20), 1, 1, 1, ms(0, 0), 0},
             {ms(5, 40), 1, 0, 1, ms(0, 0), 1},
             {ms(5, 60), 1, 0, 1, ms(0, 20), 1},
             {ms(5, 100), 1, 0, 1, ms(0, 50), 2},
         }},
        {"a forced ET keeps its value through every phase",
         ms(0, 50),
         [](TOF& t) { force(t.ET, ms(7, 7)); },
         {
             {ms(6, 0), 1, 1, 1, ms(7, 7), 0},
             {ms(6, 20), 1, 0, 1, ms(7, 7), 1},
             {ms(6, 40), 1, 0, 1, ms(7, 7), 1},
             {ms(6, 80), 1, 0, 0, ms(7, 7), 2},
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        TOF tof{};
        // Init has to come before PT and the forcing, because it stores defaults even into forced
        // cells and would overwrite both.
        TOF_init__(&tof, 0);
        tof.PT.value = s.pt;
        if (s.prepare) s.prepare(tof);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step& st = s.steps[i];
            SCOPED_TRACE(testing::Message() << "call " << i);
            set_plc_time(st.now);
            tof.EN.value = st.en;
            tof.IN.value = st.in;
            TOF_body__(&tof);
            // ENO follows EN in the disabled calls too, while the other outputs keep their last
            // values.
            EXPECT_EQ(tof.ENO.value, st.en);
            EXPECT_EQ(tof.Q.value, st.q);
            EXPECT_EQ(tof.ET.value.tv_sec, st.et.tv_sec);
            EXPECT_EQ(tof.ET.value.tv_nsec, st.et.tv_nsec);
            EXPECT_EQ(tof.PHASE.value, st.phase);
        }
    }
}

TEST(Tof, InitStoresDefaultsEvenIntoForcedCellsAndOnlyAddsRetained) {
    TOF tof{};
    force(tof.Q, IEC_BOOL{1});
    // Set non-zero, like the forced Q, so that the defaults checked below must come from init.
    tof.PHASE.value = 2;
    TOF_init__(&tof, 1);
    EXPECT_EQ(tof.EN.value, 1);
    EXPECT_EQ(tof.ENO.value, 1);
    EXPECT_EQ(tof.Q.value, 0);
    EXPECT_EQ(tof.PHASE.value, 0);
    // The value went back to 0 but the force bits survived: init only ORs the retained bit into
    // the flags.
    EXPECT_EQ(tof.Q.flags, CELL_TRACED | CELL_FORCED | CELL_RETAINED);
    EXPECT_EQ(tof.T_START.flags, CELL_RETAINED);
    // A retain argument of 0 leaves the bit from the first init in place, so only a fresh instance
    // starts without it.
    TOF_init__(&tof, 0);
    EXPECT_EQ(tof.T_START.flags, CELL_RETAINED);  // never cleared
}

}  // namespace
