// The generated application's instance layouts: the TOF timer and the program LUMORAK, whose
// one instance RES0__INSTANCE0 the debugger's variable table points into member by member.
#pragma once

#include "cells/iec_types.h"
#include "runtime/export.h"

struct TOF {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_BOOL> IN;
    ValueCell<IEC_TIME> PT;
    ValueCell<IEC_BOOL> Q;
    ValueCell<IEC_TIME> ET;
    ValueCell<IEC_SINT> PHASE;
    ValueCell<IEC_BOOL> LAST_IN;
    ValueCell<IEC_TIME> NOW;
    ValueCell<IEC_TIME> T_START;
};

struct LUMORAK {
    ValueCell<IEC_BOOL> OUT_A;
    ValueCell<IEC_BOOL> OUT_B;
    ValueCell<IEC_BOOL> OUT_C;
    ValueCell<IEC_BOOL> FLAG_D;
    ValueCell<IEC_UINT> LEVEL_IN;
    ValueCell<IEC_UINT> SPARE_1;
    ValueCell<IEC_UINT> SPARE_2;
    ValueCell<IEC_UINT> SPARE_3;
    TOF TOF0;
    TOF TOF1;
    TOF TOF2;
    ValueCell<IEC_BOOL> TMP_1;
    ValueCell<IEC_BOOL> TMP_2;
    ValueCell<IEC_BOOL> TMP_3;
    ValueCell<IEC_BOOL> TMP_4;
    ValueCell<IEC_BOOL> TMP_5;
    ValueCell<IEC_BOOL> TMP_6;
    ValueCell<IEC_BOOL> TMP_7;
    ValueCell<IEC_BOOL> TMP_8;
    ValueCell<IEC_BOOL> TMP_9;
};

// The program instance of the resource RES0; the debugger's table points into it.
TV_EXPORT LUMORAK RES0__INSTANCE0;
// TASK0's activation flag: FALSE after RES0_init__, TRUE once the task has run. Written by the
// tick thread with relaxed stores; a host may read it.
TV_EXPORT IEC_BOOL TASK0;

// Start-up thread (config_init__), before the first cycle: TASK0 FALSE, and the program
// instance initialised with retain FALSE. Never blocks.
TV_EXPORT void RES0_init__(void);
// Tick thread (config_run__), once per cycle: TASK0, whose interval is one base tick, runs the
// program whatever the tick. Never blocks or allocates.
TV_EXPORT void RES0_run__(uint32_t tick);
// Any thread, before the instance is used: every variable to its initial value (FLAG_D TRUE,
// the rest FALSE, 0 or T#0s; the timers' own initial values), stored without regard to
// CELL_FORCED; with `retain` TRUE also CELL_RETAINED into every cell. No flag is cleared.
TV_EXPORT void LUMORAK_init__(LUMORAK* data__, IEC_BOOL retain);
// Tick thread: one scan of the program on the PLC time of the cycle (__CURRENT_TIME). Assigns
// no forced cell. Never blocks or allocates.
TV_EXPORT void LUMORAK_body__(LUMORAK* data__);

// Local to the resource, not exported. TOF_init__ as LUMORAK_init__ (EN and ENO TRUE, PT
// T#0s); TOF_body__ one call of the off-delay timer on the PLC time of the cycle.
void TOF_init__(TOF* data__, IEC_BOOL retain);
void TOF_body__(TOF* data__);
