// Cells as a test sets and reads them: each access a relaxed atomic one, as the module's own,
// so that tests that run the program on another thread stay free of data races.
#pragma once

#include <string>

#include "cells/iec_types.h"

// What the debugger does when it forces a plain cell: the value, then traced and forced.
template <typename T>
inline void force(ValueCell<T>& cell, const T& value) {
    iec_relaxed_store(cell.value, value);
    iec_flags_or(cell, CELL_TRACED | CELL_FORCED);
}

// A STRING holding `s` (at most 126 characters); `len_byte` stores another length byte.
inline IEC_STRING make_string(const std::string& s, int len_byte = -1) {
    IEC_STRING out{};
    const size_t n = s.size() < STR_MAX_LEN ? s.size() : STR_MAX_LEN;
    for (size_t i = 0; i < n; ++i) out.body[i] = s[i];
    out.len = static_cast<uint8_t>(len_byte < 0 ? static_cast<int>(n) : len_byte);
    return out;
}

inline void set_string(ValueCell<IEC_STRING>& cell, const std::string& s, int len_byte = -1) {
    iec_relaxed_store(cell.value, make_string(s, len_byte));
}

inline std::string get_string(const ValueCell<IEC_STRING>& cell) {
    const IEC_STRING v = iec_get(cell);
    return std::string(v.body, v.len < STR_MAX_LEN ? v.len : STR_MAX_LEN);
}

inline void set_bool(ValueCell<IEC_BOOL>& cell, bool v) {
    iec_relaxed_store(cell.value, static_cast<IEC_BOOL>(v));
}
