// compiler/syntax/literal.cpp
// The literal grammar of literal.h. One Scanner walks the text once; every rule is a member
// that either consumes its literal or records the first fault and the offset it stands at
// (LiteralScan::length on an error is the offset of the offending character, so a caller can
// point at it). Arithmetic is checked everywhere: a value too large sets `overflow`, never
// wraps.
#include "compiler/syntax/literal.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "compiler/syntax/chars.h"

namespace tavorin::stc {
namespace {

// Used by duration(), whose sums outgrow 64 bits: a field's count may be as large as 2^64-1 and is
// then multiplied by up to 86,400,000,000,000 ns per day. The __extension__ keeps pedantic builds
// from complaining about a type outside the standard.
__extension__ typedef unsigned __int128 u128;

// Letters map to 10..35 in either case, so 'F' and 'f' both give 15. Anything else gives 99, which
// is above every base in use and above the 36 that digits() tests, so callers compare the result
// with a base and need no separate validity check.
int digit_value(char c) {
    if (is_digit(c)) return c - '0';
    const char u = upper(c);
    if (u >= 'A' && u <= 'Z') return u - 'A' + 10;
    return 99;
}

std::string upper_copy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = upper(c);
    return out;
}

// For messages. Control bytes and bytes outside ASCII are spelled in hex, so a stray 0x09 reads
// "byte 0x09" and cannot break up the message line. The unsigned cast matters: where char is
// signed, a byte such as 0xC3 would be negative and give a wrong table index.
std::string quoted_char(char c) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) {
        static const char hex[] = "0123456789ABCDEF";
        const auto u = static_cast<unsigned char>(c);
        return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
    }
    return std::string("'") + c + "'";
}

// What a type prefix asks for after its '#'.
enum class PrefixClass { integer, real, boolean, duration, date, time_of_day, date_time, string };

// The name is upper-case and is compared exactly, so callers fold the source text with upper_copy
// first. It also serves as the spelling in messages and in type_prefix.
struct Prefix {
    const char* name;
    PrefixClass cls;
    bool keep;  // recorded in type_prefix (the date and time kinds are the literal's own kind)
};

// The size 24 has to follow the rows. A larger size than rows would leave entries with a null
// name, which find_prefix would then compare against.
constexpr std::array<Prefix, 24> kPrefixes = {{
    {"BOOL", PrefixClass::boolean, true},     {"SINT", PrefixClass::integer, true},
    {"INT", PrefixClass::integer, true},      {"DINT", PrefixClass::integer, true},
    {"LINT", PrefixClass::integer, true},     {"USINT", PrefixClass::integer, true},
    {"UINT", PrefixClass::integer, true},     {"UDINT", PrefixClass::integer, true},
    {"ULINT", PrefixClass::integer, true},    {"BYTE", PrefixClass::integer, true},
    {"WORD", PrefixClass::integer, true},     {"DWORD", PrefixClass::integer, true},
    {"LWORD", PrefixClass::integer, true},    {"REAL", PrefixClass::real, true},
    {"LREAL", PrefixClass::real, true},       {"STRING", PrefixClass::string, true},
    {"T", PrefixClass::duration, false},      {"TIME", PrefixClass::duration, false},
    {"D", PrefixClass::date, false},          {"DATE", PrefixClass::date, false},
    {"TOD", PrefixClass::time_of_day, false}, {"TIME_OF_DAY", PrefixClass::time_of_day, false},
    {"DT", PrefixClass::date_time, false},    {"DATE_AND_TIME", PrefixClass::date_time, false},
}};

// Returns null for an unknown name, which literal() takes as "not a literal" and not as a fault.
const Prefix* find_prefix(std::string_view upper_name) {
    for (const Prefix& p : kPrefixes) {
        if (upper_name == p.name) return &p;
    }
    return nullptr;
}

constexpr int64_t kNsPerSecond = 1'000'000'000;

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Counting years from March puts the leap day at the end of the year, so January and February
    // belong to the year before. Example: 2024-03-01 has era 5, yoe 24, doy 0 and doe 24*365+6 =
    // 8766, and 5*146097 + 8766 - 719468 = 19783 days.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted first to round down. January
    // of year 0 becomes y = -1, giving era -1 and yoe 399 and keeping yoe within 0..399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The month must be 1..12, since it indexes the table; date() checks that before calling. The
// century rule makes 2000 a leap year and 1900 not.
unsigned days_in_month(int64_t y, unsigned m) {
    static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Serves one text and one scan: the position and the fault are never reset. Rules return true with
// pos_ just past what they consumed, or false. After false, failed_ tells a faulty literal from
// text that is no literal at all.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : s_(text) {}

    // Has three outcomes: a value with the length consumed, an error with the offset of the fault,
    // or neither when the text does not begin with a literal. Text left over after a literal is
    // not an error here; parse_literal checks for it.
    LiteralScan scan() {
        LiteralScan out;
        LiteralValue v;
        if (!literal(v)) {
            if (failed_) {
                out.length = fault_;
                out.error = std::move(error_);
            }
            return out;
        }
        out.value = std::move(v);
        out.length = pos_;
        return out;
    }

  private:
    // Past the end this gives '\0', which is neither a digit nor a letter, so the rules can look
    // two characters ahead without testing the length.
    char peek(std::size_t ahead = 0) const {
        return pos_ + ahead < s_.size() ? s_[pos_ + ahead] : '\0';
    }
    bool at_end() const { return pos_ >= s_.size(); }

    // The first fault wins; later calls change nothing. The constant false lets a rule report and
    // leave in one return statement.
    bool fail(std::size_t at, std::string message) {
        if (!failed_) {
            failed_ = true;
            fault_ = at;
            error_ = std::move(message);
        }
        return false;
    }
    bool fail_here(std::string message) { return fail(pos_, std::move(message)); }

    // literal := string | number | word [ '#' typed-value ]
    bool literal(LiteralValue& v) {
        const char c = peek();
        if (c == '\'') return string_literal(v);
        // A sign belongs to the literal only when a digit follows directly. Otherwise the text is
        // left as no literal, without an error, so that a lone '-' can be read as something else.
        if (is_digit(c) || ((c == '-' || c == '+') && is_digit(peek(1)))) {
            return signed_number(v, "");
        }
        if (!is_alpha(c) && c != '_') return false;
        // The word is measured without moving pos_, so a name that turns out not to be a literal
        // consumes nothing.
        std::size_t end = pos_;
        while (end < s_.size() && is_ident_char(s_[end])) ++end;
        const std::string word = upper_copy(s_.substr(pos_, end - pos_));
        // The '#' must touch the word. From here on the prefix commits the scan: once it is a
        // known one, whatever does not fit after it is a fault and no longer "not a literal".
        if (end < s_.size() && s_[end] == '#') {
            const Prefix* p = find_prefix(word);
            if (!p) return false;  // COLOR#GREEN: a typed enumeration value, not a literal
            pos_ = end + 1;
            if (p->keep) v.type_prefix = p->name;
            return typed_value(v, *p);
        }
        // The whole word is compared, so TRUE_COUNT stays a name.
        if (word == "TRUE" || word == "FALSE") {
            pos_ = end;
            v.kind = LiteralValue::Kind::boolean;
            v.magnitude = word == "TRUE" ? 1 : 0;
            return true;
        }
        return false;
    }

    // Called with pos_ just past the '#'. The value is not measured against the named type here:
    // INT#70000 succeeds with magnitude 70000 and type_prefix INT.
    bool typed_value(LiteralValue& v, const Prefix& p) {
        const std::string shown = std::string(p.name) + "#";
        switch (p.cls) {
            case PrefixClass::integer: {
                if (!signed_number(v, shown)) return false;
                // signed_number also accepts reals, so INT#1.5 is read in full and then refused.
                // The fault is placed at the start of the number because pos_ already stands
                // behind it.
                if (v.kind != LiteralValue::Kind::integer) {
                    return fail(start_of_number_, "expected an integer after '" + shown + "'");
                }
                return true;
            }
            case PrefixClass::real: {
                if (!signed_number(v, shown)) return false;
                // An integer spelling is allowed for a real type: REAL#5 becomes 5.0, and
                // REAL#16#FF becomes 255.0. The integer fields are cleared after the conversion so
                // that the value is held in one place.
                if (v.kind == LiteralValue::Kind::integer) {
                    v.kind = LiteralValue::Kind::real;
                    v.real = static_cast<double>(v.magnitude);
                    if (v.negative) v.real = -v.real;
                    v.magnitude = 0;
                    v.negative = false;
                }
                return true;
            }
            case PrefixClass::boolean: {
                // pos_ moves only after the word is accepted, so a fault points at the word's
                // first character. The comparison is by text, so BOOL#1 passes while BOOL#01 and
                // BOOL#2 do not.
                std::size_t end = pos_;
                while (end < s_.size() && is_ident_char(s_[end])) ++end;
                const std::string word = upper_copy(s_.substr(pos_, end - pos_));
                v.kind = LiteralValue::Kind::boolean;
                if (word == "TRUE" || word == "1") {
                    v.magnitude = 1;
                } else if (word == "FALSE" || word == "0") {
                    v.magnitude = 0;
                } else {
                    return fail_here("expected 0, 1, TRUE or FALSE after 'BOOL#'");
                }
                pos_ = end;
                return true;
            }
            case PrefixClass::duration:
                return duration(v, shown);
            case PrefixClass::date: {
                v.kind = LiteralValue::Kind::date;
                int64_t days = 0;
                if (!date(days, shown)) return false;
                return set_seconds(v, days * 86400, 0);
            }
            case PrefixClass::time_of_day: {
                v.kind = LiteralValue::Kind::time_of_day;
                int64_t seconds = 0;
                int32_t ns = 0;
                if (!time_of_day(seconds, ns, shown)) return false;
                return set_seconds(v, seconds, ns);
            }
            case PrefixClass::date_time: {
                v.kind = LiteralValue::Kind::date_time;
                int64_t days = 0;
                if (!date(days, shown)) return false;
                if (peek() != '-')
                    return fail_here("expected '-' and a time of day after the date");
                ++pos_;
                int64_t seconds = 0;
                int32_t ns = 0;
                if (!time_of_day(seconds, ns, shown)) return false;
                // Days and time of day combine into one count from 1970-01-01.
                // DT#2024-03-01-12:30:15 gives 19783*86400 + 45015 = 1709296215 seconds.
                return set_seconds(v, days * 86400 + seconds, ns);
            }
            case PrefixClass::string:
                if (peek() != '\'') return fail_here("expected a string after 'STRING#'");
                return string_literal(v);
        }
        return false;
    }

    // Stored seconds must fit the module's signed 32-bit field.
    bool set_seconds(LiteralValue& v, int64_t seconds, int32_t ns) {
        v.seconds = seconds;
        v.nanoseconds = ns;
        if (seconds > std::numeric_limits<int32_t>::max() ||
            seconds < std::numeric_limits<int32_t>::min()) {
            v.overflow = true;
        }
        return true;
    }

    // Decimal digits with '_' only between two digits, into a checked 64-bit value.
    // `what` names the literal for messages ("decimal", "hexadecimal", ...).
    bool digits(int base, const char* what, uint64_t& value, bool& overflow) {
        // On success pos_ stands at the first character that is not part of the number. The value
        // starts afresh, but overflow is only ever raised here, never cleared, so one flag can
        // gather several calls, as duration() does with its fields.
        const std::size_t first = pos_;
        value = 0;
        while (!at_end()) {
            const char c = peek();
            if (c == '_') {
                // Looking at the next character refuses a leading, a trailing and a doubled '_'.
                // In "1__0" the fault is at the first of the two.
                if (pos_ == first || digit_value(peek(1)) >= base) {
                    return fail_here("'_' must stand between two digits");
                }
                ++pos_;
                continue;
            }
            const int d = digit_value(c);
            if (d >= base) {
                // In bases 2, 8 and 16 a letter or a digit too large is a fault, such as the '2'
                // in 2#102. In base 10 a letter just ends the number, because it may begin an
                // exponent or a duration unit.
                if (d < 36 && (base != 10 || is_digit(c))) {
                    return fail_here(std::string("bad digit ") + quoted_char(c) + " in " + what +
                                     " literal");
                }
                break;
            }
            // Once the value is pinned at the maximum, each further digit overflows again, so it
            // stays there while the rest of the digits are still consumed and checked.
            if (__builtin_mul_overflow(value, static_cast<uint64_t>(base), &value) ||
                __builtin_add_overflow(value, static_cast<uint64_t>(d), &value)) {
                overflow = true;
                value = std::numeric_limits<uint64_t>::max();
            }
            ++pos_;
        }
        // Reached with nothing after a base, as in "16#".
        if (pos_ == first) {
            return fail_here(std::string("expected a digit of ") + what + " literal");
        }
        return true;
    }

    // [sign] (based-integer | decimal-integer | real)
    bool signed_number(LiteralValue& v, const std::string& after) {
        bool negative = false;
        if (peek() == '-' || peek() == '+') {
            negative = peek() == '-';
            ++pos_;
        }
        // Set after the sign, so typed_value's complaint about INT#-1.5 points at the '1', not at
        // the '-'.
        start_of_number_ = pos_;
        if (!is_digit(peek())) {
            if (after.empty()) return fail_here("expected a number");
            return fail_here("expected a number after '" + after + "'");
        }
        const std::size_t start = pos_;
        uint64_t value = 0;
        bool overflow = false;
        if (!digits(10, "a decimal", value, overflow)) return false;
        // The digits just read turn out to be a base. The comparison is on their text, so "016#"
        // and "1_6#" are refused although their value is 16.
        if (peek() == '#') {
            const std::string_view base_text = s_.substr(start, pos_ - start);
            int base = 0;
            if (base_text == "2") base = 2;
            if (base_text == "8") base = 8;
            if (base_text == "16") base = 16;
            if (base == 0) {
                return fail(start,
                            "base " + std::string(base_text) + " is not supported (2#, 8# or 16#)");
            }
            ++pos_;
            const char* what = base == 2 ? "a binary" : base == 8 ? "an octal" : "a hexadecimal";
            // The flag is cleared because it now has to describe the digits after the '#', not
            // those of the base.
            overflow = false;
            if (!digits(base, what, value, overflow)) return false;
            if (is_ident_char(peek())) {
                return fail_here("bad digit " + quoted_char(peek()) + " in " + what + " literal");
            }
            return set_integer(v, negative, value, overflow);
        }
        // A '.' counts only with a digit behind it, so "1..5" yields the integer 1 and leaves the
        // ".." unread. Likewise 'E' needs a digit, with or without a sign between; "1E" is
        // reported as a bad digit.
        const bool fraction = peek() == '.' && is_digit(peek(1));
        const bool exponent =
            (peek() == 'e' || peek() == 'E') &&
            (is_digit(peek(1)) || ((peek(1) == '-' || peek(1) == '+') && is_digit(peek(2))));
        if (!fraction && !exponent) {
            if (is_ident_char(peek())) {
                return fail_here("bad digit " + quoted_char(peek()) + " in a decimal literal");
            }
            return set_integer(v, negative, value, overflow);
        }
        return real_tail(v, negative, start);
    }

    // The sign is kept apart from the magnitude, so the whole unsigned 64-bit range is available
    // on both sides of zero. Minus zero is stored as plain zero.
    bool set_integer(LiteralValue& v, bool negative, uint64_t value, bool overflow) {
        v.kind = LiteralValue::Kind::integer;
        v.magnitude = value;
        v.negative = negative && value != 0;
        v.overflow = overflow;
        return true;
    }

    // The fraction and exponent of a real whose integer digits start at `start` and end here.
    bool real_tail(LiteralValue& v, bool negative, std::size_t start) {
        // The fraction is passed through digits() just to check its form and to move pos_. Its
        // integer value is dropped, and a long fraction may overflow it without harm, since the
        // real is converted from the text further down.
        uint64_t ignored = 0;
        bool ignored_overflow = false;
        if (peek() == '.') {
            ++pos_;
            if (!digits(10, "a decimal", ignored, ignored_overflow)) return false;
        }
        int64_t exponent = 0;
        if (peek() == 'e' || peek() == 'E') {
            ++pos_;
            bool negative_exponent = false;
            if (peek() == '-' || peek() == '+') {
                negative_exponent = peek() == '-';
                ++pos_;
            }
            uint64_t e = 0;
            bool e_overflow = false;
            if (!is_digit(peek())) return fail_here("expected the exponent's digits after 'E'");
            if (!digits(10, "an exponent", e, e_overflow)) return false;
            // The cap keeps the exponent arithmetic below within int64_t. It only affects telling
            // too large from too small; the conversion itself reads the exponent as written.
            const int64_t capped =
                e > 1'000'000 || e_overflow ? 1'000'000 : static_cast<int64_t>(e);
            exponent = negative_exponent ? -capped : capped;
        }
        // Catches a second fraction or trailing letters, as in "1.5.2" or "1.5x", which would
        // otherwise end the literal early.
        if (is_ident_char(peek()) || (peek() == '.' && is_digit(peek(1)))) {
            return fail_here("bad digit " + quoted_char(peek()) + " in a real literal");
        }
        // from_chars wants plain digits: drop the '_' separators.
        std::string clean;
        clean.reserve(pos_ - start);
        for (std::size_t i = start; i < pos_; ++i) {
            if (s_[i] != '_') clean += s_[i];
        }
        double value = 0;
        // The text begins with a digit, since the sign was consumed before `start`, and that suits
        // from_chars, which takes no leading '+'. The result does not depend on the locale.
        const auto [ptr, ec] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
        (void)ptr;
        v.kind = LiteralValue::Kind::real;
        // In this case from_chars leaves the value untouched and does not say in which direction
        // it failed.
        if (ec == std::errc::result_out_of_range) {
            // Too large or too small: the decimal exponent of the first significant digit
            // tells which.
            const std::string_view mantissa =
                std::string_view(clean).substr(0, clean.find_first_of("eE"));
            const std::size_t point = mantissa.find('.');
            const auto int_digits =
                static_cast<int64_t>(point == std::string_view::npos ? mantissa.size() : point);
            // Stays at -1 when every mantissa digit is zero, so such a number becomes 0 and not
            // infinity.
            int64_t first_digit_exponent = -1;
            int64_t k = 0;
            for (const char c : mantissa) {
                if (c == '.') continue;
                if (c != '0') {
                    // For 1E400 this is 1-1-0+400 = 400, so it overflows to infinity. For
                    // 0.001E-400 three zeros are skipped and it is 1-1-3-400 = -403, so the value
                    // becomes 0 without an overflow.
                    first_digit_exponent = int_digits - 1 - k + exponent;
                    break;
                }
                ++k;
            }
            if (first_digit_exponent >= 0) {
                v.overflow = true;
                value = std::numeric_limits<double>::infinity();
            } else {
                value = 0;
            }
        }
        v.real = negative ? -value : value;
        return true;
    }

    // duration := ['-' | '+'] field { ['_'] field }, fields d h m s ms us ns in that order,
    // a fraction only on the last.
    bool duration(LiteralValue& v, const std::string& prefix) {
        v.kind = LiteralValue::Kind::duration;
        bool negative = false;
        if (peek() == '-' || peek() == '+') {
            negative = peek() == '-';
            ++pos_;
        }
        // The order is part of the grammar: the index of each field must be greater than the one
        // before it. The search loop's bound of 7 has to follow the number of rows.
        static constexpr struct {
            const char* name;  // upper-case, as compared
            const char* shown;
            uint64_t ns;
        } kUnits[] = {{"D", "d", 86'400'000'000'000ull},
                      {"H", "h", 3'600'000'000'000ull},
                      {"M", "m", 60'000'000'000ull},
                      {"S", "s", 1'000'000'000ull},
                      {"MS", "ms", 1'000'000ull},
                      {"US", "us", 1'000ull},
                      {"NS", "ns", 1ull}};
        if (!is_digit(peek())) {
            if (peek() == '_') return fail_here("'_' must stand between two digits");
            return fail_here("expected a duration such as 5s or 1h30m after '" + prefix + "'");
        }
        u128 total = 0;
        bool overflow = false;
        int last_unit = -1;
        bool had_fraction = false;
        std::size_t fraction_field = 0;
        while (true) {
            const std::size_t field_start = pos_;
            // Another field has begun after one with a fraction. Only now is it known that the
            // fraction was not on the last field, so the fault points back at that earlier field:
            // in T#1.5h30m, at the "1.5h".
            if (had_fraction) {
                return fail(fraction_field,
                            "only the last field of a duration may have a fraction");
            }
            uint64_t whole = 0;
            if (!digits(10, "a decimal", whole, overflow)) return false;
            // The fraction: up to 20 digits count (the rest lies below a nanosecond).
            u128 fraction = 0;
            u128 scale = 1;
            if (peek() == '.' && is_digit(peek(1))) {
                ++pos_;
                had_fraction = true;
                fraction_field = field_start;
                int counted = 0;
                const std::size_t first = pos_;
                // Digits beyond the twentieth are still consumed but not counted. This keeps
                // fraction below 10^20, so that its product with a day's nanoseconds stays within
                // 128 bits.
                while (is_digit(peek()) || (peek() == '_' && pos_ != first && is_digit(peek(1)))) {
                    if (peek() != '_' && counted < 20) {
                        fraction = fraction * 10 + static_cast<u128>(peek() - '0');
                        scale *= 10;
                        ++counted;
                    }
                    ++pos_;
                }
                if (peek() == '_') return fail_here("'_' must stand between two digits");
            }
            // All letters are taken together before the lookup, so "5ms" finds MS and is not read
            // as M followed by a stray 's'.
            const std::size_t unit_start = pos_;
            while (is_alpha(peek())) ++pos_;
            const std::string unit = upper_copy(s_.substr(unit_start, pos_ - unit_start));
            int index = -1;
            for (int i = 0; i < 7; ++i) {
                if (unit == kUnits[i].name) index = i;
            }
            if (unit.empty()) {
                return fail(unit_start, "expected a duration unit (d, h, m, s, ms, us or ns)");
            }
            if (index < 0) {
                return fail(unit_start, "unknown duration unit '" +
                                            std::string(s_.substr(unit_start, pos_ - unit_start)) +
                                            "' (d, h, m, s, ms, us or ns)");
            }
            // Equal counts as out of order too, so a repeated unit such as 1h2h is refused. A unit
            // may be skipped, as in 1h5s.
            if (index <= last_unit) {
                return fail(unit_start, "duration fields go from days to nanoseconds: '" +
                                            std::string(s_.substr(unit_start, pos_ - unit_start)) +
                                            "' cannot follow '" +
                                            std::string(kUnits[last_unit].shown) + "'");
            }
            last_unit = index;
            const u128 unit_ns = kUnits[index].ns;
            // Multiplying before dividing keeps the fraction exact down to the nanosecond: 1.5h
            // adds 5 * 3,600,000,000,000 / 10 = 1,800,000,000,000 ns. What is left below a
            // nanosecond is cut off, so 1.5ns counts as 1.
            total += static_cast<u128>(whole) * unit_ns + fraction * unit_ns / scale;
            // Past 2^100 ns the value is far beyond 32-bit seconds; stop growing it.
            if (total >> 100) {
                overflow = true;
                total = u128(1) << 100;
            }
            if (peek() == '_' && is_digit(peek(1))) {
                ++pos_;
                continue;
            }
            if (peek() == '_') return fail_here("'_' must stand between two digits");
            if (!is_digit(peek())) break;
        }
        if (is_ident_char(peek())) return fail_here("bad character in a duration");
        // The largest duration is 2147483647.999999999 seconds. Clamping to it is also what makes
        // the cast to int64_t below lossless. A clamped value still succeeds, with overflow set.
        const u128 limit = static_cast<u128>(std::numeric_limits<int32_t>::max()) * kNsPerSecond +
                           (kNsPerSecond - 1);
        if (total > limit) {
            overflow = true;
            total = limit;
        }
        const auto ns_total = static_cast<int64_t>(total);
        v.seconds = ns_total / kNsPerSecond;
        v.nanoseconds = static_cast<int32_t>(ns_total % kNsPerSecond);
        // Both parts carry the sign: T#-1.5s gives -1 seconds and -500,000,000 nanoseconds. Code
        // that joins them can simply add.
        if (negative) {
            v.seconds = -v.seconds;
            v.nanoseconds = -v.nanoseconds;
        }
        v.overflow = overflow;
        return true;
    }

    // A number of exactly `count` digits (count 0: one or more), for the date fields.
    bool fixed_number(int64_t& value, int min_digits, int max_digits, const char* what) {
        const std::size_t first = pos_;
        value = 0;
        while (is_digit(peek()) && static_cast<int>(pos_ - first) < max_digits) {
            value = value * 10 + (peek() - '0');
            ++pos_;
        }
        const auto n = static_cast<int>(pos_ - first);
        if (n < min_digits) return fail_here(std::string("expected the ") + what);
        if (is_digit(peek())) return fail_here(std::string("too many digits in the ") + what);
        return true;
    }

    // date := year '-' month '-' day
    bool date(int64_t& days, const std::string& prefix) {
        if (!is_digit(peek())) {
            return fail_here("expected a date such as 2024-03-01 after '" + prefix + "'");
        }
        int64_t year = 0, month = 0, day = 0;
        if (!fixed_number(year, 4, 4, "year (four digits)")) return false;
        if (peek() != '-') return fail_here("expected '-' after the year");
        ++pos_;
        // The start is remembered because a range fault is found after the digits are consumed,
        // and it should point at the number itself.
        const std::size_t month_at = pos_;
        if (!fixed_number(month, 1, 2, "month")) return false;
        if (month < 1 || month > 12) {
            return fail(month_at, "month " + std::to_string(month) + " is out of range (1 to 12)");
        }
        if (peek() != '-') return fail_here("expected '-' after the month");
        ++pos_;
        const std::size_t day_at = pos_;
        if (!fixed_number(day, 1, 2, "day")) return false;
        const auto m = static_cast<unsigned>(month);
        // The month has to be checked first, since it selects the day limit: 2024-02-29 passes,
        // while 2023-02-29 does not exist.
        if (day < 1 || day > days_in_month(year, m)) {
            return fail(day_at, "day " + std::to_string(day) + " does not exist in " +
                                    std::to_string(year) + "-" + (month < 10 ? "0" : "") +
                                    std::to_string(month));
        }
        // The four-digit year limits the input to 0..9999, so the day count times 86400 stays far
        // inside int64_t. The narrower 32-bit limit is applied by set_seconds.
        days = days_from_civil(year, m, static_cast<unsigned>(day));
        return true;
    }

    // time-of-day := hour ':' minute ':' second [ '.' fraction ]
    bool time_of_day(int64_t& seconds, int32_t& ns, const std::string& prefix) {
        if (!is_digit(peek())) {
            return fail_here("expected a time of day such as 12:30:15 after '" + prefix + "'");
        }
        int64_t hour = 0, minute = 0, second = 0;
        const std::size_t hour_at = pos_;
        if (!fixed_number(hour, 1, 2, "hour")) return false;
        if (hour > 23)
            return fail(hour_at, "hour " + std::to_string(hour) + " is out of range (0 to 23)");
        if (peek() != ':') return fail_here("expected ':' after the hour");
        ++pos_;
        const std::size_t minute_at = pos_;
        if (!fixed_number(minute, 1, 2, "minute")) return false;
        if (minute > 59) {
            return fail(minute_at,
                        "minute " + std::to_string(minute) + " is out of range (0 to 59)");
        }
        if (peek() != ':') return fail_here("expected ':' after the minute");
        ++pos_;
        const std::size_t second_at = pos_;
        if (!fixed_number(second, 1, 2, "second")) return false;
        if (second > 59) {
            return fail(second_at,
                        "second " + std::to_string(second) + " is out of range (0 to 59)");
        }
        ns = 0;
        if (peek() == '.' && is_digit(peek(1))) {
            ++pos_;
            // The weight of the first fraction digit in nanoseconds: ".25" gives 200,000,000 +
            // 50,000,000. After nine digits the scale reaches 0, so further digits are consumed
            // but add nothing.
            int32_t scale = 100'000'000;
            while (is_digit(peek())) {
                ns += static_cast<int32_t>(peek() - '0') * scale;
                scale /= 10;
                ++pos_;
            }
        }
        // The literal has to end cleanly here, so a third ':' or a '.' without a digit is a fault
        // and not the beginning of the next token.
        if (is_ident_char(peek()) || peek() == ':' || peek() == '.') {
            return fail_here("bad character " + quoted_char(peek()) + " in a time of day");
        }
        seconds = hour * 3600 + minute * 60 + second;
        return true;
    }

    // string := "'" { character | '$' escape } "'"
    bool string_literal(LiteralValue& v) {
        const std::size_t open = pos_;
        ++pos_;
        v.kind = LiteralValue::Kind::string;
        while (true) {
            if (at_end() || peek() == '\n' || peek() == '\r') {
                return fail(open, "unterminated string literal");
            }
            const char c = peek();
            if (c == '\'') {
                ++pos_;
                return true;
            }
            if (c != '$') {
                v.text += c;
                ++pos_;
                continue;
            }
            // Escape letters are accepted in either case. The default branch reads the characters
            // again for hex; none of L, N, P, R and T is a hex digit, so the two forms cannot
            // clash.
            const char e = upper(peek(1));
            switch (e) {
                case '$':
                    v.text += '$';
                    break;
                case '\'':
                    v.text += '\'';
                    break;
                case '"':
                    v.text += '"';
                    break;
                case 'L':
                case 'N':
                    v.text += '\n';
                    break;
                case 'P':
                    v.text += '\f';
                    break;
                case 'R':
                    v.text += '\r';
                    break;
                case 'T':
                    v.text += '\t';
                    break;
                default: {
                    const int hi = digit_value(peek(1));
                    const int lo = digit_value(peek(2));
                    // Exactly two hex digits form one byte: $41 gives 4*16+1 = 65, which is 'A'.
                    // This form is three characters long, so it continues the loop itself and
                    // skips the two-character step below.
                    if (hi < 16 && lo < 16) {
                        v.text += static_cast<char>(hi * 16 + lo);
                        pos_ += 3;
                        continue;
                    }
                    // A '$' that is last in the text or on its line is reported as an unterminated
                    // string and not as an unknown escape.
                    if (peek(1) == '\0' || peek(1) == '\n' || peek(1) == '\r') {
                        return fail(open, "unterminated string literal");
                    }
                    return fail_here("unknown escape '$" + std::string(1, peek(1)) +
                                     "' in a string ($$, $', $L, $N, $P, $R, $T or $ and two "
                                     "hex digits)");
                }
            }
            pos_ += 2;
        }
    }

    // A view: the text must outlive the Scanner. The result holds its own copies of strings and
    // messages.
    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t start_of_number_ = 0;
    bool failed_ = false;
    // Has a meaning only while failed_ is set; the same holds for error_.
    std::size_t fault_ = 0;
    std::string error_;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Reads a literal at the very start of the text, with no blanks skipped, and tolerates whatever
// follows it.
LiteralScan scan_literal(std::string_view text) {
    return Scanner(text).scan();
}

// The whole text must be one literal, apart from blanks around it. Offsets are shifted by the
// blanks cut off in front, so they refer to the text as the caller passed it.
LiteralScan parse_literal(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && is_blank(text[begin])) ++begin;
    std::size_t end = text.size();
    while (end > begin && is_blank(text[end - 1])) --end;
    LiteralScan scan = scan_literal(text.substr(begin, end - begin));
    scan.length += begin;
    if (!scan.value) {
        // No value and no message means the text does not begin with a literal. Here that is an
        // error too, so a message is supplied; text that is empty or all blank gets its own.
        if (scan.error.empty()) {
            scan.error = begin == end ? "expected a value" : "not a literal";
            scan.length = begin;
        }
        return scan;
    }
    // A literal was read but something follows it, so the value is withdrawn. In "12 x" the offset
    // moves from 2 over the blank to 3 and names the 'x'. The loop needs no bound, because the
    // trimmed text ends in a character that is not blank.
    if (scan.length != end) {
        scan.value.reset();
        while (is_blank(text[scan.length])) ++scan.length;
        scan.error = "unexpected " + quoted_char(text[scan.length]) + " after the literal";
    }
    return scan;
}

}  // namespace tavorin::stc
