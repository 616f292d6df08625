// PROGRAM LUMORAK, generated from the project source below: three windows on LEVEL_IN, each
// driving its output through a 50 ms off-delay. The windows run in the order A, B, C, on the
// timers TOF2, TOF1, TOF0.
//
//   PROGRAM LUMORAK
//     VAR OUT_A, OUT_B, OUT_C : BOOL; FLAG_D : BOOL := TRUE; END_VAR
//     VAR LEVEL_IN, SPARE_1, SPARE_2, SPARE_3 : UINT; END_VAR
//     VAR TOF0, TOF1, TOF2 : TOF; END_VAR
//     TOF2(IN := LEVEL_IN < 100 AND LEVEL_IN >= 90, PT := T#50ms);   (* window A *)
//     OUT_A := TOF2.Q;
//     TOF1(IN := LEVEL_IN < 130 AND LEVEL_IN >= 120, PT := T#50ms);  (* window B *)
//     OUT_B := TOF1.Q;
//     TOF0(IN := LEVEL_IN < 85 AND LEVEL_IN >= 75, PT := T#50ms);    (* window C *)
//     OUT_C := TOF0.Q;
//   END_PROGRAM
#include "bench/reference/lumorak.h"

#include "bench/reference/standard_functions.h"

void LUMORAK_init__(LUMORAK* data__, IEC_BOOL retain) {
    iec_init(data__->OUT_A, IEC_BOOL{0}, retain);
    iec_init(data__->OUT_B, IEC_BOOL{0}, retain);
    iec_init(data__->OUT_C, IEC_BOOL{0}, retain);
    iec_init(data__->FLAG_D, IEC_BOOL{1}, retain);
    iec_init(data__->LEVEL_IN, IEC_UINT{0}, retain);
    iec_init(data__->SPARE_1, IEC_UINT{0}, retain);
    iec_init(data__->SPARE_2, IEC_UINT{0}, retain);
    iec_init(data__->SPARE_3, IEC_UINT{0}, retain);
    TOF_init__(&data__->TOF0, retain);
    TOF_init__(&data__->TOF1, retain);
    TOF_init__(&data__->TOF2, retain);
    iec_init(data__->TMP_1, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_2, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_3, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_4, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_5, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_6, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_7, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_8, IEC_BOOL{0}, retain);
    iec_init(data__->TMP_9, IEC_BOOL{0}, retain);
}

void LUMORAK_body__(LUMORAK* data__) {
    // Window A
    iec_assign(data__->TMP_1,
               [&] { return LT__BOOL__UINT(1, nullptr, 2, iec_get(data__->LEVEL_IN), 100); });
    iec_assign(data__->TMP_2,
               [&] { return GE__BOOL__UINT(1, nullptr, 2, iec_get(data__->LEVEL_IN), 90); });
    iec_assign(data__->TMP_3, [&] {
        return AND__BOOL__BOOL(1, nullptr, 2, iec_get(data__->TMP_1), iec_get(data__->TMP_2));
    });
    iec_assign(data__->TOF2.IN, [&] { return iec_get(data__->TMP_3); });
    iec_assign(data__->TOF2.PT, [&] { return IEC_TIME{0, 50000000}; });
    TOF_body__(&data__->TOF2);
    iec_assign(data__->OUT_A, [&] { return iec_get(data__->TOF2.Q); });

    // Window B
    iec_assign(data__->TMP_4,
               [&] { return LT__BOOL__UINT(1, nullptr, 2, iec_get(data__->LEVEL_IN), 130); });
    iec_assign(data__->TMP_5,
               [&] { return GE__BOOL__UINT(1, nullptr, 2, iec_get(data__->LEVEL_IN), 120); });
    iec_assign(data__->TMP_6, [&] {
        return AND__BOOL__BOOL(1, nullptr, 2, iec_get(data__->TMP_4), iec_get(data__->TMP_5));
    });
    iec_assign(data__->TOF1.IN, [&] { return iec_get(data__->TMP_6); });
    iec_assign(data__->TOF1.PT, [&] { return IEC_TIME{0, 50000000}; });
    TOF_body__(&data__->TOF1);
    iec_assign(data__->OUT_B, [&] { return iec_get(data__->TOF1.Q); });

    // Window C
    iec_assign(data__->TMP_7,
               [&] { return LT__BOOL__UINT(1, nullptr, 2, iec_get(data__->LEVEL_IN), 85); });
    iec_assign(data__->TMP_8,
               [&] { return GE__BOOL__UINT(1, nullptr, 2, iec_get(data__->LEVEL_IN), 75); });
    iec_assign(data__->TMP_9, [&] {
        return AND__BOOL__BOOL(1, nullptr, 2, iec_get(data__->TMP_7), iec_get(data__->TMP_8));
    });
    iec_assign(data__->TOF0.IN, [&] { return iec_get(data__->TMP_9); });
    iec_assign(data__->TOF0.PT, [&] { return IEC_TIME{0, 50000000}; });
    TOF_body__(&data__->TOF0);
    iec_assign(data__->OUT_C, [&] { return iec_get(data__->TOF0.Q); });
}
