// FUNCTION_BLOCK TOF, generated from the library source below. It times on the PLC time of
// the current cycle, so it advances in steps of the cycle period.
//
//   FUNCTION_BLOCK TOF
//     VAR_INPUT IN : BOOL; PT : TIME; END_VAR
//     VAR_OUTPUT Q : BOOL; ET : TIME; END_VAR
//     VAR PHASE : SINT := 0; LAST_IN : BOOL; NOW : TIME; T_START : TIME; END_VAR
//     NOW := __CURRENT_TIME;
//     IF PHASE = 0 AND LAST_IN AND NOT IN THEN
//       PHASE := 1; T_START := NOW;
//     ELSIF IN THEN
//       ET := T#0s; PHASE := 0;
//     ELSIF PHASE = 1 THEN
//       IF T_START + PT <= NOW THEN PHASE := 2; ET := PT;
//       ELSE ET := NOW - T_START; END_IF;
//     END_IF;
//     Q := IN OR PHASE = 1;
//     LAST_IN := IN;
//   END_FUNCTION_BLOCK
#include "bench/reference/lumorak.h"
#include "bench/reference/standard_functions.h"
#include "cells/iec_time.h"
#include "runtime/plc_frame.h"

void TOF_init__(TOF* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->IN, IEC_BOOL{0}, retain);
    iec_init(data__->PT, IEC_TIME{0, 0}, retain);
    iec_init(data__->Q, IEC_BOOL{0}, retain);
    iec_init(data__->ET, IEC_TIME{0, 0}, retain);
    iec_init(data__->PHASE, IEC_SINT{0}, retain);
    iec_init(data__->LAST_IN, IEC_BOOL{0}, retain);
    iec_init(data__->NOW, IEC_TIME{0, 0}, retain);
    iec_init(data__->T_START, IEC_TIME{0, 0}, retain);
}

void TOF_body__(TOF* data__) {
    // Control execution
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [&] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [&] { return IEC_BOOL{1}; });

    // Body
    iec_assign(data__->NOW, [&] { return plc_current_time(); });
    if (iec_get(data__->PHASE) == 0 && iec_get(data__->LAST_IN) && !iec_get(data__->IN)) {
        iec_assign(data__->PHASE, [&] { return IEC_SINT{1}; });
        iec_assign(data__->T_START, [&] { return iec_get(data__->NOW); });
    } else if (iec_get(data__->IN)) {
        iec_assign(data__->ET, [&] { return IEC_TIME{0, 0}; });
        iec_assign(data__->PHASE, [&] { return IEC_SINT{0}; });
    } else if (iec_get(data__->PHASE) == 1) {
        if (LE_TIME(1, nullptr, 2, iec_time_add(iec_get(data__->T_START), iec_get(data__->PT)),
                    iec_get(data__->NOW))) {
            iec_assign(data__->PHASE, [&] { return IEC_SINT{2}; });
            iec_assign(data__->ET, [&] { return iec_get(data__->PT); });
        } else {
            iec_assign(data__->ET, [&] {
                return iec_time_sub(iec_get(data__->NOW), iec_get(data__->T_START));
            });
        }
    }
    iec_assign(data__->Q, [&] { return iec_get(data__->IN) || iec_get(data__->PHASE) == 1; });
    iec_assign(data__->LAST_IN, [&] { return iec_get(data__->IN); });
}
