// IEC values as text: parsing through the compiler's literal grammar, range checks, printing.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "compiler/syntax/literal.h"
#include "host/errors.h"
#include "host/module/iec_value.h"

namespace tavorin {

namespace {

// Wide enough for any 64-bit magnitude with its sign, and any TIME in nanoseconds.
__extension__ typedef __int128 i128;
// Needed by to_text and format_duration, which take digits or units off an unsigned magnitude
// after the sign has been split off.
__extension__ typedef unsigned __int128 u128;

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
// Both limits follow from IecTime's 32-bit seconds field. The upper one adds the largest
// nanosecond part; the lower one stops at INT32_MIN whole seconds.
constexpr i128 kMinTimeNs = static_cast<i128>(INT32_MIN) * kNsPerSecond;
constexpr i128 kMaxTimeNs = static_cast<i128>(INT32_MAX) * kNsPerSecond + 999'999'999;
constexpr i128 kNsPerDay = static_cast<i128>(kSecondsPerDay) * kNsPerSecond;

using stc::LiteralValue;
using Kind = LiteralValue::Kind;

// Compares without regard to case. The casts to unsigned char are needed because std::toupper is
// undefined for a negative char.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The result is a view into the caller's text, so it must not outlive that text. Text of nothing
// but whitespace gives an empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Both ends are inclusive. One signed 128-bit type holds the lowest signed and the highest
// unsigned 64-bit value alike.
struct Range {
    i128 min;
    i128 max;
};

// The type's range, narrowed by a subrange.
Range integer_range(const Variable& v) {
    const IecTypeInfo& t = type_info(v.type);
    // A one-byte signed type has 8 bits and gives -128..127, an unsigned one 0..255. For 8-byte
    // types the shift by 64 is only defined because the operand is 128 bits wide.
    const int bits = static_cast<int>(t.size * 8);
    Range r = t.is_signed ? Range{-(static_cast<i128>(1) << (bits - 1)),
                                  (static_cast<i128>(1) << (bits - 1)) - 1}
                          : Range{0, (static_cast<i128>(1) << bits) - 1};
    if (v.range) {
        // A subrange can only narrow the type's range, never widen it. If the two do not overlap,
        // min ends up above max and check_integer refuses every number.
        r.min = std::max<i128>(r.min, v.range->first);
        r.max = std::min<i128>(r.max, v.range->second);
    }
    return r;
}

std::string to_text(i128 n) {
    if (n == 0) return "0";
    const bool negative = n < 0;
    // The sign is taken off first so that the digits come from an unsigned remainder. They are
    // collected lowest first, with the minus last, and the return reverses them: -120 is built as
    // "021-".
    u128 m = negative ? static_cast<u128>(-n) : static_cast<u128>(n);
    std::string digits;
    while (m > 0) {
        digits += static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    if (negative) digits += '-';
    return {digits.rbegin(), digits.rend()};
}

// Must not return: the switches in from_literal and check_value end cases with this call and no
// break, so returning would run on into the next type's case. The path stands in for an empty
// name.
[[noreturn]] void refuse(const Variable& v) {
    throw BadInput((v.name.empty() ? v.path : v.name) + " is " + v.shown_type() + ": " +
                   accepted_range(v));
}

// ---- Dates: days since 1970-01-01 and the civil calendar (proleptic Gregorian) ----------

struct Civil {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Counts from 0000-03-01 instead of 1970, so that a leap day is the last day of its year and needs
// no special case. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the era, day
// 306 of that year, which comes out as 1970-01-01.
Civil civil_from_days(int64_t days) {
    days += 719'468;
    // An era is 400 years, or 146097 days. Integer division rounds toward zero, so a negative
    // count is lowered by 146096 first to land in the era below, which keeps doe in 0..146096.
    const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
    const auto doe = static_cast<unsigned>(days - era * 146'097);
    // Removes the leap days passed so far, so that dividing by 365 gives the year of the era,
    // 0..399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0. January and February are therefore 10 and 11 and belong to the
    // next calendar year, which is why the year below gains 1 for them.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Rounds toward minus infinity where plain division rounds toward zero. One nanosecond before 1970
// must be day -1, not day 0, or its date would be printed as 1970-01-01.
i128 floor_div(i128 a, i128 b) {
    const i128 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Only for n below 100; a larger n would give a character that is not a digit.
std::string two(unsigned n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::string date_text(int64_t days) {
    const Civil c = civil_from_days(days);
    // The sign is set aside so that the padding zeros go between it and the digits.
    std::string year = std::to_string(c.year < 0 ? -c.year : c.year);
    while (year.size() < 4) year.insert(0, "0");
    return (c.year < 0 ? "-" : "") + year + "-" + two(c.month) + "-" + two(c.day);
}

// "12:30:15", then the fraction of the second without trailing zeros (".25").
std::string clock_text(i128 ns_of_day) {
    // Expects 0 <= ns_of_day < one day. Callers ensure this by subtracting the floored day, also
    // for times before 1970.
    const auto seconds = static_cast<unsigned>(ns_of_day / kNsPerSecond);
    auto fraction = static_cast<unsigned>(ns_of_day % kNsPerSecond);
    std::string text = two(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" + two(seconds % 60);
    if (fraction != 0) {
        // The number is padded to nine places before trailing zeros go: 5000000 ns becomes
        // "005000000" and then ".005". The zero check above also matters to the trimming loop,
        // which needs some other digit to stop at.
        std::string digits = std::to_string(fraction);
        digits.insert(0, 9 - digits.size(), '0');
        while (digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text;
}

std::string format_date(const IecTime& t) {
    return "D#" + date_text(static_cast<int64_t>(floor_div(t.total_ns(), kNsPerDay)));
}

std::string format_tod(const IecTime& t) {
    const i128 ns = t.total_ns();
    // Only the remainder within the day is printed. With floor_div it is never negative: -1 ns
    // gives 23:59:59.999999999.
    return "TOD#" + clock_text(ns - floor_div(ns, kNsPerDay) * kNsPerDay);
}

std::string format_dt(const IecTime& t) {
    const i128 ns = t.total_ns();
    // The date and the clock are both derived from this one floored day, so they agree for times
    // before 1970 too.
    const i128 days = floor_div(ns, kNsPerDay);
    return "DT#" + date_text(static_cast<int64_t>(days)) + "-" + clock_text(ns - days * kNsPerDay);
}

// Splits the magnitude from days down to nanoseconds and leaves out parts that are zero:
// 1500000000 ns is T#1s500ms. Zero would leave no part at all, so it has its own text.
std::string format_duration(int64_t ns) {
    if (ns == 0) return "T#0ms";
    std::string out = "T#";
    // Widened before the minus sign, because negating INT64_MIN in 64 bits would overflow.
    u128 rest = ns < 0 ? static_cast<u128>(-static_cast<i128>(ns)) : static_cast<u128>(ns);
    if (ns < 0) out += '-';
    static constexpr std::pair<const char*, int64_t> kParts[] = {{"d", 86'400 * kNsPerSecond},
                                                                 {"h", 3'600 * kNsPerSecond},
                                                                 {"m", 60 * kNsPerSecond},
                                                                 {"s", kNsPerSecond},
                                                                 {"ms", 1'000'000},
                                                                 {"us", 1'000},
                                                                 {"ns", 1}};
    for (const auto& [name, unit] : kParts) {
        const auto count = static_cast<uint64_t>(rest / static_cast<u128>(unit));
        rest %= static_cast<u128>(unit);
        if (count) out += std::to_string(count) + name;
    }
    return out;
}

// The shortest text that reads back as the same float (REAL) or double (LREAL), in IEC form:
// always a digit on both sides of the point, an exponent only for very large or small values
// (1.5, 100.0, 0.002, 1.0E20, -2.5E-7).
std::string format_real(double x, bool single) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-Inf" : "Inf";
    // Not a float's value (a REAL's value always is): printed as the double it is.
    if (single && std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max())) {
        single = false;
    }
    // The longest shortest-form double in scientific notation takes 24 characters, so to_chars
    // cannot run out of room and its error code needs no check.
    char buffer[64];
    const std::to_chars_result r =
        single ? std::to_chars(buffer, buffer + sizeof buffer, static_cast<float>(x),
                               std::chars_format::scientific)
               : std::to_chars(buffer, buffer + sizeof buffer, x, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<std::size_t>(r.ptr - buffer));
    // "-1.2345e+02": sign, digits around the point, exponent.
    const std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    const bool negative = !mantissa.empty() && mantissa.front() == '-';
    if (negative) mantissa.remove_prefix(1);
    // The digits without their point; together with the exponent they are laid out anew below.
    // 123.45 arrives as 1.2345e+02 and gives "12345" and 2.
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e + 1);
    // std::from_chars accepts a leading minus but not a plus; with the plus left in, the exponent
    // would stay 0.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
    std::string out = negative ? "-" : "";
    // Plain notation covers magnitudes from 0.00001 up to, but not including, 1E15.
    if (exponent >= -5 && exponent < 15) {
        if (exponent >= 0) {
            const auto whole = static_cast<std::size_t>(exponent) + 1;
            // Digits are filled up to the point: 100.0 has digits "1" and exponent 2, so whole is
            // 3 and "1" becomes "100". For 1.5, whole is 1 and "5" remains as the fraction.
            if (digits.size() < whole) digits.append(whole - digits.size(), '0');
            const std::string fraction = digits.substr(whole);
            out += digits.substr(0, whole) + "." + (fraction.empty() ? "0" : fraction);
        } else {
            // 0.002 has digits "2" and exponent -3, so two zeros go between the point and the
            // digit.
            out += "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
        }
    } else {
        const std::string fraction = digits.substr(1);
        out += digits.substr(0, 1) + "." + (fraction.empty() ? "0" : fraction) + "E" +
               std::to_string(exponent);
    }
    return out;
}

// Writes a string literal with $ as the escape character. Other control bytes become $ and two hex
// digits, such as $1B for 0x1B; bytes from 0x80 up pass through unchanged.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // With a signed char, bytes from 0x80 up would be negative, pass the < 0x20 test and index
        // kHex out of bounds.
        const auto u = static_cast<unsigned char>(c);
        if (c == '\'' || c == '$') {
            out += '$';
            out += c;
        } else if (c == '\n') {
            out += "$N";
        } else if (c == '\t') {
            out += "$T";
        } else if (c == '\r') {
            out += "$R";
        } else if (u < 0x20 || u == 0x7f) {
            static const char kHex[] = "0123456789ABCDEF";
            out += '$';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + "'";
}

// ---- Checks of values in hand --------------------------------------------------------------

bool wide_integer(const Value& value, i128& out) {
    if (const auto* n = std::get_if<int64_t>(&value)) {
        out = *n;
        return true;
    }
    if (const auto* u = std::get_if<uint64_t>(&value)) {
        out = *u;
        return true;
    }
    return false;
}

// The types whose numbers Value holds as uint64_t; their upper half does not fit int64_t.
bool is_unsigned_64(IecType type) {
    return type == IecType::ULINT || type == IecType::LWORD;
}

// The casts do not check anything: n must already lie in the variable's range, as check_integer
// makes sure.
Value integer_value(const Variable& v, i128 n) {
    if (is_unsigned_64(v.type)) return static_cast<uint64_t>(n);
    return static_cast<int64_t>(n);
}

// Both limits are near 2.1E18 in magnitude, well inside int64_t, so a value that passes can be
// cast to 64 bits without loss.
bool in_time_range(i128 ns) {
    return ns >= kMinTimeNs && ns <= kMaxTimeNs;
}

// A date type's value in range for its type: DATE a whole day, TOD within one day.
bool valid_date_value(IecType type, i128 ns) {
    if (!in_time_range(ns)) return false;
    // Works before 1970 too, since a negative whole number of days also leaves remainder 0.
    if (type == IecType::DATE) return ns % kNsPerDay == 0;
    if (type == IecType::TOD) return ns >= 0 && ns < kNsPerDay;
    return true;
}

// Checks in 128 bits before anything is narrowed. An enumeration needs more than the range: the
// number must belong to one of its names, so a gap between two values is refused.
Value check_integer(const Variable& v, i128 n) {
    const Range r = integer_range(v);
    if (n < r.min || n > r.max) refuse(v);
    if (v.is_enum()) {
        bool known = false;
        for (const EnumValue& e : v.enum_values) known = known || e.value == n;
        if (!known) refuse(v);
    }
    return integer_value(v, n);
}

Value check_real(const Variable& v, double x) {
    // Refuses NaN and both infinities before any comparison; every comparison with NaN is false,
    // so it would slip past the limit below.
    if (!std::isfinite(x)) refuse(v);
    if (v.type == IecType::REAL) {
        constexpr double kFloatMax = std::numeric_limits<float>::max();  // 2^128 - 2^104
        if (std::fabs(x) > kFloatMax) {
            // Up to half a unit above FLT_MAX a value rounds to it (so FLT_MAX's shortest text,
            // 3.4028235E38, reads back); from there on it would be infinite. Never cast: the
            // conversion of a value beyond float's range is undefined.
            if (std::fabs(x) >= std::ldexp(1.0, 128) - std::ldexp(1.0, 103)) refuse(v);
            return std::copysign(kFloatMax, x);
        }
        // Rounds to the nearest float, so the checked value is exactly what a REAL can hold: 0.1
        // becomes the float nearest to it.
        return static_cast<double>(static_cast<float>(x));
    }
    return x;
}

// The literal's value checked against the variable; the literal is one the grammar accepted.
Value from_literal(const Variable& v, const LiteralValue& lit) {
    const std::string& prefix = lit.type_prefix;
    if (!prefix.empty()) {
        // A prefix must name the variable's own type, by its elementary name or by the name it is
        // shown under. INT#5 is refused for a DINT, even though 5 would fit.
        const IecTypeInfo* named = find_type(prefix);
        const bool own = (named && named->type == v.type) || iequals(prefix, v.shown_type());
        if (!own) refuse(v);
    }
    // The magnitude is unsigned with the sign kept apart, so it is negated in 128 bits. That lets
    // -9223372036854775808 through to the range check intact.
    const i128 integer =
        lit.negative ? -static_cast<i128>(lit.magnitude) : static_cast<i128>(lit.magnitude);
    const i128 ns = static_cast<i128>(lit.seconds) * kNsPerSecond + lit.nanoseconds;
    switch (v.type) {
        case IecType::BOOL:
            if (lit.kind == Kind::boolean) return lit.magnitude != 0;
            // Of the integers only a plain 0 or 1 will do; a minus sign is refused even before 0.
            if (lit.kind == Kind::integer && !lit.negative && lit.magnitude <= 1 && !lit.overflow) {
                return lit.magnitude == 1;
            }
            refuse(v);
        case IecType::REAL:
        case IecType::LREAL:
            if (lit.kind == Kind::real) return check_real(v, lit.real);
            if (lit.kind == Kind::integer && !lit.overflow) {
                // A whole number may be written without a point for a real variable. Beyond 2^53
                // the conversion to double may round.
                return check_real(v, static_cast<double>(integer));
            }
            refuse(v);
        case IecType::TIME:
            if (lit.kind != Kind::duration || lit.overflow || !in_time_range(ns)) refuse(v);
            return IecTime::from_ns(static_cast<int64_t>(ns));
        case IecType::DATE:
        case IecType::TOD:
        case IecType::DT: {
            // The kind must match the type exactly: a date and time is not cut down to a DATE, nor
            // a date extended to a DT.
            const Kind wanted = v.type == IecType::DATE  ? Kind::date
                                : v.type == IecType::TOD ? Kind::time_of_day
                                                         : Kind::date_time;
            if (lit.kind != wanted || lit.overflow || !valid_date_value(v.type, ns)) refuse(v);
            return IecTime::from_ns(static_cast<int64_t>(ns));
        }
        case IecType::STRING:
            // The length is counted in bytes, and text that is too long is refused rather than
            // cut.
            if (lit.kind != Kind::string || lit.text.size() > v.max_length) refuse(v);
            return lit.text;
        // The integer and bit types and enumerations end up here. A real literal is refused even
        // when its value is whole, such as 1.0.
        default:
            if (lit.kind != Kind::integer || lit.overflow) refuse(v);
            return check_integer(v, integer);
    }
}

// An enumeration's value by name, with or without its type's prefix (GREEN, COLOR#GREEN).
bool enum_by_name(const Variable& v, std::string_view s, int64_t& out) {
    const std::string prefix = v.shown_type() + "#";
    // The length must exceed the prefix, so "COLOR#" alone is not stripped down to an empty name.
    // Type and value names both match in any case.
    if (s.size() > prefix.size() && iequals(s.substr(0, prefix.size()), prefix)) {
        s.remove_prefix(prefix.size());
    }
    for (const EnumValue& e : v.enum_values) {
        if (iequals(s, e.name)) {
            // Written only on a match; the caller's variable is uninitialised until then.
            out = e.value;
            return true;
        }
    }
    return false;
}

}  // namespace

int64_t IecTime::total_ns() const {
    // Widened before multiplying, since seconds times 10^9 does not fit 32 bits. Negative times
    // carry negative nanoseconds as well, so a plain sum is right.
    return int64_t{seconds} * kNsPerSecond + nanoseconds;
}
int64_t IecTime::total_ms() const {
    // Rounds toward zero: 1.9 ms and -1.9 ms give 1 and -1.
    return total_ns() / 1'000'000;
}

// Both parts round toward zero and share the sign: -1.5 s becomes -1 and -500000000. The caller
// must have checked the range, because the seconds are cast to 32 bits.
IecTime IecTime::from_ns(int64_t ns) {
    return {static_cast<int32_t>(ns / kNsPerSecond), static_cast<int32_t>(ns % kNsPerSecond)};
}

// The text refuse puts after the type. Limits are printed by the same formatters and integer_range
// the checks rest on, so a subrange shows up here too.
std::string accepted_range(const Variable& v) {
    if (v.is_enum()) {
        std::string names;
        for (std::size_t i = 0; i < v.enum_values.size(); ++i) {
            // Joins as "RED, GREEN or BLUE".
            if (i > 0) names += i + 1 == v.enum_values.size() ? " or " : ", ";
            names += v.enum_values[i].name;
        }
        return names;
    }
    switch (v.type) {
        case IecType::BOOL:
            return "TRUE, FALSE, 1 or 0";
        case IecType::TIME:
            // As text: the literal grammar's durations are symmetric around 0.
            return "a duration such as T#1s500ms, " +
                   format_duration(static_cast<int64_t>(-kMaxTimeNs)) + ".." +
                   format_duration(static_cast<int64_t>(kMaxTimeNs));
        case IecType::DATE:
            // The lowest time falls inside a day, and a DATE must be a whole one, so the first
            // valid date is the next day: floor gives -24856, plus 1 is -24855, or D#1901-12-14.
            return "a date such as D#2024-03-01, " +
                   format_date(IecTime::from_ns(
                       static_cast<int64_t>((floor_div(kMinTimeNs, kNsPerDay) + 1) * kNsPerDay))) +
                   ".." + format_date(IecTime{INT32_MAX, 0});
        case IecType::TOD:
            return "a time of day such as TOD#12:30:15.25, TOD#00:00:00..TOD#23:59:59.999999999";
        case IecType::DT:
            return "a date and time such as DT#2024-03-01-12:30:15.5, " +
                   format_dt(IecTime{INT32_MIN, 0}) + ".." +
                   format_dt(IecTime{INT32_MAX, 999'999'999});
        case IecType::REAL:
            return "a finite number such as 1.5 or -2.0E-3, at most " +
                   format_real(std::numeric_limits<float>::max(), true) + " in magnitude";
        case IecType::LREAL:
            return "a finite number such as 1.5 or -2.0E-3, at most " +
                   format_real(std::numeric_limits<double>::max(), false) + " in magnitude";
        case IecType::STRING:
            return "a quoted text of at most " + std::to_string(v.max_length) +
                   " bytes, such as 'pump on'";
        default: {
            const Range r = integer_range(v);
            return to_text(r.min) + ".." + to_text(r.max);
        }
    }
}

// Enumeration names are tried first. Text that is no name goes on to the literal grammar, so an
// enumeration also takes the number of one of its values.
Value parse_value(const Variable& v, std::string_view text) {
    const std::string_view s = trim(text);
    if (v.is_enum()) {
        int64_t value;
        if (enum_by_name(v, s, value)) return value;
    }
    const stc::LiteralScan scan = stc::parse_literal(s);
    if (!scan.value) refuse(v);
    return from_literal(v, *scan.value);
}

Value check_value(const Variable& v, const Value& candidate) {
    // Text for a STRING is left out here and taken below as the content itself, without quotes.
    // parse_value, in contrast, expects a quoted literal.
    if (const auto* text = std::get_if<std::string>(&candidate);
        text && v.type != IecType::STRING) {
        return parse_value(v, *text);
    }
    i128 n = 0;
    const bool is_int = wide_integer(candidate, n);
    switch (v.type) {
        case IecType::BOOL:
            if (std::holds_alternative<bool>(candidate)) return candidate;
            if (is_int && (n == 0 || n == 1)) return n == 1;
            refuse(v);
        case IecType::REAL:
        case IecType::LREAL:
            if (const auto* x = std::get_if<double>(&candidate)) return check_real(v, *x);
            if (is_int) return check_real(v, static_cast<double>(n));
            refuse(v);
        case IecType::TIME:
            if (const auto* t = std::get_if<IecTime>(&candidate)) {
                return IecTime::from_ns(t->total_ns());  // normalised
            }
            // A bare integer for a TIME counts milliseconds: 1500 is T#1s500ms. The product is
            // formed in 128 bits, so even the largest 64-bit number is compared without overflow.
            if (is_int && in_time_range(n * 1'000'000)) {
                return IecTime::from_ns(static_cast<int64_t>(n * 1'000'000));
            }
            refuse(v);
        case IecType::DATE:
        case IecType::TOD:
        case IecType::DT:
            // A bare integer is not taken for these types; only an IecTime passes.
            if (const auto* t = std::get_if<IecTime>(&candidate);
                t && valid_date_value(v.type, t->total_ns())) {
                return IecTime::from_ns(t->total_ns());
            }
            refuse(v);
        case IecType::STRING:
            if (const auto* s = std::get_if<std::string>(&candidate);
                s && s->size() <= v.max_length) {
                return candidate;
            }
            refuse(v);
        default:
            // A double is refused for an integer type, whole or not, instead of being rounded.
            if (!is_int) refuse(v);
            return check_integer(v, n);
    }
}

// Prints a value already in a kind that fits the type directly. Any other kind leaves the switch
// and goes through check_value, which throws or returns a fitting kind, so the function calls
// itself at most once.
std::string format_value(const Variable& v, const Value& value) {
    i128 n = 0;
    const bool is_int = wide_integer(value, n);
    const auto* t = std::get_if<IecTime>(&value);
    switch (v.type) {
        case IecType::BOOL:
            if (const auto* b = std::get_if<bool>(&value)) return *b ? "TRUE" : "FALSE";
            if (is_int) return n != 0 ? "TRUE" : "FALSE";
            break;
        case IecType::REAL:
        case IecType::LREAL:
            if (const auto* x = std::get_if<double>(&value)) {
                return format_real(*x, v.type == IecType::REAL);
            }
            if (is_int) return format_real(static_cast<double>(n), v.type == IecType::REAL);
            break;
        case IecType::TIME:
            if (t) return format_duration(t->total_ns());
            if (is_int) return format_duration(static_cast<int64_t>(n) * 1'000'000);
            break;
        case IecType::DATE:
            if (t) return format_date(*t);
            break;
        case IecType::TOD:
            if (t) return format_tod(*t);
            break;
        case IecType::DT:
            if (t) return format_dt(*t);
            break;
        case IecType::STRING:
            if (const auto* s = std::get_if<std::string>(&value)) return quote(*s);
            break;
        default:
            if (!is_int) break;
            // An enumeration prints the first name with this value. A number without a name, or of
            // a plain integer type, prints as digits.
            for (const EnumValue& e : v.enum_values) {
                if (e.value == n) return e.name;
            }
            return to_text(n);
    }
    // A value of another kind (text given for a number): check it, then print that.
    return format_value(v, check_value(v, value));
}

}  // namespace tavorin
