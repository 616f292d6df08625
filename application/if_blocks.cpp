// FUNCTION_BLOCKs IF_WORD_BOOL, IF_BOOL_WORD and IF_WORD_WORD, generated from the library
// source:
//
//   IF_WORD_BOOL (VAR_INPUT IN : WORD; END_VAR VAR_OUTPUT OUT : BOOL; END_VAR
//                 VAR IF_LOW : BOOL := TRUE; IF_HIGH : BOOL := FALSE; CHOICE : BOOL;
//                 LIMIT : WORD := 16#8000; END_VAR)
//     IF IN > LIMIT THEN CHOICE := IF_HIGH; ELSE CHOICE := IF_LOW; END_IF; OUT := CHOICE;
//   IF_BOOL_WORD (VAR_INPUT IN : BOOL; END_VAR VAR_OUTPUT OUT : WORD; END_VAR
//                 VAR IF_FALSE : WORD := 0; IF_TRUE : WORD := 16#FFFF; CHOICE : WORD; END_VAR)
//     IF IN THEN CHOICE := IF_TRUE; ELSE CHOICE := IF_FALSE; END_IF; OUT := CHOICE;
//   IF_WORD_WORD (VAR_INPUT IN : WORD; END_VAR VAR_OUTPUT OUT : WORD; END_VAR
//                 VAR IF_LOW : WORD := 16#FFFF; IF_HIGH : WORD := 0; CHOICE : WORD;
//                 LIMIT : WORD := 16#7FFF; END_VAR)
//     IF IN > LIMIT THEN CHOICE := IF_HIGH; ELSE CHOICE := IF_LOW; END_IF; OUT := CHOICE;
#include "application/if_blocks.h"

void IF_WORD_BOOL_init__(IF_WORD_BOOL* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->IN, IEC_WORD{0}, retain);
    iec_init(data__->OUT, IEC_BOOL{0}, retain);
    iec_init(data__->IF_LOW, IEC_BOOL{1}, retain);
    iec_init(data__->IF_HIGH, IEC_BOOL{0}, retain);
    iec_init(data__->CHOICE, IEC_BOOL{0}, retain);
    iec_init(data__->LIMIT, IEC_WORD{0x8000}, retain);
}

void IF_WORD_BOOL_body__(IF_WORD_BOOL* data__) {
    // Control execution
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [&] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [&] { return IEC_BOOL{1}; });

    // Body
    if (iec_get(data__->IN) > iec_get(data__->LIMIT)) {
        iec_assign(data__->CHOICE, [&] { return iec_get(data__->IF_HIGH); });
    } else {
        iec_assign(data__->CHOICE, [&] { return iec_get(data__->IF_LOW); });
    }
    iec_assign(data__->OUT, [&] { return iec_get(data__->CHOICE); });
}

void IF_BOOL_WORD_init__(IF_BOOL_WORD* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->IN, IEC_BOOL{0}, retain);
    iec_init(data__->OUT, IEC_WORD{0}, retain);
    iec_init(data__->IF_FALSE, IEC_WORD{0}, retain);
    iec_init(data__->IF_TRUE, IEC_WORD{0xFFFF}, retain);
    iec_init(data__->CHOICE, IEC_WORD{0}, retain);
}

void IF_BOOL_WORD_body__(IF_BOOL_WORD* data__) {
    // Control execution
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [&] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [&] { return IEC_BOOL{1}; });

    // Body
    if (iec_get(data__->IN)) {
        iec_assign(data__->CHOICE, [&] { return iec_get(data__->IF_TRUE); });
    } else {
        iec_assign(data__->CHOICE, [&] { return iec_get(data__->IF_FALSE); });
    }
    iec_assign(data__->OUT, [&] { return iec_get(data__->CHOICE); });
}

void IF_WORD_WORD_init__(IF_WORD_WORD* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->IN, IEC_WORD{0}, retain);
    iec_init(data__->OUT, IEC_WORD{0}, retain);
    iec_init(data__->IF_LOW, IEC_WORD{0xFFFF}, retain);
    iec_init(data__->IF_HIGH, IEC_WORD{0}, retain);
    iec_init(data__->CHOICE, IEC_WORD{0}, retain);
    iec_init(data__->LIMIT, IEC_WORD{0x7FFF}, retain);
}

void IF_WORD_WORD_body__(IF_WORD_WORD* data__) {
    // Control execution
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [&] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [&] { return IEC_BOOL{1}; });

    // Body
    if (iec_get(data__->IN) > iec_get(data__->LIMIT)) {
        iec_assign(data__->CHOICE, [&] { return iec_get(data__->IF_HIGH); });
    } else {
        iec_assign(data__->CHOICE, [&] { return iec_get(data__->IF_LOW); });
    }
    iec_assign(data__->OUT, [&] { return iec_get(data__->CHOICE); });
}
