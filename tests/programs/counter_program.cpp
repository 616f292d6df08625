// A program of one variable in the form the compiler emits, built outside the module's own
// build against the runtime archive with nothing but the toolchain file's flags:
//   PROGRAM COUNTER VAR CYCLES : UDINT; END_VAR CYCLES := CYCLES + 1; END_PROGRAM
// run as RES0.INSTANCE0 in TASK0 every 5 ms.
#include "cells/iec_types.h"
#include "debugger/variable_table.h"
#include "runtime/plc_frame.h"

struct COUNTER {
    ValueCell<IEC_UDINT> CYCLES;
};

COUNTER RES0__INSTANCE0;

static void COUNTER_init__(COUNTER* data__, IEC_BOOL retain) {
    iec_init(data__->CYCLES, IEC_UDINT{0}, retain);
}

static void COUNTER_body__(COUNTER* data__) {
    iec_assign(data__->CYCLES,
               [&] { return static_cast<IEC_UDINT>(iec_get(data__->CYCLES) + 1u); });
}

uint64_t common_ticktime__ = 5000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {
    COUNTER_init__(&RES0__INSTANCE0, 0);
}

void config_run__(uint32_t tick) {
    (void)tick;
    COUNTER_body__(&RES0__INSTANCE0);
}

const DebugVarDesc dbgvardsc[] = {
    {&RES0__INSTANCE0.CYCLES, UDINT_ENUM},
};
const uint32_t dbgvardsc_count = 1;

TV_DEBUG_STORAGE(1, 4)
