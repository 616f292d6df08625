// The retain store's walks over the variable table: the size of the data area, the restore
// and the save. Each retained value fills its whole slot (127 bytes for any STRING) at
// consecutive offsets in table order, which is what makes the running CRC of a save right.
#include "debugger/cycle_walk.h"
#include "debugger/debug_cell.h"
#include "debugger/debug_table.h"
#include "debugger/plc_debugger.h"
#include "runtime/plc_retain.h"

// The restore under way has read every value so far.
static bool restore_complete;
// The retained variables' values from before the restore, in data-area order, are kept in
// tv_debug_initial_values (debug_buffer_size bytes, TV_DEBUG_STORAGE): put back when a restore
// fails half-way, so that a run never starts on a mixture of two generations or of a generation
// and the initial values. The retained values never exceed the whole table.

void GetRetainSizeIterator(const DebugVarDesc* dsc) {
    void* real = nullptr;
    char flags = 0;
    UnpackVar(dsc, &real, &flags);
    if (flags & CELL_RETAINED) retain_size += TypeCodeSize(dsc->type);
}

void RemindIterator(const DebugVarDesc* dsc) {
    void* real = nullptr;
    char flags = 0;
    UnpackVar(dsc, &real, &flags);
    if (!(flags & CELL_RETAINED)) return;
    const uint32_t size = TypeCodeSize(dsc->type);
    // Into the variable's own storage, never into a PointerCell's forced value.
    if (Remind(retain_offset, size, real) == 0) restore_complete = false;
    retain_offset += size;
}

// Copies each retained value between its storage and initial_values, at its data-area offset.
template <bool Keep>
static void copy_initial(const DebugVarDesc* dsc) {
    void* real = nullptr;
    char flags = 0;
    UnpackVar(dsc, &real, &flags);
    if (!(flags & CELL_RETAINED)) return;
    const uint32_t size = TypeCodeSize(dsc->type);
    if (size > debug_buffer_size - retain_offset) return;  // only a table of another build
    if (Keep) {
        iec_relaxed_copy(tv_debug_initial_values + retain_offset, real, size);
    } else {
        iec_relaxed_copy(real, tv_debug_initial_values + retain_offset, size);
    }
    retain_offset += size;
}

static void walk_from_offset_zero(void (*fn)(const DebugVarDesc*)) {
    retain_offset = 0;
    __for_each_variable_do(fn);
    retain_offset = 0;
}

// Reads every retained value from the open file; false when a read failed.
static bool remind_all(void) {
    restore_complete = true;
    walk_from_offset_zero(RemindIterator);
    return restore_complete;
}

bool retain_restore(void) {
    if (!CheckRetainBuffer()) return false;
    if (retain_buffer == nullptr) return true;  // nothing retained, no file opened
    walk_from_offset_zero(copy_initial<true>);
    if (remind_all()) return true;
    // A read failed after the file passed its check: its values are only partly in. The backup
    // is the other complete generation; failing that, the run starts from the initial values.
    walk_from_offset_zero(copy_initial<false>);
    if (retain_fall_back_to_backup() && remind_all()) return true;
    walk_from_offset_zero(copy_initial<false>);
    retain_close_restore_file();
    return false;
}

void RetainIterator(const DebugVarDesc* dsc) {
    tv_debug::walk_entry(dsc, [](const tv_debug::WalkedEntry& e) {
        // A forced output is copied into its storage in every cycle, sample or not; a retained
        // one is then saved with its forced value.
        if ((e.flags & tv_debug::kForcedOutput) == tv_debug::kForcedOutput) {
            iec_relaxed_copy(e.real, e.visible, e.size);
        }
    });
}
