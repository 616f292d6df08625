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

TV_EXPORT LUMORAK RES0__INSTANCE0;
TV_EXPORT IEC_BOOL TASK0;

TV_EXPORT void RES0_init__(void);
TV_EXPORT void RES0_run__(uint32_t tick);
TV_EXPORT void LUMORAK_init__(LUMORAK* data__, IEC_BOOL retain);
TV_EXPORT void LUMORAK_body__(LUMORAK* data__);

// Local to the resource, not exported.
void TOF_init__(TOF* data__, IEC_BOOL retain);
void TOF_body__(TOF* data__);
