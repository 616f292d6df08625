// The literal grammar shared by the compiler and the service's value parser: a table of texts
// and the values or faults they give.
#include "compiler/syntax/literal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tavorin::stc {
namespace {

using Kind = LiteralValue::Kind;

// One row pairs a text with the integer fields parse_literal should give for it. Sign and
// magnitude are kept apart, so "-7" expects negative with 7, and "LINT#-9223372036854775808" can
// expect a magnitude of 2^63, which a signed 64-bit field could not hold.
struct IntCase {
    const char* text;
    // Expected in upper case whatever the text uses: "int#+5" gives "INT". A base is not a type
    // prefix, so "16#FF" expects an empty one, while "WORD#16#FF" expects "WORD" and reads the
    // base after it.
    const char* prefix;
    // Zero carries no sign: "-0" expects false here.
    bool negative;
    uint64_t magnitude;
    // Too large a number is still a value, not a fault. 18446744073709551615 is the last that
    // fits; one more sets this flag and pins the magnitude to the uint64_t maximum, as does a text
    // far beyond it.
    bool overflow;
};

TEST(Literal, Integers) {
    const IntCase cases[] = {
        {"42", "", false, 42, false},
        {"-7", "", true, 7, false},
        {"+7", "", false, 7, false},
        {"-0", "", false, 0, false},
        {"1_000_000", "", false, 1000000, false},
        {"2#1010", "", false, 10, false},
        {"2#1111_0000", "", false, 240, false},
        {"8#17", "", false, 15, false},
        {"16#FF", "", false, 255, false},
        {"16#dead_BEEF", "", false, 0xDEADBEEF, false},
        {"INT#-5", "INT", true, 5, false},
        {"int#+5", "INT", false, 5, false},
        {"WORD#16#FF", "WORD", false, 255, false},
        {"UINT#95", "UINT", false, 95, false},
        {"lword#2#1", "LWORD", false, 1, false},
        {"ULINT#18446744073709551615", "ULINT", false, 18446744073709551615ull, false},
        {"LINT#-9223372036854775808", "LINT", true, 9223372036854775808ull, false},
        {"18446744073709551616", "", false, std::numeric_limits<uint64_t>::max(), true},
        {"16#1_0000_0000_0000_0000", "", false, std::numeric_limits<uint64_t>::max(), true},
        {"99999999999999999999999", "", false, std::numeric_limits<uint64_t>::max(), true},
    };
    for (const IntCase& c : cases) {
        const LiteralScan s = parse_literal(c.text);
        // The assertion leaves the test at once, because the checks below dereference value. Rows
        // after a failing one are therefore not run.
        ASSERT_TRUE(s.value) << c.text << ": " << s.error;
        EXPECT_EQ(s.value->kind, Kind::integer) << c.text;
        EXPECT_EQ(s.value->type_prefix, c.prefix) << c.text;
        EXPECT_EQ(s.value->negative, c.negative) << c.text;
        EXPECT_EQ(s.value->magnitude, c.magnitude) << c.text;
        EXPECT_EQ(s.value->overflow, c.overflow) << c.text;
    }
}

// A point, an exponent or a REAL or LREAL prefix makes a number real, so "1e6" and "REAL#1" belong
// here although neither has a fraction.
TEST(Literal, RealsAndBooleans) {
    const struct {
        const char* text;
        const char* prefix;
        double value;
    } reals[] = {
        {"1.5", "", 1.5},
        {"-2.0E-3", "", -2.0e-3},
        {"1e6", "", 1e6},
        {"1E+2", "", 100},
        {"REAL#1", "REAL", 1.0},
        {"LREAL#-0.5", "LREAL", -0.5},
        {"1_000.000_1", "", 1000.0001},
        {"0.1", "", 0.1},
        {"3.0e-400", "", 0.0},
        {"0.000e999", "", 0.0},
    };
    for (const auto& c : reals) {
        const LiteralScan s = parse_literal(c.text);
        ASSERT_TRUE(s.value) << c.text << ": " << s.error;
        EXPECT_EQ(s.value->kind, Kind::real) << c.text;
        EXPECT_EQ(s.value->type_prefix, c.prefix) << c.text;
        // The comparison tolerates a difference of four units in the last place, so the rows do
        // not pin the final bit of the conversion.
        EXPECT_DOUBLE_EQ(s.value->real, c.value) << c.text;
        // A result too small for a double is not an overflow: "3.0e-400" quietly becomes 0. A zero
        // mantissa stays 0 even with the exponent 999.
        EXPECT_FALSE(s.value->overflow) << c.text;
    }
    // The largest double is about 1.8e308, so this text has no finite value. The scan still
    // succeeds, and the flag comes with an infinity that keeps the sign.
    const LiteralScan huge = parse_literal("-1.5e400");
    ASSERT_TRUE(huge.value);
    EXPECT_TRUE(huge.value->overflow);
    EXPECT_TRUE(std::isinf(huge.value->real) && huge.value->real < 0);
    // The leading zeros must be weighed against the exponent: 1.23e-5 times 1e315 is 1.23e310,
    // which is still too large.
    EXPECT_TRUE(parse_literal("0.0000123e315").value->overflow);

    // A boolean is returned as 0 or 1 in magnitude, the field integers use, so kind is what tells
    // TRUE from the number 1. Bare TRUE has no prefix, while BOOL#1 keeps "BOOL".
    const struct {
        const char* text;
        const char* prefix;
        uint64_t value;
    } bools[] = {{"TRUE", "", 1},       {"false", "", 0},          {"BOOL#1", "BOOL", 1},
                 {"BOOL#0", "BOOL", 0}, {"bool#FALSE", "BOOL", 0}, {"BOOL#True", "BOOL", 1}};
    for (const auto& c : bools) {
        const LiteralScan s = parse_literal(c.text);
        ASSERT_TRUE(s.value) << c.text << ": " << s.error;
        EXPECT_EQ(s.value->kind, Kind::boolean) << c.text;
        EXPECT_EQ(s.value->type_prefix, c.prefix) << c.text;
        EXPECT_EQ(s.value->magnitude, c.value) << c.text;
    }
}

// Durations, dates and times of day share the seconds and nanoseconds fields, and kind says how to
// read them. For example, "t#1d2h3m4s5ms6us7ns" is 86400 + 7200 + 180 + 4 = 93784 seconds and
// 5006007 nanoseconds.
TEST(Literal, DurationsDatesAndTimes) {
    const struct {
        const char* text;
        Kind kind;
        // Counts from 1970-01-01 for dates and from midnight for times of day.
        // DT#2024-03-01-12:30:15.5 adds the two: 1709251200 + 45015 = 1709296215. Earlier dates
        // are negative.
        int64_t seconds;
        // Has the same sign as the seconds: -1.5s is -1 and -500000000, and in -0.5s this field
        // alone carries the sign. Digits past the ninth are cut, not rounded, so
        // 23:59:59.9999999999 does not spill into the next day.
        int32_t ns;
        // A duration past 2147483647 seconds is clamped to that many and 999999999 nanoseconds.
        // The date 2100-01-01 is flagged too but keeps its true count.
        bool overflow;
    } cases[] = {
        {"T#50ms", Kind::duration, 0, 50'000'000, false},
        {"TIME#-1.5s", Kind::duration, -1, -500'000'000, false},
        {"T#-0.5s", Kind::duration, 0, -500'000'000, false},
        {"t#1d2h3m4s5ms6us7ns", Kind::duration, 93784, 5'006'007, false},
        {"T#1.5h", Kind::duration, 5400, 0, false},
        {"T#1h_30m", Kind::duration, 5400, 0, false},
        {"T#1_000ms", Kind::duration, 1, 0, false},
        {"T#0.333333333333s", Kind::duration, 0, 333'333'333, false},
        {"T#1m5s", Kind::duration, 65, 0, false},
        {"T#90m", Kind::duration, 5400, 0, false},
        {"T#0s", Kind::duration, 0, 0, false},
        {"T#2147483647s999ms", Kind::duration, 2147483647, 999'000'000, false},
        {"T#2147483648s", Kind::duration, 2147483647, 999'999'999, true},
        {"T#99999999999999999999999d", Kind::duration, 2147483647, 999'999'999, true},
        {"D#1970-01-01", Kind::date, 0, 0, false},
        {"DATE#2024-03-01", Kind::date, 1709251200, 0, false},
        {"d#2000-02-29", Kind::date, 951782400, 0, false},
        {"D#1969-12-31", Kind::date, -86400, 0, false},
        {"D#2100-01-01", Kind::date, 4102444800, 0, true},
        {"TOD#12:30:15.25", Kind::time_of_day, 45015, 250'000'000, false},
        {"TIME_OF_DAY#08:00:00", Kind::time_of_day, 28800, 0, false},
        {"TOD#23:59:59.9999999999", Kind::time_of_day, 86399, 999'999'999, false},
        {"DT#2024-03-01-12:30:15.5", Kind::date_time, 1709296215, 500'000'000, false},
        {"DATE_AND_TIME#1970-01-01-00:00:01", Kind::date_time, 1, 0, false},
    };
    for (const auto& c : cases) {
        const LiteralScan s = parse_literal(c.text);
        ASSERT_TRUE(s.value) << c.text << ": " << s.error;
        EXPECT_EQ(s.value->kind, c.kind) << c.text;
        // Introducers such as T# and TOD# are expressed by kind and leave the prefix empty, unlike
        // INT# or REAL#.
        EXPECT_EQ(s.value->type_prefix, "") << c.text;
        EXPECT_EQ(s.value->seconds, c.seconds) << c.text;
        EXPECT_EQ(s.value->nanoseconds, c.ns) << c.text;
        EXPECT_EQ(s.value->overflow, c.overflow) << c.text;
    }
}

TEST(Literal, StringsWithEscapes) {
    const struct {
        const char* text;
        // A std::string rather than a character pointer, because '$00' yields one NUL byte, which
        // a C string would take for its end. In the hex row, $41 is 'A' and $6a is 'j'.
        std::string value;
    } cases[] = {
        {"''", ""},
        {"'text'", "text"},
        {"'$$ $' $L $N $P $R $T'", std::string("$ ' \n \n \f \r \t")},
        {"'$41$6a'", "Aj"},
        {"'$00'", std::string(1, '\0')},
        {"'say \"hi\"'", "say \"hi\""},
        {"STRING#'x'", "x"},
    };
    for (const auto& c : cases) {
        const LiteralScan s = parse_literal(c.text);
        ASSERT_TRUE(s.value) << c.text << ": " << s.error;
        EXPECT_EQ(s.value->kind, Kind::string) << c.text;
        EXPECT_EQ(s.value->text, c.value) << c.text;
    }
    // The loop above does not look at prefixes; this checks that STRING# is kept as INT# is.
    EXPECT_EQ(parse_literal("STRING#'x'").value->type_prefix, "STRING");
}

// Each fault with its message and the offset of the offending character.
TEST(Literal, FaultsNameTheOffendingCharacter) {
    const struct {
        const char* text;
        // Zero-based, so in "8#19" the 9 is at 3. An unterminated string points to its opening
        // quote, and a missing part to the place where it should begin, which may be the end of
        // the text.
        std::size_t at;
        const char* error;
    } cases[] = {
        {"8#19", 3, "bad digit '9' in an octal literal"},
        {"2#102", 4, "bad digit '2' in a binary literal"},
        {"16#FG", 4, "bad digit 'G' in a hexadecimal literal"},
        {"12ab", 2, "bad digit 'a' in a decimal literal"},
        {"1__0", 1, "'_' must stand between two digits"},
        {"1_", 1, "'_' must stand between two digits"},
        {"16#_F", 3, "'_' must stand between two digits"},
        {"3#12", 0, "base 3 is not supported (2#, 8# or 16#)"},
        {"16#", 3, "expected a digit of a hexadecimal literal"},
        {"1.5E", 4, "expected the exponent's digits after 'E'"},
        {"1.5e+x", 5, "expected the exponent's digits after 'E'"},
        {"INT#1.5", 4, "expected an integer after 'INT#'"},
        {"INT#", 4, "expected a number after 'INT#'"},
        {"BOOL#2", 5, "expected 0, 1, TRUE or FALSE after 'BOOL#'"},
        {"T#_1s", 2, "'_' must stand between two digits"},
        {"T#1s_", 4, "'_' must stand between two digits"},
        {"T#", 2, "expected a duration such as 5s or 1h30m after 'T#'"},
        {"T#5", 3, "expected a duration unit (d, h, m, s, ms, us or ns)"},
        {"T#5x", 3, "unknown duration unit 'x' (d, h, m, s, ms, us or ns)"},
        {"T#5s1m", 5, "duration fields go from days to nanoseconds: 'm' cannot follow 's'"},
        {"T#1.5h30m", 2, "only the last field of a duration may have a fraction"},
        {"D#2024-13-01", 7, "month 13 is out of range (1 to 12)"},
        {"D#2023-02-29", 10, "day 29 does not exist in 2023-02"},
        {"D#24-01-01", 4, "expected the year (four digits)"},
        {"TOD#24:00:00", 4, "hour 24 is out of range (0 to 23)"},
        {"TOD#12:60:00", 7, "minute 60 is out of range (0 to 59)"},
        {"TOD#12:30", 9, "expected ':' after the minute"},
        {"DT#2024-01-01", 13, "expected '-' and a time of day after the date"},
        {"'abc", 0, "unterminated string literal"},
        {"'ab$", 0, "unterminated string literal"},
        {"'a$qb'", 2,
         "unknown escape '$q' in a string ($$, $', $L, $N, $P, $R, $T or $ and two hex digits)"},
        {"42 x", 3, "unexpected 'x' after the literal"},
        {"COLOR#RED", 0, "not a literal"},
        {"   ", 3, "expected a value"},
    };
    for (const auto& c : cases) {
        const LiteralScan s = parse_literal(c.text);
        // An expectation is enough here, since error and length can be read without a value, and
        // the remaining rows still run.
        EXPECT_FALSE(s.value) << c.text;
        EXPECT_EQ(s.error, c.error) << c.text;
        // On a fault, length holds the offset of the fault; on success it holds the number of
        // characters read, as the next test checks.
        EXPECT_EQ(s.length, c.at) << c.text;
    }
}

// The lexer's entry: a literal followed by more text, and words that are not literals.
TEST(Literal, ScanStopsAtTheLiteralsEnd) {
    const struct {
        const char* text;
        // In "1..10" the scan must stop after the 1, or the range would lose a dot to a decimal
        // point. In "'a''b'" it stops at the first closing quote, because a doubled quote is not
        // an escape.
        std::size_t length;
    } cases[] = {
        {"1..10", 1},  {"42;", 2},   {"T#5s)", 4},   {"TRUE AND", 4}, {"16#FF+1", 5},
        {"'a''b'", 3}, {"1.5*2", 3}, {"INT#-5,", 6}, {"T#1h30m;", 7}, {"D#2024-03-01 ", 12},
    };
    for (const auto& c : cases) {
        // Unlike parse_literal, which rejects "42 x" for what follows the number, scan_literal
        // leaves the rest to its caller.
        const LiteralScan s = scan_literal(c.text);
        ASSERT_TRUE(s.value) << c.text << ": " << s.error;
        EXPECT_EQ(s.length, c.length) << c.text;
    }
    // No value, no length and no error together mean "not a literal", so a caller can try the text
    // as something else. TRUEX must not be read as TRUE with an X left over, and empty input gets
    // the same answer.
    for (const char* word : {"TRUEX", "T", "COLOR#GREEN", "x1", "_a", ":=", ""}) {
        const LiteralScan s = scan_literal(word);
        EXPECT_FALSE(s.value) << word;
        EXPECT_EQ(s.length, 0u) << word;
        EXPECT_EQ(s.error, "") << word;
    }
}

}  // namespace
}  // namespace tavorin::stc
