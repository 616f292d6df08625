// Standard functions as the IEC compiler instantiates them for the operand types in use.
// Each applies the EN/ENO rule, then folds its operand list: the first operand is named, the
// other count - 1 arrive promoted through the variadic list.
#include "bench/reference/standard_functions.h"

#include <cstdarg>

#include "cells/iec_time.h"

namespace {

// EN/ENO rule: FALSE when disabled (the operands are not used), TRUE otherwise, and ENO
// reports which one it was.
bool std_fn_enabled(IEC_BOOL EN, IEC_BOOL* ENO) {
    if (ENO != nullptr) *ENO = EN ? 1 : 0;
    return EN != 0;
}

}  // namespace

IEC_BOOL LT__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...) {
    if (!std_fn_enabled(EN, ENO)) return 0;
    IEC_BOOL res = 1;
    IEC_UINT last = static_cast<IEC_UINT>(op1);
    va_list ap;
    va_start(ap, op1);
    for (IEC_UINT i = 1; i < count; i++) {
        IEC_UINT next = static_cast<IEC_UINT>(va_arg(ap, int));
        if (!(last < next)) {
            res = 0;
            break;
        }
        last = next;
    }
    va_end(ap);
    return res;
}

IEC_BOOL GE__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...) {
    if (!std_fn_enabled(EN, ENO)) return 0;
    IEC_BOOL res = 1;
    IEC_UINT last = static_cast<IEC_UINT>(op1);
    va_list ap;
    va_start(ap, op1);
    for (IEC_UINT i = 1; i < count; i++) {
        IEC_UINT next = static_cast<IEC_UINT>(va_arg(ap, int));
        if (last < next) {
            res = 0;
            break;
        }
        last = next;
    }
    va_end(ap);
    return res;
}

IEC_BOOL EQ__BOOL__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...) {
    if (!std_fn_enabled(EN, ENO)) return 0;
    IEC_BOOL res = 1;
    IEC_UINT first = static_cast<IEC_UINT>(op1);
    va_list ap;
    va_start(ap, op1);
    for (IEC_UINT i = 1; i < count; i++) {
        if (static_cast<IEC_UINT>(va_arg(ap, int)) != first) {
            res = 0;
            break;
        }
    }
    va_end(ap);
    return res;
}

IEC_BOOL AND__BOOL__BOOL(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...) {
    if (!std_fn_enabled(EN, ENO)) return 0;
    IEC_BOOL res = static_cast<IEC_BOOL>(op1);
    va_list ap;
    va_start(ap, op1);
    for (IEC_UINT i = 1; i < count && res; i++) {
        res = static_cast<IEC_BOOL>(va_arg(ap, int)) ? 1 : 0;
    }
    va_end(ap);
    return res;
}

IEC_UINT ADD__UINT__UINT(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, int op1, ...) {
    if (!std_fn_enabled(EN, ENO)) return 0;
    IEC_UINT res = static_cast<IEC_UINT>(op1);
    va_list ap;
    va_start(ap, op1);
    for (IEC_UINT i = 1; i < count; i++) {
        res = static_cast<IEC_UINT>(res + static_cast<IEC_UINT>(va_arg(ap, int)));
    }
    va_end(ap);
    return res;
}

IEC_BOOL LE_TIME(IEC_BOOL EN, IEC_BOOL* ENO, IEC_UINT count, IEC_TIME op1, ...) {
    if (!std_fn_enabled(EN, ENO)) return 0;
    IEC_BOOL res = 1;
    IEC_TIME last = op1;
    va_list ap;
    va_start(ap, op1);
    for (IEC_UINT i = 1; i < count; i++) {
        IEC_TIME next = va_arg(ap, IEC_TIME);
        if (!iec_time_le(last, next)) {
            res = 0;
            break;
        }
        last = next;
    }
    va_end(ap);
    return res;
}
