// A skipped assignment does not evaluate its right-hand side: the program's calls of the
// comparison and AND instances are counted by wrapping them at link time (-Wl,--wrap).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>

// The hand-written reference under its own names: first, so that this file writes the program's.
#include "bench/reference/reference_names.h"
//
#include "bench/reference/lumorak.h"
#include "runtime/plc_frame.h"

namespace {
int lt_calls, ge_calls, and_calls;

// The program always calls with EN TRUE, no ENO and two operands.
int second_operand(va_list ap) {
    return va_arg(ap, int);
}
}  // namespace

// Mangled names of LT__BOOL__UINT, GE__BOOL__UINT and AND__BOOL__BOOL.
extern "C" IEC_BOOL __wrap__Z14LT__BOOL__UINThPhtiz(IEC_BOOL, IEC_BOOL*, IEC_UINT, int a, ...) {
    va_list ap;
    va_start(ap, a);
    int b = second_operand(ap);
    va_end(ap);
    ++lt_calls;
    return static_cast<IEC_UINT>(a) < static_cast<IEC_UINT>(b);
}
extern "C" IEC_BOOL __wrap__Z14GE__BOOL__UINThPhtiz(IEC_BOOL, IEC_BOOL*, IEC_UINT, int a, ...) {
    va_list ap;
    va_start(ap, a);
    int b = second_operand(ap);
    va_end(ap);
    ++ge_calls;
    return static_cast<IEC_UINT>(a) >= static_cast<IEC_UINT>(b);
}
extern "C" IEC_BOOL __wrap__Z15AND__BOOL__BOOLhPhtiz(IEC_BOOL, IEC_BOOL*, IEC_UINT, int a, ...) {
    va_list ap;
    va_start(ap, a);
    int b = second_operand(ap);
    va_end(ap);
    ++and_calls;
    return a != 0 && b != 0;
}

namespace {

TEST(LumorakCalls, AForcedTemporarySkipsTheCallThatWouldFeedIt) {
    config_init__();
    config_run__(1);
    EXPECT_EQ(lt_calls, 3);
    EXPECT_EQ(ge_calls, 3);
    EXPECT_EQ(and_calls, 3);

    RES0__INSTANCE0.TMP_3.flags |= CELL_TRACED | CELL_FORCED;  // AND of window A
    RES0__INSTANCE0.TMP_4.flags |= CELL_TRACED | CELL_FORCED;  // LT of window B
    config_run__(2);
    EXPECT_EQ(lt_calls, 3 + 2);
    EXPECT_EQ(ge_calls, 3 + 3);
    EXPECT_EQ(and_calls, 3 + 2);
}

}  // namespace
