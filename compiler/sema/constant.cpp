// compiler/sema/constant.cpp
#include "compiler/sema/constant.h"

#include <cmath>
#include <cstdio>

namespace tavorin::stc::sema {

namespace {

using Kind = LiteralValue::Kind;

constexpr Int128 kNsPerSecond = 1'000'000'000;

bool is_time_kind(Kind k) {
    return k == Kind::duration || k == Kind::date || k == Kind::time_of_day || k == Kind::date_time;
}

// Turns a three-way order into the result of a comparison operator. Empty means op is not a
// comparison, so fold_binary calls this first and goes on to arithmetic. Only the sign of order
// counts, which lets a string compare() result be passed directly.
std::optional<LiteralValue> compare(BinaryOp op, int order) {
    switch (op) {
        case BinaryOp::eq:
            return from_bool(order == 0);
        case BinaryOp::ne:
            return from_bool(order != 0);
        case BinaryOp::lt:
            return from_bool(order < 0);
        case BinaryOp::gt:
            return from_bool(order > 0);
        case BinaryOp::le:
            return from_bool(order <= 0);
        case BinaryOp::ge:
            return from_bool(order >= 0);
        default:
            return std::nullopt;
    }
}

template <typename T>
int order_of(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

LiteralValue with_kind(LiteralValue v, Kind k) {
    v.kind = k;
    return v;
}

}  // namespace

// A real is cut toward zero (-2.9 gives -2), a time value becomes its nanoseconds, and any other
// kind is rebuilt from sign and magnitude. NaN, infinities and reals of 2^100 or more give 0.
Int128 to_int(const LiteralValue& v) {
    if (v.kind == Kind::real) {
        // Only in range is the conversion defined; 2^100 bounds every value a program folds.
        if (!std::isfinite(v.real) || std::fabs(v.real) >= 0x1p100) return 0;
        return static_cast<Int128>(v.real);
    }
    if (is_time_kind(v.kind)) return to_ns(v);
    const Int128 m = static_cast<Int128>(v.magnitude);
    return v.negative ? -m : m;
}

// Splits the value into sign and 64-bit magnitude: -5 is stored as negative with magnitude 5. A
// larger magnitude keeps its low 64 bits and sets overflow, so 2^64 gives magnitude 0 with
// overflow true.
LiteralValue from_int(Int128 v) {
    LiteralValue out;
    out.kind = Kind::integer;
    out.negative = v < 0;
    const Int128 m = v < 0 ? -v : v;
    out.magnitude = static_cast<uint64_t>(m);
    out.overflow = m > static_cast<Int128>(UINT64_MAX);
    return out;
}

LiteralValue from_bool(bool b) {
    LiteralValue out;
    out.kind = Kind::boolean;
    out.magnitude = b ? 1 : 0;
    return out;
}

LiteralValue from_real(double r) {
    LiteralValue out;
    out.kind = Kind::real;
    out.real = r;
    return out;
}

LiteralValue from_duration(Int128 total_ns) {
    LiteralValue out;
    out.kind = Kind::duration;
    // TIME keeps signed 32-bit seconds.
    const Int128 limit = static_cast<Int128>(INT32_MAX) * kNsPerSecond;
    // The limit is inclusive: 2147483647 s passes, one nanosecond more sets overflow. The result
    // then holds no usable time, so overflow has to be looked at before the seconds are read.
    if (total_ns > limit || total_ns < -limit) {
        out.overflow = true;
        return out;
    }
    // Both parts take the sign of the total, as C++ division truncates: -1.5 s becomes -1 s and
    // -500000000 ns, which to_ns adds back to the same total.
    out.seconds = static_cast<int64_t>(total_ns / kNsPerSecond);
    out.nanoseconds = static_cast<int32_t>(total_ns % kNsPerSecond);
    return out;
}

Int128 to_ns(const LiteralValue& v) {
    return static_cast<Int128>(v.seconds) * kNsPerSecond + v.nanoseconds;
}

double to_real(const LiteralValue& v) {
    if (v.kind == Kind::real) return v.real;
    return static_cast<double>(to_int(v));
}

// Reduces v modulo 2^bits, then moves the upper half below zero for signed types. With 16 bits,
// 40000 becomes -25536 if signed and stays 40000 if not; -1 in 8 unsigned bits becomes 255.
Int128 wrap(Int128 v, const Type* t) {
    const Type* r = t->resolved();
    // A subrange wraps at the width of its base type; its own limits play no part here.
    if (r->kind == Type::Kind::subrange) r = r->base->resolved();
    if (r->kind == Type::Kind::enumeration) return v;
    const uint32_t bits = r->bits;
    if (bits == 0 || bits >= 128) return v;
    if (bits == 1) return v & 1;
    const Int128 modulus = static_cast<Int128>(1) << bits;
    Int128 m = v % modulus;
    if (m < 0) m += modulus;
    if (r->is_signed && m >= modulus / 2) m -= modulus;
    return m;
}

std::string int_text(Int128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    // The lowest 128-bit value has no positive counterpart, so one is added before negating and
    // again after the change to unsigned: -5 goes through 4 to 5.
    UInt128 m = neg ? static_cast<UInt128>(-(v + 1)) + 1 : static_cast<UInt128>(v);
    std::string digits;
    while (m > 0) {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    return neg ? "-" + digits : digits;
}

std::string value_text(const LiteralValue& v) {
    switch (v.kind) {
        case Kind::integer:
            return int_text(to_int(v));
        case Kind::boolean:
            return v.magnitude ? "TRUE" : "FALSE";
        case Kind::real: {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v.real);
            return buf;
        }
        case Kind::duration: {
            const Int128 ns = to_ns(v);
            // Takes the largest unit that loses nothing: 2 s prints as T#2000ms, 1500000 ns as
            // T#1500us and 1501 ns as T#1501ns.
            if (ns % 1'000'000 == 0) return "T#" + int_text(ns / 1'000'000) + "ms";
            if (ns % 1'000 == 0) return "T#" + int_text(ns / 1'000) + "us";
            return "T#" + int_text(ns) + "ns";
        }
        case Kind::string:
            return "'" + v.text + "'";
        default:
            return "constant";
    }
}

std::optional<LiteralValue> fold_unary(UnaryOp op, const LiteralValue& v, const Type* type) {
    switch (op) {
        case UnaryOp::plus:
            return v;
        case UnaryOp::negate:
            if (v.kind == Kind::real) return from_real(-v.real);
            if (v.kind == Kind::duration) return from_duration(-to_ns(v));
            if (v.kind == Kind::integer) return from_int(wrap(-to_int(v), type));
            return std::nullopt;
        case UnaryOp::not_:
            if (v.kind == Kind::boolean) return from_bool(v.magnitude == 0);
            // The complement is taken in 128 bits first: ~5 is -6, which wraps to 65530 in an
            // unsigned 16-bit type.
            if (v.kind == Kind::integer) return from_int(wrap(~to_int(v), type));
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<LiteralValue> fold_binary(BinaryOp op, const LiteralValue& a, const LiteralValue& b,
                                        const Type* operand_type, const Type* result_type) {
    // TIME and the date types: sums and differences of nanoseconds, durations scaled by numbers.
    if (is_time_kind(a.kind) || is_time_kind(b.kind)) {
        if (is_time_kind(a.kind) && is_time_kind(b.kind)) {
            const Int128 x = to_ns(a), y = to_ns(b);
            if (auto c = compare(op, order_of(x, y))) return c;
            // A sum keeps the kind of the operand that is not a duration, so TIME + DT is a DT.
            // from_duration applies its seconds limit to these dates too, and with_kind leaves the
            // overflow flag as set.
            Kind k = a.kind == Kind::duration ? b.kind : a.kind;
            if (op == BinaryOp::add) return with_kind(from_duration(x + y), k);
            if (op == BinaryOp::sub) {
                // DT - DT, TOD - TOD, DATE - DATE are durations; DT - TIME stays a DT.
                k = (a.kind == b.kind) ? Kind::duration : a.kind;
                return with_kind(from_duration(x - y), k);
            }
            return std::nullopt;
        }
        if (a.kind == Kind::duration && (b.kind == Kind::integer || b.kind == Kind::real)) {
            if (op == BinaryOp::mul) {
                if (b.kind == Kind::integer) {
                    // Both below 2^64 in magnitude, so the product fits 128 bits.
                    const Int128 x = to_ns(a), y = to_int(b);
                    const Int128 limit = static_cast<Int128>(1) << 64;
                    // Checked before multiplying, as from_duration could only test a product that
                    // had already overflowed.
                    if (x >= limit || -x >= limit || y >= limit || -y >= limit) return std::nullopt;
                    return from_duration(x * y);
                }
                return from_duration(
                    static_cast<Int128>(std::llround(static_cast<double>(to_ns(a)) * b.real)));
            }
            if (op == BinaryOp::div) {
                if (to_real(b) == 0) return std::nullopt;
                // An integer divisor truncates and a real one rounds to nearest: 11 ns / 4 gives 2
                // ns, 11 ns / 4.0 gives 3 ns.
                if (b.kind == Kind::integer) return from_duration(to_ns(a) / to_int(b));
                return from_duration(
                    static_cast<Int128>(std::llround(static_cast<double>(to_ns(a)) / b.real)));
            }
        }
        return std::nullopt;
    }
    if (a.kind == Kind::string || b.kind == Kind::string) {
        if (a.kind == Kind::string && b.kind == Kind::string)
            return compare(op, a.text.compare(b.text));
        return std::nullopt;
    }
    // operand_type matters when both operands are still integers: 7 / 2 gives 3.5 with REAL
    // operands and 3 with INT ones.
    const bool real = a.kind == Kind::real || b.kind == Kind::real || operand_type->in(ANY_REAL);
    if (real) {
        const double x = to_real(a), y = to_real(b);
        if (auto c = compare(op, order_of(x, y))) return c;
        switch (op) {
            case BinaryOp::add:
                return from_real(x + y);
            case BinaryOp::sub:
                return from_real(x - y);
            case BinaryOp::mul:
                return from_real(x * y);
            case BinaryOp::div:
                return y == 0 ? std::nullopt : std::optional(from_real(x / y));
            case BinaryOp::power:
                return from_real(std::pow(x, y));
            default:
                return std::nullopt;
        }
    }
    const Int128 x = to_int(a), y = to_int(b);
    if (auto c = compare(op, order_of(x, y))) return c;
    const bool boolean = result_type->is_elementary(Elementary::BOOL);
    // Each result is computed in 128 bits and brought back to the result type here, so 32767 + 1
    // in INT gives -32768. A BOOL result keeps only the lowest bit and the boolean kind.
    auto make = [&](Int128 v) {
        return boolean ? from_bool((v & 1) != 0) : from_int(wrap(v, result_type));
    };
    switch (op) {
        case BinaryOp::add:
            return make(x + y);
        case BinaryOp::sub:
            return make(x - y);
        case BinaryOp::mul:
            return make(x * y);
        case BinaryOp::div:
            // Division truncates toward zero and MOD follows the sign of the dividend: -7 / 2 is
            // -3 and -7 MOD 2 is -1.
            return y == 0 ? std::nullopt : std::optional(make(x / y));
        case BinaryOp::mod:
            return y == 0 ? std::nullopt : std::optional(make(x % y));
        case BinaryOp::and_:
            return make(x & y);
        case BinaryOp::or_:
            return make(x | y);
        case BinaryOp::xor_:
            return make(x ^ y);
        default:
            return std::nullopt;
    }
}

LiteralValue convert_constant(const LiteralValue& v, const Type* to) {
    // Only an integer going to a real type changes; any other pair returns the value as it was.
    if (to->in(ANY_REAL) && (v.kind == Kind::integer)) return from_real(to_real(v));
    return v;
}

}  // namespace tavorin::stc::sema
