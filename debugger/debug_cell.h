// Where the parts of a cell lie, per TypeCode, taken from the cell templates themselves so that
// the debugger can never disagree with the layout the application is compiled with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cells/iec_types.h"
#include "debugger/plc_debugger.h"

namespace tv_debug {

struct BaseLayout {
    uint32_t size;           // size of the value
    uint32_t forced_offset;  // offset of a PointerCell's forced value
};

template <typename T>
constexpr BaseLayout layout_of() {
    static_assert(offsetof(ValueCell<T>, flags) == sizeof(T), "flags follow the value");
    static_assert(offsetof(PointerCell<T>, flags) == sizeof(void*), "flags follow the pointer");
    return BaseLayout{sizeof(T), offsetof(PointerCell<T>, fvalue)};
}

// Indexed by base code (code % 20), in the order of the type catalogue.
inline constexpr BaseLayout kBaseLayout[TYPE_CODE_BASE_COUNT] = {
    layout_of<IEC_REAL>(),   layout_of<IEC_LREAL>(), layout_of<IEC_SINT>(),  layout_of<IEC_INT>(),
    layout_of<IEC_DINT>(),   layout_of<IEC_LINT>(),  layout_of<IEC_USINT>(), layout_of<IEC_UINT>(),
    layout_of<IEC_UDINT>(),  layout_of<IEC_ULINT>(), layout_of<IEC_TIME>(),  layout_of<IEC_BYTE>(),
    layout_of<IEC_WORD>(),   layout_of<IEC_DWORD>(), layout_of<IEC_LWORD>(), layout_of<IEC_BOOL>(),
    layout_of<IEC_STRING>(), layout_of<IEC_DATE>(),  layout_of<IEC_TOD>(),   layout_of<IEC_DT>(),
};

// The size of a code's value, usable at compile time (the table's sizes are fixed when the
// module is built); TypeCodeSize gives the same at run time.
constexpr uint32_t value_size(TypeCode code) {
    return code < TYPE_CODE_NONE ? kBaseLayout[code % TYPE_CODE_BASE_COUNT].size : 0;
}

enum class Variant { plain, pointer, output, none };

constexpr Variant variant_of(TypeCode code) {
    if (code < TYPE_CODE_POINTER_BASE) return Variant::plain;
    if (code < TYPE_CODE_OUTPUT_BASE) return Variant::pointer;
    if (code < TYPE_CODE_NONE) return Variant::output;
    return Variant::none;
}

constexpr bool is_string(TypeCode code) {
    return code < TYPE_CODE_NONE && code % TYPE_CODE_BASE_COUNT == STRING_ENUM;
}

// The flags byte of a cell; only for codes 0..59.
inline uint8_t* flags_of(const DebugVarDesc& dsc) {
    auto* cell = static_cast<uint8_t*>(dsc.ptr);
    if (variant_of(dsc.type) == Variant::plain) return cell + value_size(dsc.type);
    return cell + sizeof(void*);
}

// A PointerCell's forced value; only for codes 20..59.
inline uint8_t* forced_value_of(const DebugVarDesc& dsc) {
    return static_cast<uint8_t*>(dsc.ptr) +
           kBaseLayout[dsc.type % TYPE_CODE_BASE_COUNT].forced_offset;
}

// Flags are or-ed and and-ed by host threads while the program and the tick thread read them;
// relaxed is enough, nothing else is published through them.
inline uint8_t load_flags(const DebugVarDesc& dsc) {
    return std::atomic_ref<uint8_t>(*flags_of(dsc)).load(std::memory_order_relaxed);
}

// The bytes of a traced STRING that a sample carries: its length byte and the characters in
// use. A length above 126 (only forcing can store one) is taken as 126, so that a sample never
// reads past the value nor overfills debug_buffer.
inline uint32_t string_sample_size(const void* value) {
    uint8_t len = iec_relaxed_load(*static_cast<const uint8_t*>(value));
    return (len > STR_MAX_LEN ? STR_MAX_LEN : len) + 1u;
}

}  // namespace tv_debug
