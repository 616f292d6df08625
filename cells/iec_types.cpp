// The value sizes of the type-code catalogue.
#include "cells/iec_types.h"

namespace {

// Indexed by the base type (code % 20): REAL, LREAL, SINT, INT, DINT, LINT, USINT, UINT, UDINT,
// ULINT, TIME, BYTE, WORD, DWORD, LWORD, BOOL, STRING, DATE, TOD, DT.
constexpr uint8_t kBaseSize[TYPE_CODE_BASE_COUNT] = {4, 8, 1, 2, 4, 8, 1,   2, 4, 8,
                                                     8, 1, 2, 4, 8, 1, 127, 8, 8, 8};

}  // namespace

uint32_t TypeCodeSize(TypeCode code) {
    if (code >= TYPE_CODE_NONE) return 0;
    return kBaseSize[code % TYPE_CODE_BASE_COUNT];
}
