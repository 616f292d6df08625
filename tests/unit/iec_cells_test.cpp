// The type-code sizes and the assignment rule for forced cells.
#include <gtest/gtest.h>

#include "cells/iec_types.h"

// Pins down the size lookup for type codes, which repeats every 20 codes and gives 0 from 60
// upwards, and how iec_assign and iec_init treat a forced cell.
TEST(TypeCodeSize, RepeatsTheTwentyBaseSizesForEachVariantAndIsZeroAbove59) {
    const uint32_t base[20] = {4, 8, 1, 2, 4, 8, 1, 2, 4, 8, 8, 1, 2, 4, 8, 1, 127, 8, 8, 8};
    for (TypeCode code = 0; code < 60; ++code)
        EXPECT_EQ(TypeCodeSize(code), base[code % 20]) << code;
    // 16, 36 and 56 all leave remainder 16 when divided by 20, so they share the size 127.
    for (TypeCode code : {16u, 36u, 56u}) EXPECT_EQ(TypeCodeSize(code), 127u);
    EXPECT_EQ(TypeCodeSize(TIME_ENUM), 8u);
    for (TypeCode code : {60u, 61u, 80u, 0x7FFFFFFFu, 0xFFFFFFFFu})
        EXPECT_EQ(TypeCodeSize(code), 0u);
}

TEST(IecAssign, ForcedCellKeepsItsValueAndTheRightHandSideIsNotEvaluated) {
    ValueCell<IEC_UINT> cell{95, CELL_TRACED | CELL_FORCED};
    int evaluated = 0;
    // The right-hand side is passed as a callable, so a forced cell can skip it; the counter
    // proves that it did not run.
    iec_assign(cell, [&] {
        ++evaluated;
        return IEC_UINT{7};
    });
    EXPECT_EQ(cell.value, 95);
    EXPECT_EQ(evaluated, 0);

    cell.flags = CELL_TRACED;
    iec_assign(cell, [&] {
        ++evaluated;
        return IEC_UINT{7};
    });
    EXPECT_EQ(cell.value, 7);
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(cell.flags, CELL_TRACED);
}

TEST(IecInit, StoresAlsoIntoForcedCellsAndOnlyAddsRetained) {
    ValueCell<IEC_BOOL> cell{0, CELL_TRACED | CELL_FORCED};
    iec_init(cell, IEC_BOOL{1}, IEC_BOOL{0});
    EXPECT_EQ(cell.value, 1);
    EXPECT_EQ(cell.flags, CELL_TRACED | CELL_FORCED);
    // The value is stored despite CELL_FORCED, and a nonzero third argument adds CELL_RETAINED
    // without clearing the other flags.
    iec_init(cell, IEC_BOOL{0}, IEC_BOOL{1});
    EXPECT_EQ(cell.value, 0);
    EXPECT_EQ(cell.flags, CELL_TRACED | CELL_FORCED | CELL_RETAINED);
}
