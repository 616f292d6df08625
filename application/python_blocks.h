// The library blocks that have the host's Python interpreter evaluate a text: PYTHON_EVAL (one
// evaluation per rising edge of REQ), PYTHON_POLL (evaluations back to back while REQ is TRUE)
// and PYTHON_GEAR (a PYTHON_EVAL triggered every PERIOD-th call while REQ is TRUE).
// All run on the tick thread, never block and never allocate.
#pragma once

#include "cells/iec_types.h"
#include "python_bridge/py_ext.h"
#include "runtime/export.h"

// PYTHON_EVAL and PYTHON_POLL have the same variables: the exchange record.
typedef PyExchangeRecord PYTHON_EVAL;
typedef PyExchangeRecord PYTHON_POLL;

struct PYTHON_GEAR {
    ValueCell<IEC_BOOL> EN;
    ValueCell<IEC_BOOL> ENO;
    ValueCell<IEC_UINT> PERIOD;
    ValueCell<IEC_BOOL> REQ;
    ValueCell<IEC_STRING> SCRIPT;
    ValueCell<IEC_BOOL> DONE;
    ValueCell<IEC_STRING> REPLY;
    PYTHON_EVAL INNER_EVAL;
    ValueCell<IEC_UINT> CYCLE_COUNT;
    ValueCell<IEC_UINT> COUNT_PLUS_1;
    ValueCell<IEC_BOOL> AT_PERIOD;
    ValueCell<IEC_UINT> NEXT_COUNT;
    ValueCell<IEC_BOOL> FIRE;
};

// Init: every variable to its initial value (EN, ENO TRUE, the rest zero or empty); with
// `retain` TRUE also CELL_RETAINED into every cell. No flag is cleared.
TV_EXPORT void PYTHON_EVAL_init__(PYTHON_EVAL* data__, IEC_BOOL retain);
TV_EXPORT void PYTHON_POLL_init__(PYTHON_POLL* data__, IEC_BOOL retain);
TV_EXPORT void PYTHON_GEAR_init__(PYTHON_GEAR* data__, IEC_BOOL retain);

// Body: one call of the block.
TV_EXPORT void PYTHON_EVAL_body__(PYTHON_EVAL* data__);
TV_EXPORT void PYTHON_POLL_body__(PYTHON_POLL* data__);
TV_EXPORT void PYTHON_GEAR_body__(PYTHON_GEAR* data__);
