// TIME arithmetic: sum, difference, order and the normalisation that keeps a TIME's
// nanoseconds within +-1,000,000,000 and of the sign of its seconds. Generated code computes
// with it, and the retain store measures the time since its last save with it.
//
// Pure functions on values, any thread, never block.
#pragma once

#include "cells/iec_types.h"

// Normalise: one borrow (nanoseconds below -1e9, or positive seconds with negative
// nanoseconds), then one carry (nanoseconds above +1e9, or negative seconds with positive
// nanoseconds). Both bounds are strict, so exactly +-1e9 ns stays as it is.
IEC_TIME iec_time_normalise(IEC_TIME t);
// a + b and a - b, field by field, then normalised.
IEC_TIME iec_time_add(IEC_TIME a, IEC_TIME b);
IEC_TIME iec_time_sub(IEC_TIME a, IEC_TIME b);

// a <= b: seconds first, nanoseconds on equal seconds, both signed. Field by field, so it is
// meant for normalised operands.
inline bool iec_time_le(IEC_TIME a, IEC_TIME b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}
