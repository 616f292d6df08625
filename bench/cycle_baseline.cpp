/*
 * Runs a whole cycle with a plain debugger pass that visits each variable, appends traced values
 * to the debug buffer and saves retained ones. The pass moves the module's own buffer cursor and
 * retain offset, so both are reset before the walk that uses them. Without access to the debug
 * buffer it still saves the retained values.
 */
#include "bench/cycle_baseline.h"

#include <cstring>

#include "debugger/plc_debugger.h"
#include "runtime/plc_frame.h"
#include "runtime/plc_retain.h"

namespace {

// Type codes whose value is a STRING (plain, pointer and output variants).
bool is_string(TypeCode code) {
    return code == 16 || code == 36 || code == 56;
}

void baseline_debug_iterator(const DebugVarDesc* dsc) {
    void* real = nullptr;
    char flags = 0;
    void* visible = UnpackVar(dsc, &real, &flags);
    if (!(flags & (CELL_TRACED | CELL_RETAINED))) return;
    uint32_t size = TypeCodeSize(dsc->type);
    if (flags & CELL_TRACED) {
        // A STRING starts with its length byte, so a text of 5 characters takes 6 bytes of the
        // sample.
        uint32_t sample = is_string(dsc->type) ? *static_cast<uint8_t*>(visible) + 1u : size;
        std::memcpy(buffer_cursor, visible, sample);
        buffer_cursor += sample;
        if ((flags & (CELL_FORCED | CELL_OUTPUT)) == (CELL_FORCED | CELL_OUTPUT))
            std::memcpy(real, visible, sample);
    }
    if (flags & CELL_RETAINED) {
        // Retains the full size, even for a short STRING, so later offsets do not shift with the
        // text.
        Retain(retain_offset, size, real);
        retain_offset += size;
    }
}

}  // namespace

void baseline_publish_debug(void) {
    retain_offset = 0;
    InValidateRetainBuffer();
    if (!TryEnterDebugSection()) {
        __for_each_variable_do(RetainIterator);
    } else {
        // The module's exchange: FREE -> BUSY of the run in the state's upper bits.
        const int32_t seen = buffer_state;
        // A result other than seen means the state changed since it was read, so the buffer was
        // not claimed.
        if ((seen & BUFFER_BUSY) != 0 ||
            AtomicCompareExchange(&buffer_state, seen, seen | BUFFER_BUSY) != seen) {
            __for_each_variable_do(RetainIterator);
        } else {
            buffer_cursor = debug_buffer;
            __for_each_variable_do(baseline_debug_iterator);
            // The module's own hand-over, so that GetDebugData finds the sample.
            debug_hand_over(seen | BUFFER_BUSY);
        }
        LeaveDebugSection();
    }
    ValidateRetainBuffer();
}

void baseline_run(void) {
    __tick += 1;
    // A limit of 10 turns tick 10 into 0; the test avoids a modulo by zero.
    if (greatest_tick_count__ != 0) __tick %= greatest_tick_count__;
    __retrieve_py_ext();
    config_run__(__tick);
    baseline_publish_debug();
    __publish_py_ext();
}
