/*
 * Sets up and runs three blocks that pass a script to the Python exchange and return its reply.
 * Two of them call the same exchange routine on their own record and differ only in the mode
 * passed, 0 or 1. The third counts its enabled calls, drives an embedded evaluation block through
 * its request and script cells, then copies the result out. Init has to come before the first body
 * call, as it sets EN and the starting state.
 */
#include "application/python_blocks.h"

// The empty STRING: length and all 126 characters zero.
static const IEC_STRING EMPTY_STRING = {};

void PYTHON_EVAL_init__(PYTHON_EVAL* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->REQ, IEC_BOOL{0}, retain);
    iec_init(data__->SCRIPT, EMPTY_STRING, retain);
    iec_init(data__->DONE, IEC_BOOL{0}, retain);
    iec_init(data__->REPLY, EMPTY_STRING, retain);
    iec_init(data__->EXCH_STATE, IEC_DINT{EXCH_IDLE}, retain);
    iec_init(data__->EXCH_TEXT, EMPTY_STRING, retain);
    iec_init(data__->LATCHED_SCRIPT, EMPTY_STRING, retain);
    iec_init(data__->REQ_PREV, IEC_BOOL{0}, retain);
    iec_init(data__->PENDING, IEC_BOOL{0}, retain);
}

void PYTHON_EVAL_body__(PYTHON_EVAL* data__) {
    // With EN FALSE only ENO is written: the exchange routine is not entered, and DONE and REPLY
    // are left as they were.
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [] { return IEC_BOOL{1}; });
    __PythonEvalFB(0, data__);
}

// Both blocks share one record type, so a cell added to it needs an initial value here and in
// PYTHON_EVAL_init__.
void PYTHON_POLL_init__(PYTHON_POLL* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->REQ, IEC_BOOL{0}, retain);
    iec_init(data__->SCRIPT, EMPTY_STRING, retain);
    iec_init(data__->DONE, IEC_BOOL{0}, retain);
    iec_init(data__->REPLY, EMPTY_STRING, retain);
    iec_init(data__->EXCH_STATE, IEC_DINT{EXCH_IDLE}, retain);
    iec_init(data__->EXCH_TEXT, EMPTY_STRING, retain);
    iec_init(data__->LATCHED_SCRIPT, EMPTY_STRING, retain);
    iec_init(data__->REQ_PREV, IEC_BOOL{0}, retain);
    iec_init(data__->PENDING, IEC_BOOL{0}, retain);
}

void PYTHON_POLL_body__(PYTHON_POLL* data__) {
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [] { return IEC_BOOL{1}; });
    __PythonEvalFB(1, data__);
}

void PYTHON_GEAR_init__(PYTHON_GEAR* data__, IEC_BOOL retain) {
    iec_init(data__->EN, IEC_BOOL{1}, retain);
    iec_init(data__->ENO, IEC_BOOL{1}, retain);
    iec_init(data__->PERIOD, IEC_UINT{0}, retain);
    iec_init(data__->REQ, IEC_BOOL{0}, retain);
    iec_init(data__->SCRIPT, EMPTY_STRING, retain);
    iec_init(data__->DONE, IEC_BOOL{0}, retain);
    iec_init(data__->REPLY, EMPTY_STRING, retain);
    // The gear's body never writes the inner EN, so the inner block relies on the TRUE set here.
    PYTHON_EVAL_init__(&data__->INNER_EVAL, retain);
    iec_init(data__->CYCLE_COUNT, IEC_UINT{0}, retain);
    iec_init(data__->COUNT_PLUS_1, IEC_UINT{0}, retain);
    iec_init(data__->AT_PERIOD, IEC_BOOL{0}, retain);
    iec_init(data__->NEXT_COUNT, IEC_UINT{0}, retain);
    iec_init(data__->FIRE, IEC_BOOL{0}, retain);
}

void PYTHON_GEAR_body__(PYTHON_GEAR* data__) {
    if (!iec_get(data__->EN)) {
        iec_assign(data__->ENO, [] { return IEC_BOOL{0}; });
        return;
    }
    iec_assign(data__->ENO, [] { return IEC_BOOL{1}; });
    iec_assign(data__->COUNT_PLUS_1, [&] {
        return static_cast<IEC_UINT>(iec_get(data__->CYCLE_COUNT) + 1u);  // wraps as UINT does
    });
    // With PERIOD 3 the counts run 1, 2, 3 and match on the third call. PERIOD 0 matches only when
    // 65535 + 1 wraps to 0, once in 65536 calls.
    iec_assign(data__->AT_PERIOD, [&] {
        return IEC_BOOL{iec_get(data__->PERIOD) == iec_get(data__->COUNT_PLUS_1)};
    });
    iec_assign(data__->NEXT_COUNT, [&] {
        return iec_get(data__->AT_PERIOD) ? IEC_UINT{0} : iec_get(data__->COUNT_PLUS_1);
    });
    iec_assign(data__->CYCLE_COUNT, [&] { return iec_get(data__->NEXT_COUNT); });
    // REQ gates the firing, not the counting: a period that ends with REQ FALSE passes unused.
    iec_assign(data__->FIRE, [&] {
        return IEC_BOOL{iec_get(data__->AT_PERIOD) && iec_get(data__->REQ)};
    });
    iec_assign(data__->INNER_EVAL.REQ, [&] { return iec_get(data__->FIRE); });
    iec_assign(data__->INNER_EVAL.SCRIPT, [&] { return iec_get(data__->SCRIPT); });
    // Runs on calls with FIRE FALSE too, so that the inner block sees its REQ fall before the next
    // rising edge.
    PYTHON_EVAL_body__(&data__->INNER_EVAL);
    iec_assign(data__->DONE, [&] { return iec_get(data__->INNER_EVAL.DONE); });
    iec_assign(data__->REPLY, [&] { return iec_get(data__->INNER_EVAL.REPLY); });
}
