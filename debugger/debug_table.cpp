// Iteration over the variable table, and how an entry turns into the addresses and flags the
// iterators work with.
#include "debugger/debug_table.h"

using tv_debug::Variant;

const uint32_t tv_runtime_anchor = 1;

void __for_each_variable_do(DebugVarFn fn) {
    for (const DebugVarDesc& d : tv_debug::table()) {
        if (d.type != TYPE_CODE_NONE) fn(&d);
    }
}

void* UnpackVar(const DebugVarDesc* dsc, void** real_value_p, char* flags) {
    *flags = 0;
    const Variant variant = tv_debug::variant_of(dsc->type);
    if (variant == Variant::none) return *real_value_p;

    const uint8_t cell_flags = tv_debug::load_flags(*dsc);
    if (variant == Variant::plain) {
        // A forced plain cell holds its forced value in the value field itself.
        *real_value_p = dsc->ptr;
        *flags = static_cast<char>(cell_flags);
        return dsc->ptr;
    }
    // The value pointer is set when the cell is built and never changes afterwards.
    void* value = *static_cast<void* const*>(dsc->ptr);
    *real_value_p = value;
    const uint8_t reported = variant == Variant::output ? cell_flags | CELL_OUTPUT : cell_flags;
    *flags = static_cast<char>(reported);
    if (cell_flags & CELL_FORCED) return tv_debug::forced_value_of(*dsc);
    return value;
}
