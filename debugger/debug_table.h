// The variable table as the debugger and its tests see it: the generated table
// (debugger/variable_table.h) as a range, with the cell layout helpers of debugger/debug_cell.h.
// Module-internal.
#pragma once

#include <span>

#include "debugger/debug_cell.h"
#include "debugger/plc_debugger.h"
#include "debugger/variable_table.h"

namespace tv_debug {

// Every entry in index order, TypeCode 60 included.
inline std::span<const DebugVarDesc> table(void) {
    return {dbgvardsc, dbgvardsc_count};
}

}  // namespace tv_debug
