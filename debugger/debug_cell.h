// Where the parts of a cell lie, per TypeCode, taken from the cell templates themselves so that
// the debugger can never disagree with the layout the application is compiled with. Value
// sizes come from TypeCodeSize (cells/iec_types.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cells/iec_types.h"
#include "debugger/plc_debugger.h"

namespace tv_debug {

// Where a PointerCell keeps its forced value, by base code (code % 20), in catalogue order.
template <typename T>
constexpr uint32_t forced_offset_of() {
    static_assert(offsetof(ValueCell<T>, flags) == sizeof(T), "flags follow the value");
    static_assert(offsetof(PointerCell<T>, flags) == sizeof(void*), "flags follow the pointer");
    return offsetof(PointerCell<T>, fvalue);
}

inline constexpr uint32_t kForcedOffset[TYPE_CODE_BASE_COUNT] = {
    forced_offset_of<IEC_REAL>(),  forced_offset_of<IEC_LREAL>(),  forced_offset_of<IEC_SINT>(),
    forced_offset_of<IEC_INT>(),   forced_offset_of<IEC_DINT>(),   forced_offset_of<IEC_LINT>(),
    forced_offset_of<IEC_USINT>(), forced_offset_of<IEC_UINT>(),   forced_offset_of<IEC_UDINT>(),
    forced_offset_of<IEC_ULINT>(), forced_offset_of<IEC_TIME>(),   forced_offset_of<IEC_BYTE>(),
    forced_offset_of<IEC_WORD>(),  forced_offset_of<IEC_DWORD>(),  forced_offset_of<IEC_LWORD>(),
    forced_offset_of<IEC_BOOL>(),  forced_offset_of<IEC_STRING>(), forced_offset_of<IEC_DATE>(),
    forced_offset_of<IEC_TOD>(),   forced_offset_of<IEC_DT>(),
};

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
    if (variant_of(dsc.type) == Variant::plain) return cell + TypeCodeSize(dsc.type);
    return cell + sizeof(void*);
}

// A PointerCell's forced value; only for codes 20..59.
inline uint8_t* forced_value_of(const DebugVarDesc& dsc) {
    return static_cast<uint8_t*>(dsc.ptr) + kForcedOffset[dsc.type % TYPE_CODE_BASE_COUNT];
}

// Flags are or-ed and and-ed by host threads while the program and the tick thread read them;
// relaxed is enough, nothing else is published through them.
inline uint8_t load_flags(const DebugVarDesc& dsc) {
    return std::atomic_ref<uint8_t>(*flags_of(dsc)).load(std::memory_order_relaxed);
}

// The length byte of a traced STRING as a sample carries it: a length above 126 (only forcing
// can store one) is taken as 126, so that a sample never reads past the value nor overfills
// debug_buffer. The sample is this length byte and that many characters.
inline uint8_t string_length(const void* value) {
    const uint8_t len = iec_relaxed_load(*static_cast<const uint8_t*>(value));
    return len > STR_MAX_LEN ? uint8_t{STR_MAX_LEN} : len;
}

}  // namespace tv_debug
