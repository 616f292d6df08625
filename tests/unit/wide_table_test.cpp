// The debugger and the retain store on a table the program supplies that is wider than one
// 64-bit word and holds every kind of entry (tests/programs/wide_program.cpp), linked with the
// runtime archive alone, as a module built from a program is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "debugger/debug_table.h"
#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"
#include "tests/programs/wide_program.h"
#include "tests/support/plc_test.h"

namespace {

class WideTable : public PlcTest {
  protected:
    static void registered(std::initializer_list<std::pair<int, const void*>> entries) {
        suspendDebug(0);
        for (auto [index, force] : entries) RegisterDebugVariable(index, force);
        resumeDebug();
    }
    static std::vector<uint8_t> take_sample() {
        uint32_t tick = 0, size = 0;
        uint8_t* buffer = nullptr;
        EXPECT_EQ(GetDebugData(&tick, &size, &buffer), 0);
        std::vector<uint8_t> out(buffer, buffer + size);
        FreeDebugData();
        return out;
    }
};

TEST_F(WideTable, TheStorageIsSizedForTheTable) {
    EXPECT_EQ(dbgvardsc_count, kWideEntries);
    EXPECT_EQ(debug_buffer_size, kWideValueBytes);
    EXPECT_EQ(tv_debug_ever_forced_words, 4u);
    uint32_t sum = 0;
    for (const DebugVarDesc& d : tv_debug::table()) sum += TypeCodeSize(d.type);
    EXPECT_EQ(sum, debug_buffer_size);
}

// Forced entries on either side of the first bitmap word hold against the program, also when
// their cells are overwritten behind the debugger's back (as a program that read the flags just
// before the force would), while their neighbours go on changing.
TEST_F(WideTable, ForcesHoldInEveryWordOfTheBitmap) {
    ASSERT_EQ(start(), 0);
    const IEC_BOOL on = 1;
    const IEC_LREAL level = 2.5;
    const IEC_INT count = 1234;
    const IEC_DINT output = -7;
    registered({{3, &on}, {75, &level}, {kWideCounts + 68, &count}, {kWideOutput, &output}});
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.FLAGS[3]), 1);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVELS[5]), 2.5);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.COUNTS[68]), 1234);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVELS[6]), 1.5);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.COUNTS[67]), 3 * 67);

    iec_relaxed_store(RES0__INSTANCE0.COUNTS[68].value, IEC_INT{-1});
    iec_relaxed_store(RES0__INSTANCE0.LEVELS[5].value, IEC_LREAL{-1});
    iec_relaxed_store(WIDE_OUTPUT_STORAGE, IEC_DINT{99});
    cycle();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.COUNTS[68]), 1234);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.LEVELS[5]), 2.5);
    EXPECT_EQ(iec_relaxed_load(WIDE_OUTPUT_STORAGE), -7);  // a forced output, re-applied

    suspendDebug(0);
    ResetDebugVariables();
    resumeDebug();
    cycle();
    EXPECT_EQ(iec_get(RES0__INSTANCE0.COUNTS[68]), 1234 + 68);
}

// Every entry traced: the sample is each value in table order, a STRING as its length byte and
// the characters in use, the entry without type left out.
TEST_F(WideTable, ATraceOfEveryEntryPacksEachValueInTableOrder) {
    ASSERT_EQ(start(), 0);
    suspendDebug(0);
    for (uint32_t i = 0; i < kWideEntries; ++i) RegisterDebugVariable(static_cast<int>(i), nullptr);
    resumeDebug();
    for (int i = 0; i < 4; ++i) cycle();
    take_sample();  // the one left over from the cycles above
    cycle();
    const std::vector<uint8_t> sample = take_sample();

    std::vector<uint8_t> expected;
    for (uint32_t i = 0; i < kWideEntries; ++i) {
        const DebugVarDesc& d = dbgvardsc[i];
        void* real = nullptr;
        char flags = 0;
        const auto* visible = static_cast<const uint8_t*>(UnpackVar(&d, &real, &flags));
        if (visible == nullptr) continue;
        const uint32_t n = i == kWideName ? visible[0] + 1u : TypeCodeSize(d.type);
        expected.insert(expected.end(), visible, visible + n);
    }
    EXPECT_EQ(RES0__INSTANCE0.NAME.value.len, 5);
    EXPECT_EQ(sample, expected);
}

// A few entries of the wide table traced, registered out of order and spread over it (a flag, a
// level, the STRING, the last count, the output): the sample is exactly their values, in index
// order, whatever the program changes around them; after a reset and other registrations it is
// exactly the new ones'.
TEST_F(WideTable, AFewTracedEntriesGiveExactlyTheirValues) {
    ASSERT_EQ(start(), 0);
    auto expected = [](std::vector<uint32_t> indices) {
        std::sort(indices.begin(), indices.end());
        std::vector<uint8_t> out;
        for (uint32_t i : indices) {
            const DebugVarDesc& d = dbgvardsc[i];
            void* real = nullptr;
            char flags = 0;
            const auto* visible = static_cast<const uint8_t*>(UnpackVar(&d, &real, &flags));
            const uint32_t n = i == kWideName ? visible[0] + 1u : TypeCodeSize(d.type);
            out.insert(out.end(), visible, visible + n);
        }
        return out;
    };
    const std::vector<uint32_t> first = {kWideOutput, 75, kWideName, 3, kWideCounts + 68};
    suspendDebug(0);
    for (uint32_t i : first) RegisterDebugVariable(static_cast<int>(i), nullptr);
    resumeDebug();
    for (int round = 0; round < 3; ++round) {
        cycle();
        EXPECT_EQ(take_sample(), expected(first)) << "cycle " << round;
    }

    const std::vector<uint32_t> second = {kWideCounts, 69, 70};
    suspendDebug(0);
    ResetDebugVariables();
    for (uint32_t i : second) RegisterDebugVariable(static_cast<int>(i), nullptr);
    resumeDebug();
    cycle();
    EXPECT_EQ(take_sample(), expected(second));
}

// Every entry retained: the last cycle saves them all, and the next start restores them over
// the program's initial values.
TEST_F(WideTable, RetainedValuesOfEveryEntryComeBackAfterARestart) {
    for (const DebugVarDesc& d : tv_debug::table()) {
        if (d.type < TYPE_CODE_POINTER_BASE) *tv_debug::flags_of(d) |= CELL_RETAINED;
    }
    tvt_clock_set(1700000000, 0);
    ASSERT_EQ(start(), 0);
    for (int i = 0; i < 7; ++i) cycle();
    stop();
    std::vector<uint8_t> saved(reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0),
                               reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0 + 1));

    ASSERT_EQ(start(), 0);
    const std::vector<uint8_t> restored(reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0),
                                        reinterpret_cast<const uint8_t*>(&RES0__INSTANCE0 + 1));
    EXPECT_EQ(restored, saved);
    EXPECT_EQ(iec_get(RES0__INSTANCE0.COUNTS[10]), 80);  // 8 cycles, the last one the stop's
}

}  // namespace
