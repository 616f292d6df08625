// IEC 61131-3 elementary types, the value cells that hold every application variable, the
// type-code catalogue, and the helpers through which generated code reads and assigns cells.
// The lowest layer of the module: it includes nothing of it, and every other layer builds on it.
//
// Cells are shared between the tick thread (which runs the program) and host threads (which
// trace and force through the debugger). Every access to a cell's value or flags therefore
// goes through the relaxed atomic helpers below: the race between a host's force and the
// program's assignment is part of the design (the debugger re-applies forces every cycle), and
// relaxed atomics make it well defined without costing anything on the tick thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

typedef uint8_t IEC_BOOL;
typedef int8_t IEC_SINT;
typedef int16_t IEC_INT;
typedef int32_t IEC_DINT;
typedef int64_t IEC_LINT;
typedef uint8_t IEC_USINT;
typedef uint16_t IEC_UINT;
typedef uint32_t IEC_UDINT;
typedef uint64_t IEC_ULINT;
typedef uint8_t IEC_BYTE;
typedef uint16_t IEC_WORD;
typedef uint32_t IEC_DWORD;
typedef uint64_t IEC_LWORD;
typedef float IEC_REAL;
typedef double IEC_LREAL;

// A duration (and the PLC time): seconds first, then nanoseconds, both signed.
struct IEC_TIME {
    int32_t tv_sec;
    int32_t tv_nsec;
};
// DATE, TOD and DT are 8-byte values of the same shape; no variable of them exists here.
typedef IEC_TIME IEC_DATE;
typedef IEC_TIME IEC_TOD;
typedef IEC_TIME IEC_DT;

#define STR_MAX_LEN 126
// One length byte (characters in use, 0..126) and 126 character bytes; always 127 bytes.
struct IEC_STRING {
    uint8_t len;
    char body[STR_MAX_LEN];
};

static_assert(sizeof(IEC_TIME) == 8 && alignof(IEC_TIME) == 4);
static_assert(sizeof(IEC_STRING) == 127 && alignof(IEC_STRING) == 1);

// Flag bits of a cell. CELL_OUTPUT is never stored: UnpackVar reports it for output entries.
enum : uint8_t {
    CELL_TRACED = 0x01,
    CELL_FORCED = 0x02,
    CELL_RETAINED = 0x04,
    CELL_OUTPUT = 0x08,
};

// A variable stored in its instance: the value, then the flags byte right after it.
template <typename T>
struct ValueCell {
    T value;
    uint8_t flags;
};

// A variable whose value lives elsewhere; the debugger keeps its forced value in the cell.
template <typename T>
struct PointerCell {
    T* value;
    uint8_t flags;
    T fvalue;
};

static_assert(offsetof(ValueCell<IEC_TIME>, flags) == 8 && sizeof(ValueCell<IEC_TIME>) == 12);
static_assert(offsetof(ValueCell<IEC_STRING>, flags) == 127);
static_assert(offsetof(ValueCell<IEC_UINT>, flags) == 2 && sizeof(ValueCell<IEC_UINT>) == 4);
static_assert(offsetof(PointerCell<IEC_LREAL>, fvalue) == 16);
static_assert(offsetof(PointerCell<IEC_BOOL>, fvalue) == 9);

// TypeCode: base type = code % 20, variant = code / 20 (plain, pointer, output); 60 = no type.
typedef uint32_t TypeCode;
enum : TypeCode {
    REAL_ENUM = 0,
    LREAL_ENUM,
    SINT_ENUM,
    INT_ENUM,
    DINT_ENUM,
    LINT_ENUM,
    USINT_ENUM,
    UINT_ENUM,
    UDINT_ENUM,
    ULINT_ENUM,
    TIME_ENUM,
    BYTE_ENUM,
    WORD_ENUM,
    DWORD_ENUM,
    LWORD_ENUM,
    BOOL_ENUM,
    STRING_ENUM,
    DATE_ENUM,
    TOD_ENUM,
    DT_ENUM,
    TYPE_CODE_BASE_COUNT = 20,
    TYPE_CODE_POINTER_BASE = 20,
    TYPE_CODE_OUTPUT_BASE = 40,
    TYPE_CODE_NONE = 60,
};

// The value sizes of the catalogue, indexed by base code (code % 20), taken from the types
// themselves so that no size can disagree with the layout the application is compiled with.
inline constexpr uint8_t kTypeCodeBaseSize[TYPE_CODE_BASE_COUNT] = {
    sizeof(IEC_REAL), sizeof(IEC_LREAL),  sizeof(IEC_SINT), sizeof(IEC_INT),   sizeof(IEC_DINT),
    sizeof(IEC_LINT), sizeof(IEC_USINT),  sizeof(IEC_UINT), sizeof(IEC_UDINT), sizeof(IEC_ULINT),
    sizeof(IEC_TIME), sizeof(IEC_BYTE),   sizeof(IEC_WORD), sizeof(IEC_DWORD), sizeof(IEC_LWORD),
    sizeof(IEC_BOOL), sizeof(IEC_STRING), sizeof(IEC_DATE), sizeof(IEC_TOD),   sizeof(IEC_DT),
};

// Size in bytes of a code's value (0..127); 0 for every code above 59. Any thread; usable at
// compile time. Bounds-checked: a code from outside (the host, a corrupted table) never indexes
// past the catalogue.
constexpr uint32_t TypeCodeSize(TypeCode code) {
    return code < TYPE_CODE_NONE ? kTypeCodeBaseSize[code % TYPE_CODE_BASE_COUNT] : 0;
}

// ---- Relaxed atomic access to cell contents -------------------------------------------------

template <typename T>
inline T iec_relaxed_load(const T& where) {
    static_assert(std::is_scalar_v<T>);
    return std::atomic_ref<T>(const_cast<T&>(where)).load(std::memory_order_relaxed);
}

template <typename T>
inline void iec_relaxed_store(T& where, T value) {
    static_assert(std::is_scalar_v<T>);
    std::atomic_ref<T>(where).store(value, std::memory_order_relaxed);
}

// Copies n bytes between cells, buffers or both, each byte a relaxed atomic access: the source
// may be a cell that another thread assigns or forces at the same moment.
inline void iec_relaxed_copy(void* dst, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dst);
    auto* s = static_cast<const unsigned char*>(src);
    for (size_t i = 0; i < n; ++i) iec_relaxed_store(d[i], iec_relaxed_load(s[i]));
}

// A TIME is read and written field by field (its alignment is 4, so it has no 8-byte atomic).
inline IEC_TIME iec_relaxed_load(const IEC_TIME& where) {
    return IEC_TIME{iec_relaxed_load(where.tv_sec), iec_relaxed_load(where.tv_nsec)};
}
inline void iec_relaxed_store(IEC_TIME& where, IEC_TIME value) {
    iec_relaxed_store(where.tv_sec, value.tv_sec);
    iec_relaxed_store(where.tv_nsec, value.tv_nsec);
}

inline IEC_STRING iec_relaxed_load(const IEC_STRING& where) {
    IEC_STRING out;
    iec_relaxed_copy(&out, &where, sizeof out);
    return out;
}
inline void iec_relaxed_store(IEC_STRING& where, const IEC_STRING& value) {
    iec_relaxed_copy(&where, &value, sizeof value);
}

// ---- What generated code uses ----------------------------------------------------------------

template <typename Cell>
inline uint8_t iec_flags(const Cell& cell) {
    return iec_relaxed_load(cell.flags);
}

template <typename Cell>
inline void iec_flags_or(Cell& cell, uint8_t bits) {
    std::atomic_ref<uint8_t>(cell.flags).fetch_or(bits, std::memory_order_relaxed);
}

template <typename T>
inline T iec_get(const ValueCell<T>& cell) {
    return iec_relaxed_load(cell.value);
}

// Initial values are stored without regard to CELL_FORCED.
template <typename T>
inline void iec_init(ValueCell<T>& cell, const T& value, IEC_BOOL retain) {
    iec_relaxed_store(cell.value, value);
    if (retain) iec_flags_or(cell, CELL_RETAINED);
}

// Every assignment of generated code: skipped while the target is forced, and then its
// right-hand side is not evaluated at all (function calls in it are not made).
template <typename T, typename Rhs>
inline void iec_assign(ValueCell<T>& cell, Rhs&& rhs) {
    if (iec_flags(cell) & CELL_FORCED) return;
    iec_relaxed_store(cell.value, static_cast<T>(rhs()));
}
