// The instances of IEC standard functions that the application calls: EN/ENO, an operand
// count, the first operand, then count - 1 variadic operands (BOOL and UINT promoted to int,
// TIME passed as its 8-byte structure). Local to the module; they touch no cell.
#pragma once

#include "application/iec_types.h"

IEC_BOOL LT__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_UINT op1, ...);
IEC_BOOL GE__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_UINT op1, ...);
IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_UINT op1, ...);
IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_BOOL op1, ...);
IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_UINT op1, ...);
IEC_BOOL LE_TIME(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_TIME op1, ...);
