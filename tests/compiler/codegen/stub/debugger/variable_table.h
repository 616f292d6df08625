// Test stand-in for the module's debugger/variable_table.h, for the harness's runtime stub:
// the same declarations and macro, storage reduced to the sample buffer.
#pragma once

#include <cstdint>

#include "debugger/plc_debugger.h"

extern const DebugVarDesc dbgvardsc[];
extern const uint32_t dbgvardsc_count;

#define TV_DEBUG_STORAGE(COUNT, VALUE_BYTES)                                           \
    static_assert((COUNT) == dbgvardsc_count, "COUNT is the number of table entries"); \
    uint8_t debug_buffer[(VALUE_BYTES) > 0 ? (VALUE_BYTES) : 1];
