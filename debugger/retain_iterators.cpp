// The retain store's walks over the variable table: the size of the data area, the restore
// and the save. Each retained value fills its whole slot (127 bytes for any STRING) at
// consecutive offsets in table order, which is what makes the running CRC of a save right.
#include "debugger/cycle_walk.h"
#include "debugger/debug_cell.h"
#include "debugger/plc_debugger.h"
#include "runtime/plc_retain.h"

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
    Remind(retain_offset, size, real);
    retain_offset += size;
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
