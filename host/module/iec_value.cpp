/*
 * Converts one Variable's value between IEC literal text, the Value variant and the module's
 * little-endian bytes. Text enters through parse_value, which strips an optional type prefix and
 * hands the rest to a parser for the type; values made elsewhere enter through check_value, which
 * sends text for a non-STRING variable back to parse_value. format_value and encode_value both
 * begin with check_value, so their switches work on a value already in the expected alternative.
 * decode_value goes the other way, from raw bytes, with no range check of its own. An unacceptable
 * value ends in refuse as BadInput, while a malformed sample raises RuntimeFailure.
 */
#include "host/module/iec_value.h"

#include <cctype>
#include <charconv>
#include <cstring>
#include <limits>

#include "host/errors.h"

namespace tavorin {

namespace {

// Wide enough for any sum of TIME components and any 64-bit magnitude.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

constexpr int64_t kNsPerSecond = 1'000'000'000;
// Both bounds fit int64_t, so a nanosecond count tested against them can be narrowed without loss.
// They are the limits of a 32-bit seconds field; the upper one adds the largest nanosecond part.
constexpr i128 kMinTimeNs = static_cast<i128>(INT32_MIN) * kNsPerSecond;
constexpr i128 kMaxTimeNs = static_cast<i128>(INT32_MAX) * kNsPerSecond + 999'999'999;

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The casts matter: std::toupper is undefined for a negative char, which bytes above 0x7F
        // are where char is signed.
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

bool istarts(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

struct Range {
    int64_t min;
    int64_t max;
};

// Derives the bounds from the width alone: a signed type of 2 bytes gives -32768..32767, an
// unsigned type of 1 byte gives 0..255. The 64-bit widths return early because the shift
// arithmetic would overflow there.
Range integer_range(const IecTypeInfo& t) {
    const int bits = static_cast<int>(t.size * 8);
    if (t.is_signed) {
        if (bits == 64) return {INT64_MIN, INT64_MAX};
        return {-(int64_t{1} << (bits - 1)), (int64_t{1} << (bits - 1)) - 1};
    }
    if (bits == 64) return {0, INT64_MAX};  // a Value holds int64_t
    return {0, (int64_t{1} << bits) - 1};
}

// Must stay [[noreturn]] and must throw: callers put it last in a switch case with no break, and
// would otherwise run on into the next case. The display name is preferred, with the full path as
// the fallback.
[[noreturn]] void refuse(const Variable& v) {
    throw BadInput((v.name.empty() ? v.path : v.name) + " is " + v.type_name + ": " +
                   accepted_range(v));
}

// Digits in `base` with optional '_' between them; false on anything else or overflow.
bool parse_digits(std::string_view s, int base, u128& out) {
    if (s.empty() || s.front() == '_' || s.back() == '_') return false;
    if (s.find("__") != std::string_view::npos) return false;
    out = 0;
    for (char c : s) {
        if (c == '_') continue;
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            // Letters count on from 10, so 'F' is 15 and 'G' is 16; the comparison with base below
            // then rejects whatever the base lacks, including 'A' in a decimal number.
            d = std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        } else {
            return false;
        }
        if (d >= base) return false;
        out = out * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        // Testing after each digit keeps the product far inside 128 bits, however long the text
        // is. Exactly 2^64 still passes, so the caller has to apply the type's own range.
        if (out > (static_cast<u128>(1) << 64)) return false;
    }
    return true;
}

// The sign comes before the base prefix: "-16#FF" gives -255, while "16#-FF" fails at the '-'. The
// 128-bit result holds any magnitude parse_digits lets through, negated or not, so nothing wraps
// before the caller compares it with a range.
bool parse_integer(std::string_view s, i128& out) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    for (const auto& [prefix, b] : {std::pair{"16#", 16}, std::pair{"8#", 8}, std::pair{"2#", 2}}) {
        if (istarts(s, prefix)) {
            base = b;
            s.remove_prefix(std::strlen(prefix));
            break;
        }
    }
    u128 magnitude;
    if (!parse_digits(s, base, magnitude)) return false;
    out = negative ? -static_cast<i128>(magnitude) : static_cast<i128>(magnitude);
    return true;
}

// "1d2h3m4s5ms6us7ns" (units in falling order, each at most once, '_' between them, a decimal
// fraction allowed on the last) into nanoseconds.
bool parse_duration(std::string_view s, i128& out) {
    struct Unit {
        const char* name;
        int64_t ns;
    };
    // Two-letter units first, so that "ms" is not read as "m" followed by "s".
    static constexpr Unit kUnits[] = {{"ms", 1'000'000},
                                      {"us", 1'000},
                                      {"ns", 1},
                                      {"d", 86'400 * kNsPerSecond},
                                      {"h", 3'600 * kNsPerSecond},
                                      {"m", 60 * kNsPerSecond},
                                      {"s", kNsPerSecond}};
    bool negative = false;
    if (!s.empty() && s.front() == '-') {
        negative = true;
        s.remove_prefix(1);
    }
    if (s.empty()) return false;
    i128 total = 0;
    // The maximum doubles as the mark for "no unit read yet": any first unit is smaller, and a
    // leading '_' is not skipped while it stands.
    int64_t previous_unit = std::numeric_limits<int64_t>::max();
    bool had_fraction = false;
    while (!s.empty()) {
        // Something follows a component that had a fraction, so "1.5h30m" is refused: only the
        // last component may have one.
        if (had_fraction) return false;
        // '_' only between two units, never before the first.
        if (s.front() == '_' && previous_unit != std::numeric_limits<int64_t>::max())
            s.remove_prefix(1);
        // Only digits and dots are taken, so "1_000ms" stops at the '_', matches no unit and is
        // refused. A trailing '_' fails the same way, with nothing left to read.
        std::size_t n = 0;
        while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.')) ++n;
        const std::string_view number = s.substr(0, n);
        s.remove_prefix(n);
        const Unit* unit = nullptr;
        for (const Unit& u : kUnits) {
            if (istarts(s, u.name)) {
                unit = &u;
                break;
            }
        }
        // Each unit must be strictly smaller than the one before, which refuses both a repeat
        // ("1s2s") and a rising order ("1ms1s").
        if (!unit || number.empty() || unit->ns >= previous_unit) return false;
        previous_unit = unit->ns;
        s.remove_prefix(std::strlen(unit->name));
        const std::size_t dot = number.find('.');
        u128 whole;
        if (!parse_digits(number.substr(0, dot), 10, whole)) return false;
        total += static_cast<i128>(whole) * unit->ns;
        if (dot != std::string_view::npos) {
            had_fraction = true;
            const std::string_view frac = number.substr(dot + 1);
            if (frac.empty() || frac.find('.') != std::string_view::npos) return false;
            // Each fraction digit is worth a tenth of the one before. For "1.25s" the whole part
            // adds 1'000'000'000, then 2 * 100'000'000 and 5 * 10'000'000, giving 1'250'000'000 ns
            // without floating-point rounding.
            i128 scale = unit->ns;
            for (char c : frac) {
                if (!std::isdigit(static_cast<unsigned char>(c))) return false;
                scale /= 10;  // digits beyond the nanosecond are dropped
                total += (c - '0') * scale;
            }
        }
        // The sign is not applied yet, so the limit is one above the maximum: that is the
        // magnitude of kMinTimeNs, which must get through. The caller refuses the same magnitude
        // when it is positive. Checking on every pass also keeps the total from growing without
        // limit.
        if (total > kMaxTimeNs + 1) return false;
    }
    out = negative ? -total : total;
    return true;
}

std::string format_duration(int64_t ns) {
    // Zero needs its own text, since the loop below skips empty units and would leave a bare "T#".
    if (ns == 0) return "T#0ms";
    std::string out = "T#";
    // Negating in 128 bits is defined even for INT64_MIN. The sign is written once, after "T#",
    // where parse_duration expects it: -1'500'000'000 gives "T#-1s500ms".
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

std::string parse_string_literal(const Variable& v, std::string_view s) {
    // The size test stops a lone quote from counting as both the opening and the closing one.
    if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') refuse(v);
    s = s.substr(1, s.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\'') refuse(v);  // an unescaped quote inside
        if (c == '$') {
            // Moves onto the character after '$'; a '$' with nothing after it is refused.
            if (++i >= s.size()) refuse(v);
            const char e = static_cast<char>(std::toupper(static_cast<unsigned char>(s[i])));
            if (e == '$' || e == '\'') {
                c = s[i];
            } else if (e == 'N' || e == 'L') {
                c = '\n';
            } else if (e == 'R') {
                c = '\r';
            } else if (e == 'T') {
                c = '\t';
            } else if (e == 'P') {
                c = '\f';
            } else if (i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) &&
                       std::isxdigit(static_cast<unsigned char>(s[i + 1]))) {
                // Two hex digits make one byte, so "$41" becomes 'A'. The extra step skips the
                // second digit. The letter escapes are tested first, but none of N, L, R, T and P
                // is a hex digit, so the order hides no code.
                unsigned code = 0;
                std::from_chars(s.data() + i, s.data() + i + 2, code, 16);
                c = static_cast<char>(code);
                ++i;
            } else {
                refuse(v);
            }
        }
        out += c;
    }
    // The limit applies to the decoded bytes: an escape such as "$41" counts once, not three
    // times.
    if (out.size() > 126) refuse(v);
    return out;
}

// Writes text that parse_string_literal reads back to the same bytes. Control characters without a
// letter escape here become two hex digits, so a form feed prints as "$0C"; bytes from 0x80 up
// pass unchanged.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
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

void put_le(std::vector<uint8_t>& out, uint64_t bits, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Does no bounds check: the caller must already know that `size` bytes are present. Widening each
// byte before the shift lets the upper four reach their place in 64 bits.
uint64_t get_le(std::span<const uint8_t> bytes, std::size_t size) {
    uint64_t bits = 0;
    for (std::size_t i = 0; i < size; ++i) bits |= uint64_t{bytes[i]} << (8 * i);
    return bits;
}

}  // namespace

int64_t IecTime::total_ns() const {
    return int64_t{seconds} * kNsPerSecond + nanoseconds;
}
int64_t IecTime::total_ms() const {
    return total_ns() / 1'000'000;
}

// Division and remainder both truncate toward zero, which gives the two parts the same sign:
// -1'500'000'000 becomes {-1, -500'000'000}.
IecTime IecTime::from_ns(int64_t ns) {
    return {static_cast<int32_t>(ns / kNsPerSecond), static_cast<int32_t>(ns % kNsPerSecond)};
}

std::string accepted_range(const Variable& v) {
    const IecTypeInfo& t = type_info(v.type);
    switch (v.type) {
        case IecType::BOOL:
            return "TRUE, FALSE, 1 or 0";
        // The limits print as T#-24855d3h14m8s and T#24855d3h14m7s999ms999us999ns.
        case IecType::TIME:
            return "a duration such as T#1s500ms, " +
                   format_duration(static_cast<int64_t>(kMinTimeNs)) + ".." +
                   format_duration(static_cast<int64_t>(kMaxTimeNs));
        case IecType::STRING:
            return "a quoted text of at most 126 bytes, such as 'pump on'";
        default: {
            const Range r = integer_range(t);
            return std::to_string(r.min) + ".." + std::to_string(r.max);
        }
    }
}

Value parse_value(const Variable& v, std::string_view text) {
    std::string_view s = trim(text);
    // Taken before any prefix is stripped, since quoted text must reach its parser whole.
    if (v.type == IecType::STRING) return parse_string_literal(v, s);
    // An IEC typed literal: UINT#95, BOOL#TRUE, TIME#1s, T#1s.
    const std::string typed = v.type_name + "#";
    // Only the variable's own type name is removed. "INT#95" for a UINT keeps its prefix and then
    // fails as a number. Blanks after the '#' are not trimmed, so "UINT# 95" is refused too.
    if (istarts(s, typed)) {
        s.remove_prefix(typed.size());
    } else if (v.type == IecType::TIME && istarts(s, "T#")) {
        s.remove_prefix(2);
    }
    switch (v.type) {
        case IecType::BOOL:
            if (iequals(s, "TRUE") || s == "1") return true;
            if (iequals(s, "FALSE") || s == "0") return false;
            refuse(v);
        case IecType::TIME: {
            i128 ns;
            if (!parse_duration(s, ns) || ns < kMinTimeNs || ns > kMaxTimeNs) refuse(v);
            return IecTime::from_ns(static_cast<int64_t>(ns));
        }
        default: {
            i128 n;
            const Range r = integer_range(type_info(v.type));
            // The comparison is made on the 128-bit number, before narrowing, so an oversized
            // literal is refused instead of wrapping into range.
            if (!parse_integer(s, n) || n < r.min || n > r.max) refuse(v);
            return static_cast<int64_t>(n);
        }
    }
}

Value check_value(const Variable& v, const Value& candidate) {
    // Text for a STRING variable skips this and is taken as raw characters, without quotes or
    // escapes.
    if (const auto* text = std::get_if<std::string>(&candidate);
        text && v.type != IecType::STRING) {
        return parse_value(v, *text);
    }
    switch (v.type) {
        case IecType::BOOL:
            if (std::holds_alternative<bool>(candidate)) return candidate;
            if (const auto* n = std::get_if<int64_t>(&candidate); n && (*n == 0 || *n == 1)) {
                return *n == 1;
            }
            refuse(v);
        case IecType::TIME:
            if (const auto* t = std::get_if<IecTime>(&candidate)) {
                // A pair such as {1, 1'500'000'000} becomes {2, 500'000'000}.
                return IecTime::from_ns(t->total_ns());  // normalised
            }
            if (const auto* ms = std::get_if<int64_t>(&candidate)) {
                // Widened first, because a large millisecond count times a million would overflow
                // int64_t.
                const i128 ns = static_cast<i128>(*ms) * 1'000'000;
                if (ns >= kMinTimeNs && ns <= kMaxTimeNs) {
                    return IecTime::from_ns(static_cast<int64_t>(ns));
                }
            }
            refuse(v);
        case IecType::STRING:
            if (const auto* s = std::get_if<std::string>(&candidate); s && s->size() <= 126) {
                return candidate;
            }
            refuse(v);
        default: {
            const Range r = integer_range(type_info(v.type));
            if (const auto* n = std::get_if<int64_t>(&candidate); n && *n >= r.min && *n <= r.max) {
                return candidate;
            }
            refuse(v);
        }
    }
}

std::string format_value(const Variable& v, const Value& value) {
    const Value checked = check_value(v, value);
    switch (v.type) {
        case IecType::BOOL:
            return std::get<bool>(checked) ? "TRUE" : "FALSE";
        case IecType::TIME:
            return format_duration(std::get<IecTime>(checked).total_ns());
        case IecType::STRING:
            return quote(std::get<std::string>(checked));
        default:
            return std::to_string(std::get<int64_t>(checked));
    }
}

std::vector<uint8_t> encode_value(const Variable& v, const Value& value) {
    const Value checked = check_value(v, value);
    std::vector<uint8_t> out;
    switch (v.type) {
        case IecType::BOOL:
            out.push_back(std::get<bool>(checked) ? 1 : 0);
            break;
        case IecType::TIME: {
            const IecTime t = std::get<IecTime>(checked);
            put_le(out, static_cast<uint32_t>(t.seconds), 4);
            put_le(out, static_cast<uint32_t>(t.nanoseconds), 4);
            break;
        }
        case IecType::STRING: {
            const std::string& s = std::get<std::string>(checked);
            // Always the full 127 bytes, with zeros after the text, whereas decode_value takes
            // only the length byte and the characters in use.
            out.assign(127, 0);
            out[0] = static_cast<uint8_t>(s.size());
            for (std::size_t i = 0; i < s.size(); ++i) out[1 + i] = static_cast<uint8_t>(s[i]);
            break;
        }
        default:
            put_le(out, static_cast<uint64_t>(std::get<int64_t>(checked)), v.size);
    }
    return out;
}

std::size_t decode_value(const Variable& v, std::span<const uint8_t> bytes, Value& out) {
    // Must run before each read, since neither the span's indexing nor get_le checks length. It
    // also runs before `out` is assigned, so a short sample leaves `out` as it was.
    auto need = [&](std::size_t n) {
        if (bytes.size() < n) {
            throw RuntimeFailure("sample too short for " + v.path + ": " +
                                 std::to_string(bytes.size()) + " bytes left, " +
                                 std::to_string(n) + " needed");
        }
    };
    switch (v.type) {
        case IecType::BOOL:
            need(1);
            out = bytes[0] != 0;
            return 1;
        case IecType::TIME:
            need(8);
            out = IecTime{static_cast<int32_t>(static_cast<uint32_t>(get_le(bytes, 4))),
                          static_cast<int32_t>(static_cast<uint32_t>(get_le(bytes.subspan(4), 4)))};
            return 8;
        case IecType::STRING: {
            need(1);
            const std::size_t length = bytes[0];
            if (length > 126) {
                throw RuntimeFailure("sample holds a STRING of " + std::to_string(length) +
                                     " bytes for " + v.path + " (at most 126)");
            }
            need(1 + length);
            out = std::string(reinterpret_cast<const char*>(bytes.data() + 1), length);
            return 1 + length;
        }
        default: {
            const IecTypeInfo& t = type_info(v.type);
            need(t.size);
            uint64_t bits = get_le(bytes, t.size);
            if (t.is_signed && t.size < 8 && (bits >> (t.size * 8 - 1)) & 1) {
                // Fills the bits above the type's width: bytes FE FF of a signed 2-byte type read
                // as 0xFFFE, have bit 15 set, and become -2.
                bits |= ~uint64_t{0} << (t.size * 8);  // sign-extend
            }
            out = static_cast<int64_t>(bits);
            return t.size;
        }
    }
}

}  // namespace tavorin
