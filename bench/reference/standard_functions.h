// The instances of IEC standard functions that the application calls: EN/ENO, an operand
// count, the first operand, then count - 1 variadic operands (BOOL and UINT promoted to int,
// TIME passed as its 8-byte structure). Local to the module; they touch no cell.
//
// A BOOL or UINT first operand is declared as int, the type it has after variadic promotion:
// va_start is only defined when the last named parameter keeps its type through that
// promotion. Callers pass IEC_BOOL / IEC_UINT values unchanged.
//
// Any thread (the tick thread in this application); never block; results as in each line.
#pragma once

#include "cells/iec_types.h"

// TRUE when op1 < op2 < ... (unsigned 16-bit); TRUE for a count of 0 or 1.
IEC_BOOL LT__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...);
// TRUE when op1 >= op2 >= ... (unsigned 16-bit); TRUE for a count of 0 or 1.
IEC_BOOL GE__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...);
// TRUE when every operand equals op1 (unsigned 16-bit); TRUE for a count of 0 or 1.
IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...);
// TRUE when every operand is non-zero; op1 as passed for a count of 0 or 1.
IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...);
// The sum modulo 65536; op1 for a count of 0 or 1.
IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...);
// TRUE when t1 <= t2 <= ... (seconds, then nanoseconds); TRUE for a count of 0 or 1.
IEC_BOOL LE_TIME(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_TIME op1, ...);
