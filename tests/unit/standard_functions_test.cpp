// The standard-function instances as generated code calls them: EN/ENO, a count, operands.
#include "bench/reference/standard_functions.h"

#include <gtest/gtest.h>

namespace {

// The three comparisons share one signature, so a single table of function pointers drives them
// all. A list holds when each neighbouring pair holds, and with fewer than two operands there is
// no pair to fail, so the result is 1.
TEST(StandardFunctions, UintComparisonsFoldTheOperandListUnsigned) {
    struct Case {
        const char* what;
        // The count comes third and the first operand is a named int; the rest pass through the
        // ellipsis, where narrow integers are promoted to int.
        IEC_BOOL (*fn)(IEC_BOOL, IEC_BOOL*, IEC_UINT, int, ...);
        IEC_UINT count;
        IEC_UINT a, b, c;
        IEC_BOOL expected;
    };
    // The broken chains hold between first and last operand but fail between neighbours: LT on 1,
    // 3, 2 passes 1 < 3 and fails 3 < 2. The single-operand rows carry a second value that would
    // turn the result to 0 if it were read past the count.
    const Case cases[] = {
        {"LT equal", LT__BOOL__UINT, 2, 5, 5, 0, 0},
        {"LT below", LT__BOOL__UINT, 2, 4, 5, 0, 1},
        {"LT unsigned", LT__BOOL__UINT, 2, 0, 65535, 0, 1},
        {"LT unsigned reversed", LT__BOOL__UINT, 2, 65535, 0, 0, 0},
        {"LT chain broken", LT__BOOL__UINT, 3, 1, 3, 2, 0},
        {"LT chain rising", LT__BOOL__UINT, 3, 1, 2, 3, 1},
        {"LT single operand", LT__BOOL__UINT, 1, 9, 0, 0, 1},
        {"LT no operand", LT__BOOL__UINT, 0, 9, 0, 0, 1},
        {"GE equal", GE__BOOL__UINT, 2, 5, 5, 0, 1},
        {"GE below", GE__BOOL__UINT, 2, 4, 5, 0, 0},
        {"GE unsigned", GE__BOOL__UINT, 2, 65535, 0, 0, 1},
        {"GE chain falling", GE__BOOL__UINT, 3, 3, 3, 1, 1},
        {"GE chain broken", GE__BOOL__UINT, 3, 3, 1, 2, 0},
        {"GE single operand", GE__BOOL__UINT, 1, 0, 9, 0, 1},
        {"EQ equal", EQ__BOOL__UINT, 2, 7, 7, 0, 1},
        {"EQ differs", EQ__BOOL__UINT, 2, 7, 8, 0, 0},
        {"EQ third differs", EQ__BOOL__UINT, 3, 7, 7, 6, 0},
        {"EQ single operand", EQ__BOOL__UINT, 1, 7, 8, 0, 1},
    };
    for (const Case& c : cases) {
        // Starts at 0 so that the 1 expected below must have been written by the call.
        IEC_BOOL eno = 0;
        EXPECT_EQ(c.fn(1, &eno, c.count, c.a, c.b, c.c), c.expected) << c.what;
        EXPECT_EQ(eno, 1) << c.what;  // ENO follows EN, also when the comparison is FALSE
    }
}

TEST(StandardFunctions, AndIsTrueExactlyWhenEveryOperandIsNonZero) {
    IEC_BOOL t = 1, f = 0;
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, t, t), 1);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, t, f), 0);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 2, f, t), 0);
    // A byte of 7 counts as TRUE, and the result is still 1.
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 3, t, IEC_BOOL{7}, t), 1);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 3, t, t, f), 0);
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 1, f), 0);  // a single operand comes back as passed
    EXPECT_EQ(AND__BOOL__BOOL(1, nullptr, 1, t), 1);
}

TEST(StandardFunctions, AddWrapsModulo65536) {
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 2, IEC_UINT{65535}, IEC_UINT{1}), 0);
    // 40000 + 30000 is 70000, and 70000 - 65536 leaves 4464.
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 2, IEC_UINT{40000}, IEC_UINT{30000}), 4464);
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 3, IEC_UINT{1}, IEC_UINT{2}, IEC_UINT{3}), 6);
    EXPECT_EQ(ADD__UINT__UINT(1, nullptr, 1, IEC_UINT{123}), 123);
}

TEST(StandardFunctions, LeTimeComparesSecondsThenNanoseconds) {
    struct Case {
        IEC_TIME a, b;
        IEC_BOOL expected;
    };
    // Nanoseconds decide only when the seconds are equal. Negative times carry the sign in both
    // fields: {-1, -999000000} is -1.999 s.
    const Case cases[] = {
        {{5, 999000000}, {6, 0}, 1},   {{6, 0}, {5, 999000000}, 0}, {{6, 5}, {6, 5}, 1},
        {{6, 6}, {6, 5}, 0},           {{-1, 0}, {0, 0}, 1},        {{0, -500000000}, {0, 0}, 1},
        {{0, 0}, {-1, -999000000}, 0},
    };
    for (const Case& c : cases) {
        IEC_BOOL eno = 0;
        EXPECT_EQ(LE_TIME(1, &eno, 2, c.a, c.b), c.expected)
            << c.a.tv_sec << "," << c.a.tv_nsec << " <= " << c.b.tv_sec << "," << c.b.tv_nsec;
        EXPECT_EQ(eno, 1);
    }
    // 2 s <= 1.000000005 s fails in the second pair, although the first operand is below the last.
    EXPECT_EQ(LE_TIME(1, nullptr, 3, IEC_TIME{1, 0}, IEC_TIME{2, 0}, IEC_TIME{1, 5}), 0);
    EXPECT_EQ(LE_TIME(1, nullptr, 3, IEC_TIME{1, 0}, IEC_TIME{1, 0}, IEC_TIME{1, 5}), 1);
    EXPECT_EQ(LE_TIME(1, nullptr, 1, IEC_TIME{9, 0}), 1);
}

TEST(StandardFunctions, DisabledInstancesReturnZeroAndClearEno) {
    // Starts at 1 so that clearing is visible. Enabled, each call below would return non-zero, so
    // the zeros come from EN alone.
    IEC_BOOL eno[6] = {1, 1, 1, 1, 1, 1};
    EXPECT_EQ(LT__BOOL__UINT(0, &eno[0], 2, IEC_UINT{1}, IEC_UINT{2}), 0);
    EXPECT_EQ(GE__BOOL__UINT(0, &eno[1], 2, IEC_UINT{2}, IEC_UINT{1}), 0);
    EXPECT_EQ(EQ__BOOL__UINT(0, &eno[2], 2, IEC_UINT{1}, IEC_UINT{1}), 0);
    EXPECT_EQ(AND__BOOL__BOOL(0, &eno[3], 2, IEC_BOOL{1}, IEC_BOOL{1}), 0);
    EXPECT_EQ(ADD__UINT__UINT(0, &eno[4], 2, IEC_UINT{1}, IEC_UINT{2}), 0);
    EXPECT_EQ(LE_TIME(0, &eno[5], 2, IEC_TIME{0, 0}, IEC_TIME{1, 0}), 0);
    for (IEC_BOOL e : eno) EXPECT_EQ(e, 0);
    // Any non-zero EN byte enables, and a null ENO is allowed either way.
    EXPECT_EQ(LT__BOOL__UINT(2, nullptr, 2, IEC_UINT{1}, IEC_UINT{2}), 1);
    EXPECT_EQ(LT__BOOL__UINT(0, nullptr, 2, IEC_UINT{1}, IEC_UINT{2}), 0);
}

}  // namespace
