// The semantics of Structured Text operators and standard functions, as the generated code
// computes them. Header-only so that every operator inlines into the generated cycle.
//
// What the compiler promises, and how it is kept here:
// - Integers wrap in two's complement in every type: sums, differences, products and negation
//   are computed in an unsigned type at least as wide as int, then brought back.
// - Integer division truncates toward zero, MOD keeps the dividend's sign. A divisor of 0 gives
//   0 and logs one warning for the place (FILE:LINE) and run. MIN / -1 gives MIN (the wrapped
//   negation), MIN MOD -1 gives 0. ABS(MIN) gives MIN.
// - SHL/SHR by a count outside 0..width-1 give 0; ROL/ROR rotate by the count modulo the width.
// - REAL/LREAL to an integer rounds to nearest, ties to even; TRUNC rounds toward zero. A value
//   beyond the target's range saturates to its minimum or maximum, NaN gives 0. LREAL to REAL
//   beyond REAL's range gives the infinity of its sign. Integer to integer wraps (keeps the low
//   bits), anything to BOOL is "not zero".
// - TIME, DATE, TOD and DT are (seconds, nanoseconds) pairs kept normalised: the nanoseconds
//   within +-1,000,000,000 and of the seconds' sign when the seconds are not 0. Sum and
//   difference normalise with one borrow, then one carry; comparisons take the seconds first,
//   then the nanoseconds, both signed. TIME to and from numbers counts milliseconds.
// - STRING functions work on the 127-byte IEC_STRING, results at most 126 characters; an
//   assignment to a STRING(n) keeps its first n characters (iec_str_fit). Positions are 1-based.
// - No heap, no exceptions, no undefined behaviour for any operand values.
//
// Faults that log (division by zero, an index outside the array) name their place through a
// IecFaultSite: the generated code holds one array of them, and config_init__ resets it, so
// each place logs once per run, at level 1. Everything runs on the tick thread (the sites too).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>

#include "cells/iec_types.h"
#include "runtime/plc_log.h"

// ---- Log-once fault sites -------------------------------------------------------------------

struct IecFaultSite {
    uint8_t logged;    // set at the first fault of the run; reset by config_init__
    const char* text;  // "plant.st:12: division by zero"
    uint32_t len;
};

inline void iec_fault(IecFaultSite& site) {
    if (site.logged) return;
    site.logged = 1;
    LogMessage(1, site.text, site.len);
}

inline void iec_fault_reset(IecFaultSite* sites, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) sites[i].logged = 0;
}

// ---- Integer arithmetic -----------------------------------------------------------------------

// The unsigned type in which T's arithmetic wraps without promotion to a signed int.
template <typename T>
using iec_wide_unsigned_t =
    std::conditional_t<(sizeof(T) < sizeof(unsigned)), unsigned, std::make_unsigned_t<T>>;

template <typename T>
constexpr T iec_from_bits(iec_wide_unsigned_t<T> bits) {
    // Unsigned to T keeps the low bits (modular for signed T since C++20).
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(bits));
}

template <typename T>
constexpr T iec_add(T a, T b) {
    using W = iec_wide_unsigned_t<T>;
    return iec_from_bits<T>(static_cast<W>(static_cast<W>(a) + static_cast<W>(b)));
}

template <typename T>
constexpr T iec_sub(T a, T b) {
    using W = iec_wide_unsigned_t<T>;
    return iec_from_bits<T>(static_cast<W>(static_cast<W>(a) - static_cast<W>(b)));
}

template <typename T>
constexpr T iec_mul(T a, T b) {
    using W = iec_wide_unsigned_t<T>;
    return iec_from_bits<T>(static_cast<W>(static_cast<W>(a) * static_cast<W>(b)));
}

template <typename T>
constexpr T iec_neg(T a) {
    using W = iec_wide_unsigned_t<T>;
    return iec_from_bits<T>(static_cast<W>(W{0} - static_cast<W>(a)));
}

template <typename T>
constexpr T iec_abs(T a) {
    if constexpr (std::is_signed_v<T>)
        return a < 0 ? iec_neg(a) : a;
    else
        return a;
}

template <typename T>
inline T iec_div(T a, T b, IecFaultSite& site) {
    if (b == 0) {
        iec_fault(site);
        return T{0};
    }
    if constexpr (std::is_signed_v<T>) {
        if (b == -1) return iec_neg(a);
    }
    return static_cast<T>(a / b);
}

template <typename T>
inline T iec_mod(T a, T b, IecFaultSite& site) {
    if (b == 0) {
        iec_fault(site);
        return T{0};
    }
    if constexpr (std::is_signed_v<T>) {
        if (b == -1) return T{0};
    }
    return static_cast<T>(a % b);
}

// a ** b for integers: wraps like a product; a negative exponent gives 0 unless |a| is 1.
template <typename T, typename E>
constexpr T iec_expt_int(T a, E b) {
    if constexpr (std::is_signed_v<E>) {
        if (b < 0) {
            if (a == 1) return T{1};
            if constexpr (std::is_signed_v<T>) {
                if (a == -1) return (b % 2 == 0) ? T{1} : T{-1};
            }
            return T{0};
        }
    }
    T result{1};
    T base = a;
    uint64_t e = static_cast<uint64_t>(b);
    while (e != 0) {
        if (e & 1) result = iec_mul(result, base);
        base = iec_mul(base, base);
        e >>= 1;
    }
    return result;
}

template <typename R, typename E>
inline R iec_expt_real(R a, E b) {
    return static_cast<R>(std::pow(static_cast<double>(a), static_cast<double>(b)));
}

// ---- Bit strings --------------------------------------------------------------------------------

template <typename T>
constexpr T iec_not_bits(T a) {
    return static_cast<T>(~static_cast<iec_wide_unsigned_t<T>>(a));
}

constexpr IEC_BOOL iec_not_bool(IEC_BOOL a) {
    return a ? IEC_BOOL{0} : IEC_BOOL{1};
}

// A count of any integer type below 0 or at or above the width.
template <typename N>
constexpr bool iec_count_outside(N n, int width) {
    if constexpr (std::is_signed_v<N>) {
        if (n < 0) return true;
    }
    return static_cast<uint64_t>(n) >= static_cast<uint64_t>(width);
}

template <typename T, typename N>
constexpr T iec_shl(T a, N n) {
    constexpr int width = static_cast<int>(sizeof(T) * 8);
    if (iec_count_outside(n, width)) return T{0};
    using W = iec_wide_unsigned_t<T>;
    return iec_from_bits<T>(static_cast<W>(static_cast<W>(a) << static_cast<int>(n)));
}

template <typename T, typename N>
constexpr T iec_shr(T a, N n) {
    constexpr int width = static_cast<int>(sizeof(T) * 8);
    if (iec_count_outside(n, width)) return T{0};
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<U>(a) >> static_cast<int>(n)));
}

template <typename N>
constexpr int iec_rotate_count(N n, int width) {
    // The count modulo the width, also for a negative count (a rotation the other way).
    if constexpr (std::is_unsigned_v<N>) {
        return static_cast<int>(static_cast<uint64_t>(n) % static_cast<uint64_t>(width));
    } else {
        const int64_t r = static_cast<int64_t>(n) % width;
        return static_cast<int>(r < 0 ? r + width : r);
    }
}

template <typename T, typename N>
constexpr T iec_rol(T a, N n) {
    constexpr int width = static_cast<int>(sizeof(T) * 8);
    const int k = iec_rotate_count(n, width);
    if (k == 0) return a;
    using U = std::make_unsigned_t<T>;
    using W = iec_wide_unsigned_t<T>;
    const W u = static_cast<U>(a);
    return static_cast<T>(static_cast<U>((u << k) | (u >> (width - k))));
}

template <typename T, typename N>
constexpr T iec_ror(T a, N n) {
    constexpr int width = static_cast<int>(sizeof(T) * 8);
    return iec_rol(a, static_cast<int>(width - iec_rotate_count(n, width)));
}

// ---- Conversions ------------------------------------------------------------------------------

// Integer (or bit string) to integer: keeps the low bits.
template <typename To, typename From>
constexpr To iec_int_to_int(From v) {
    if constexpr (sizeof(From) >= sizeof(To))
        return static_cast<To>(static_cast<std::make_unsigned_t<To>>(v));
    else
        return static_cast<To>(v);  // widening: sign or zero extension keeps the value
}

template <typename From>
constexpr IEC_BOOL iec_to_bool(From v) {
    return v != From{} ? IEC_BOOL{1} : IEC_BOOL{0};
}

// A finite double already rounded to an integer value, to To with saturation; NaN gives 0.
template <typename To>
inline To iec_saturate(double r) {
    if (std::isnan(r)) return To{0};
    constexpr int bits = static_cast<int>(sizeof(To) * 8) - (std::is_signed_v<To> ? 1 : 0);
    const double hi_excl = std::ldexp(1.0, bits);  // exact: 2^bits
    const double lo = std::is_signed_v<To> ? -hi_excl : 0.0;
    if (r >= hi_excl) return std::numeric_limits<To>::max();
    if (r < lo) return std::numeric_limits<To>::min();
    return static_cast<To>(r);
}

// REAL/LREAL to an integer: nearest, ties to even (the default rounding mode, which the PLC
// never changes).
template <typename To, typename From>
inline To iec_real_to_int(From v) {
    return iec_saturate<To>(std::nearbyint(static_cast<double>(v)));
}

template <typename To, typename From>
inline To iec_trunc(From v) {
    return iec_saturate<To>(std::trunc(static_cast<double>(v)));
}

template <typename To, typename From>
constexpr To iec_int_to_real(From v) {
    return static_cast<To>(v);
}

inline IEC_REAL iec_lreal_to_real(IEC_LREAL v) {
    if (std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max()))
        return v > 0 ? std::numeric_limits<float>::infinity()
                     : -std::numeric_limits<float>::infinity();
    return static_cast<IEC_REAL>(v);
}

// ---- TIME, DATE, TOD, DT ------------------------------------------------------------------------

inline constexpr int64_t kIecNsPerSec = 1000000000;

// One borrow, then one carry, both strict; 64-bit intermediates, low 32 bits of each field kept.
constexpr IEC_TIME iec_time_norm(int64_t sec, int64_t nsec) {
    if (nsec < -kIecNsPerSec || (sec > 0 && nsec < 0)) {
        sec -= 1;
        nsec += kIecNsPerSec;
    }
    if (nsec > kIecNsPerSec || (sec < 0 && nsec > 0)) {
        sec += 1;
        nsec -= kIecNsPerSec;
    }
    return IEC_TIME{iec_int_to_int<int32_t>(sec), iec_int_to_int<int32_t>(nsec)};
}

constexpr IEC_TIME iec_time_plus(IEC_TIME a, IEC_TIME b) {
    return iec_time_norm(int64_t{a.tv_sec} + b.tv_sec, int64_t{a.tv_nsec} + b.tv_nsec);
}

constexpr IEC_TIME iec_time_minus(IEC_TIME a, IEC_TIME b) {
    return iec_time_norm(int64_t{a.tv_sec} - b.tv_sec, int64_t{a.tv_nsec} - b.tv_nsec);
}

constexpr bool iec_time_eq(IEC_TIME a, IEC_TIME b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
constexpr bool iec_time_lt(IEC_TIME a, IEC_TIME b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}
constexpr bool iec_time_le2(IEC_TIME a, IEC_TIME b) {
    return !iec_time_lt(b, a);
}

// The whole value in nanoseconds (no overflow: |sec| < 2^31, so |total| < 2^62).
constexpr int64_t iec_time_ns(IEC_TIME t) {
    return int64_t{t.tv_sec} * kIecNsPerSec + t.tv_nsec;
}

// From nanoseconds: truncation keeps the nanoseconds' sign equal to the seconds'; seconds wrap.
constexpr IEC_TIME iec_time_from_ns(int64_t ns) {
    return IEC_TIME{iec_int_to_int<int32_t>(ns / kIecNsPerSec),
                    static_cast<int32_t>(ns % kIecNsPerSec)};
}

// TIME * integer and TIME / integer on nanoseconds (wrapping), TIME * real rounded to nearest.
template <typename N>
constexpr IEC_TIME iec_time_mul_int(IEC_TIME t, N n) {
    return iec_time_from_ns(iec_mul<int64_t>(iec_time_ns(t), static_cast<int64_t>(n)));
}
template <typename N>
inline IEC_TIME iec_time_div_int(IEC_TIME t, N n, IecFaultSite& site) {
    return iec_time_from_ns(iec_div<int64_t>(iec_time_ns(t), static_cast<int64_t>(n), site));
}
inline IEC_TIME iec_time_mul_real(IEC_TIME t, double f) {
    return iec_time_from_ns(
        iec_saturate<int64_t>(std::nearbyint(static_cast<double>(iec_time_ns(t)) * f)));
}
inline IEC_TIME iec_time_div_real(IEC_TIME t, double f, IecFaultSite& site) {
    if (f == 0) {
        iec_fault(site);
        return IEC_TIME{0, 0};
    }
    return iec_time_from_ns(
        iec_saturate<int64_t>(std::nearbyint(static_cast<double>(iec_time_ns(t)) / f)));
}

// TIME to and from numbers: milliseconds.
constexpr int64_t iec_time_to_ms(IEC_TIME t) {
    return iec_time_ns(t) / 1000000;
}
template <typename To>
constexpr To iec_time_to_int(IEC_TIME t) {
    return iec_int_to_int<To>(iec_time_to_ms(t));
}
template <typename To>
constexpr To iec_time_to_real(IEC_TIME t) {
    return static_cast<To>(static_cast<double>(iec_time_ns(t)) / 1e6);
}
template <typename From>
constexpr IEC_TIME iec_int_to_time(From ms) {
    // Milliseconds to nanoseconds in 64 bits, wrapping beyond +-292 years.
    return iec_time_from_ns(iec_mul<int64_t>(iec_int_to_int<int64_t>(ms), 1000000));
}
template <typename From>
inline IEC_TIME iec_real_to_time(From ms) {
    return iec_time_from_ns(iec_saturate<int64_t>(std::nearbyint(static_cast<double>(ms) * 1e6)));
}

inline constexpr int64_t kIecSecPerDay = 86400;

// DT to its date (midnight) and its time of day; DATE and TOD back to a DT.
constexpr int64_t iec_floor_div(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}
constexpr IEC_DATE iec_dt_to_date(IEC_DT dt) {
    const int64_t ns = iec_time_ns(dt);
    const int64_t day = iec_floor_div(ns, kIecSecPerDay * kIecNsPerSec);
    return iec_time_from_ns(day * kIecSecPerDay * kIecNsPerSec);
}
constexpr IEC_TOD iec_dt_to_tod(IEC_DT dt) {
    return iec_time_minus(dt, iec_dt_to_date(dt));
}
constexpr IEC_DT iec_concat_date_tod(IEC_DATE d, IEC_TOD t) {
    return iec_time_plus(d, t);
}

// ---- STRING
// ---------------------------------------------------------------------------------------

inline IEC_STRING iec_str_lit(const char* text, uint32_t len) {
    IEC_STRING s{};
    if (len > STR_MAX_LEN) len = STR_MAX_LEN;
    s.len = static_cast<uint8_t>(len);
    std::memcpy(s.body, text, len);
    return s;
}

inline uint32_t iec_str_len(const IEC_STRING& s) {
    // A forced length above 126 counts as 126: never read past the body.
    return s.len > STR_MAX_LEN ? STR_MAX_LEN : s.len;
}

// At most n characters (STRING(n) assignment); the bytes after the length are cleared so that
// equal strings have equal cells.
inline IEC_STRING iec_str_fit(IEC_STRING s, uint32_t n) {
    const uint32_t len = iec_str_len(s) < n ? iec_str_len(s) : n;
    s.len = static_cast<uint8_t>(len);
    std::memset(s.body + len, 0, STR_MAX_LEN - len);
    return s;
}

inline int iec_str_cmp(const IEC_STRING& a, const IEC_STRING& b) {
    const uint32_t la = iec_str_len(a), lb = iec_str_len(b);
    const int c = std::memcmp(a.body, b.body, la < lb ? la : lb);
    if (c != 0) return c < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

// Clamps a length or position argument of any integer type into 0..126 (negative gives 0).
template <typename N>
constexpr uint32_t iec_str_arg(N n) {
    if constexpr (std::is_signed_v<N>) {
        if (n < 0) return 0;
    }
    return static_cast<uint64_t>(n) > STR_MAX_LEN ? STR_MAX_LEN : static_cast<uint32_t>(n);
}

// Characters [from, from + count) of s, clamped to s.
inline IEC_STRING iec_str_slice(const IEC_STRING& s, uint32_t from, uint32_t count) {
    const uint32_t len = iec_str_len(s);
    if (from > len) from = len;
    if (count > len - from) count = len - from;
    return iec_str_lit(s.body + from, count);
}

inline IEC_STRING iec_str_concat(const IEC_STRING& a, const IEC_STRING& b) {
    IEC_STRING s = iec_str_slice(a, 0, STR_MAX_LEN);
    const uint32_t la = s.len;
    uint32_t lb = iec_str_len(b);
    if (lb > STR_MAX_LEN - la) lb = STR_MAX_LEN - la;
    std::memcpy(s.body + la, b.body, lb);
    s.len = static_cast<uint8_t>(la + lb);
    return s;
}

inline IEC_INT iec_str_LEN(const IEC_STRING& s) {
    return static_cast<IEC_INT>(iec_str_len(s));
}
template <typename L>
inline IEC_STRING iec_str_LEFT(const IEC_STRING& s, L l) {
    return iec_str_slice(s, 0, iec_str_arg(l));
}
template <typename L>
inline IEC_STRING iec_str_RIGHT(const IEC_STRING& s, L l) {
    const uint32_t len = iec_str_len(s), n = iec_str_arg(l);
    return n >= len ? iec_str_slice(s, 0, len) : iec_str_slice(s, len - n, n);
}
// MID(IN, L, P): L characters from position P (1-based); P below 1 counts as 1.
template <typename L, typename P>
inline IEC_STRING iec_str_MID(const IEC_STRING& s, L l, P p) {
    const uint32_t pos = iec_str_arg(p);
    return iec_str_slice(s, pos == 0 ? 0 : pos - 1, iec_str_arg(l));
}
// INSERT(IN1, IN2, P): IN2 after the first P characters of IN1.
template <typename P>
inline IEC_STRING iec_str_INSERT(const IEC_STRING& a, const IEC_STRING& b, P p) {
    const uint32_t len = iec_str_len(a);
    uint32_t pos = iec_str_arg(p);
    if (pos > len) pos = len;
    return iec_str_concat(iec_str_concat(iec_str_slice(a, 0, pos), b),
                          iec_str_slice(a, pos, len - pos));
}
// DELETE(IN, L, P): removes L characters from position P.
template <typename L, typename P>
inline IEC_STRING iec_str_DELETE(const IEC_STRING& s, L l, P p) {
    const uint32_t len = iec_str_len(s);
    uint32_t pos = iec_str_arg(p);
    pos = pos == 0 ? 0 : pos - 1;
    if (pos > len) pos = len;
    uint32_t n = iec_str_arg(l);
    if (n > len - pos) n = len - pos;
    return iec_str_concat(iec_str_slice(s, 0, pos), iec_str_slice(s, pos + n, len - pos - n));
}
// REPLACE(IN1, IN2, L, P): L characters of IN1 from position P replaced by IN2.
template <typename L, typename P>
inline IEC_STRING iec_str_REPLACE(const IEC_STRING& a, const IEC_STRING& b, L l, P p) {
    const uint32_t len = iec_str_len(a);
    uint32_t pos = iec_str_arg(p);
    pos = pos == 0 ? 0 : pos - 1;
    if (pos > len) pos = len;
    uint32_t n = iec_str_arg(l);
    if (n > len - pos) n = len - pos;
    return iec_str_concat(iec_str_concat(iec_str_slice(a, 0, pos), b),
                          iec_str_slice(a, pos + n, len - pos - n));
}
// FIND(IN1, IN2): 1-based position of the first IN2 in IN1, 0 when absent (or IN2 empty).
inline IEC_INT iec_str_FIND(const IEC_STRING& a, const IEC_STRING& b) {
    const uint32_t la = iec_str_len(a), lb = iec_str_len(b);
    if (lb == 0 || lb > la) return 0;
    for (uint32_t i = 0; i + lb <= la; ++i)
        if (std::memcmp(a.body + i, b.body, lb) == 0) return static_cast<IEC_INT>(i + 1);
    return 0;
}

// Numbers and TIME as text, and text as numbers (0 when it is not one).
inline IEC_STRING iec_str_from_cstr(const char* text) {
    return iec_str_lit(text, static_cast<uint32_t>(std::strlen(text)));
}
inline IEC_STRING iec_signed_to_string(int64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v));
    return iec_str_from_cstr(buf);
}
inline IEC_STRING iec_unsigned_to_string(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v));
    return iec_str_from_cstr(buf);
}
inline IEC_STRING iec_bool_to_string(IEC_BOOL v) {
    return iec_str_from_cstr(v ? "TRUE" : "FALSE");
}
inline IEC_STRING iec_real_to_string(double v, int digits) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return iec_str_from_cstr(buf);
}
inline IEC_STRING iec_time_to_string(IEC_TIME t) {
    char buf[48];
    int64_t ns = iec_time_ns(t);
    const char* sign = ns < 0 ? "-" : "";
    const uint64_t a =
        ns < 0 ? static_cast<uint64_t>(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
    const uint64_t ms = a / 1000000, rest = a % 1000000;
    if (rest == 0)
        std::snprintf(buf, sizeof buf, "T#%s%llums", sign, static_cast<unsigned long long>(ms));
    else
        std::snprintf(buf, sizeof buf, "T#%s%lluns", sign, static_cast<unsigned long long>(a));
    return iec_str_from_cstr(buf);
}
inline int64_t iec_string_to_signed(const IEC_STRING& s) {
    char buf[STR_MAX_LEN + 1];
    const uint32_t len = iec_str_len(s);
    std::memcpy(buf, s.body, len);
    buf[len] = 0;
    return std::strtoll(buf, nullptr, 10);
}
inline uint64_t iec_string_to_unsigned(const IEC_STRING& s) {
    char buf[STR_MAX_LEN + 1];
    const uint32_t len = iec_str_len(s);
    std::memcpy(buf, s.body, len);
    buf[len] = 0;
    return std::strtoull(buf, nullptr, 10);
}
inline double iec_string_to_real(const IEC_STRING& s) {
    char buf[STR_MAX_LEN + 1];
    const uint32_t len = iec_str_len(s);
    std::memcpy(buf, s.body, len);
    buf[len] = 0;
    return std::strtod(buf, nullptr);
}

// ---- Selection
// ------------------------------------------------------------------------------------

template <typename T>
constexpr T iec_limit(T mn, T in, T mx) {
    return in < mn ? mn : (in > mx ? mx : in);
}

// ---- Arrays -------------------------------------------------------------------------------------

// An index inside low..high, else one warning for the place: the read gives 0, the write nothing.
template <typename I>
inline bool iec_index_ok(I i, int64_t low, int64_t high, IecFaultSite& site) {
    if constexpr (std::is_unsigned_v<I>) {
        if (static_cast<uint64_t>(i) > static_cast<uint64_t>(INT64_MAX)) {
            iec_fault(site);
            return false;
        }
    }
    const int64_t k = static_cast<int64_t>(i);
    if (k < low || k > high) {
        iec_fault(site);
        return false;
    }
    return true;
}

// ---- FOR loops
// ------------------------------------------------------------------------------------

// The number of steps after the first iteration of FOR from..to BY by, false when the loop does
// not run at all (by 0 runs it never). Counted in 64-bit unsigned, so a loop up to the type's
// maximum ends and forcing the control variable changes nothing.
template <typename T>
constexpr bool iec_for_steps(T from, T to, T by, uint64_t& steps) {
    if (by == 0) return false;
    if (by > 0) {
        if (from > to) return false;
        steps =
            (static_cast<uint64_t>(to) - static_cast<uint64_t>(from)) / static_cast<uint64_t>(by);
    } else {
        if (from < to) return false;
        steps = (static_cast<uint64_t>(from) - static_cast<uint64_t>(to)) /
                (static_cast<uint64_t>(0) - static_cast<uint64_t>(by));
    }
    return true;
}

// ---- Whole-variable assignment ------------------------------------------------------------------

// An array, struct or block instance assigned as a whole: cell by cell, each skipped while its
// own cell is forced. The generated code adds an overload per STRUCT type.
template <typename T>
inline void iec_copy(ValueCell<T>& d, const ValueCell<T>& s) {
    if (iec_flags(d) & CELL_FORCED) return;
    iec_relaxed_store(d.value, iec_get(s));
}

template <typename T, std::size_t N>
inline void iec_copy(T (&d)[N], const T (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) iec_copy(d[i], s[i]);
}
