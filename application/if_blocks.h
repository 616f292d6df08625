// Library blocks that map an input to one of two configurable values. Instances are plain
// structures of cells in declaration order, like every generated POU.
//
// The init functions run on any thread before the instance is used; the bodies run on the
// thread that executes the caller's cycle. None of them blocks, none has a result.
#pragma once

#include "cells/iec_types.h"
#include "runtime/export.h"

// OUT := IF_HIGH when IN > LIMIT (unsigned, strict), else IF_LOW.
struct IF_WORD_BOOL {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_WORD> IN;
    ValueCell<IEC_BOOL> OUT;
    ValueCell<IEC_BOOL> IF_LOW;
    ValueCell<IEC_BOOL> IF_HIGH;
    ValueCell<IEC_BOOL> CHOICE;
    ValueCell<IEC_WORD> LIMIT;
};

// OUT := IF_TRUE when IN is TRUE (any non-zero byte), else IF_FALSE.
struct IF_BOOL_WORD {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_BOOL> IN;
    ValueCell<IEC_WORD> OUT;
    ValueCell<IEC_WORD> IF_FALSE;
    ValueCell<IEC_WORD> IF_TRUE;
    ValueCell<IEC_WORD> CHOICE;
};

// OUT := IF_HIGH when IN > LIMIT (unsigned, strict), else IF_LOW.
struct IF_WORD_WORD {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_WORD> IN;
    ValueCell<IEC_WORD> OUT;
    ValueCell<IEC_WORD> IF_LOW;
    ValueCell<IEC_WORD> IF_HIGH;
    ValueCell<IEC_WORD> CHOICE;
    ValueCell<IEC_WORD> LIMIT;
};

TV_EXPORT void IF_WORD_BOOL_init__(IF_WORD_BOOL* data__, IEC_BOOL retain);
TV_EXPORT void IF_WORD_BOOL_body__(IF_WORD_BOOL* data__);
TV_EXPORT void IF_BOOL_WORD_init__(IF_BOOL_WORD* data__, IEC_BOOL retain);
TV_EXPORT void IF_BOOL_WORD_body__(IF_BOOL_WORD* data__);
TV_EXPORT void IF_WORD_WORD_init__(IF_WORD_WORD* data__, IEC_BOOL retain);
TV_EXPORT void IF_WORD_WORD_body__(IF_WORD_WORD* data__);
