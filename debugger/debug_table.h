// The variable table of the program instance, built at compile time from the instance layout
// in application/lumorak.h. The entry's index is the host's number for the variable;
// debugger/debug_variables.json describes the same entries for the host, and a test keeps the
// two in step.
#pragma once

#include "application/lumorak.h"
#include "debugger/debug_cell.h"
#include "debugger/plc_debugger.h"

#define TV_VAR(member, code)          \
    DebugVarDesc {                    \
        &RES0__INSTANCE0.member, code \
    }
#define TV_TOF(tof)                                                                               \
    TV_VAR(tof.EN, BOOL_ENUM), TV_VAR(tof.ENO, BOOL_ENUM), TV_VAR(tof.IN, BOOL_ENUM),             \
        TV_VAR(tof.PT, TIME_ENUM), TV_VAR(tof.Q, BOOL_ENUM), TV_VAR(tof.ET, TIME_ENUM),           \
        TV_VAR(tof.PHASE, SINT_ENUM), TV_VAR(tof.LAST_IN, BOOL_ENUM), TV_VAR(tof.NOW, TIME_ENUM), \
        TV_VAR(tof.T_START, TIME_ENUM)

// Inline: one table, at one address, for every translation unit that includes this header.
inline constexpr DebugVarDesc dbgvardsc[DEBUG_VARIABLE_COUNT] = {
    TV_VAR(OUT_A, BOOL_ENUM),
    TV_VAR(OUT_B, BOOL_ENUM),
    TV_VAR(OUT_C, BOOL_ENUM),
    TV_VAR(FLAG_D, BOOL_ENUM),
    TV_VAR(LEVEL_IN, UINT_ENUM),
    TV_VAR(SPARE_1, UINT_ENUM),
    TV_VAR(SPARE_2, UINT_ENUM),
    TV_VAR(SPARE_3, UINT_ENUM),
    TV_TOF(TOF0),
    TV_TOF(TOF1),
    TV_TOF(TOF2),
    TV_VAR(TMP_1, BOOL_ENUM),
    TV_VAR(TMP_2, BOOL_ENUM),
    TV_VAR(TMP_3, BOOL_ENUM),
    TV_VAR(TMP_4, BOOL_ENUM),
    TV_VAR(TMP_5, BOOL_ENUM),
    TV_VAR(TMP_6, BOOL_ENUM),
    TV_VAR(TMP_7, BOOL_ENUM),
    TV_VAR(TMP_8, BOOL_ENUM),
    TV_VAR(TMP_9, BOOL_ENUM),
};

#undef TV_TOF
#undef TV_VAR

// A sample holds each entry at most once and never more than its value size, so the sum of the
// sizes bounds every sample.
constexpr uint32_t debug_table_value_bytes() {
    uint32_t sum = 0;
    for (const DebugVarDesc& d : dbgvardsc) sum += TypeCodeSize(d.type);
    return sum;
}
inline constexpr uint32_t debug_buffer_size = debug_table_value_bytes();
static_assert(debug_buffer_size == 135);
