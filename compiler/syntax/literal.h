// compiler/syntax/literal.h
// The one grammar of IEC 61131-3 literals, shared by the compiler's lexer and the service's
// value parser (values given to --force, ctl and the web API), so that a value is read the same
// way wherever it is typed:
//
//   integers   42  -7  1_000  2#1010  8#17  16#FF  INT#-5  WORD#16#FF  UINT#95
//   reals      1.5  -2.0E-3  1e6  REAL#1  LREAL#-0.5
//   booleans   TRUE  FALSE  BOOL#1  BOOL#FALSE
//   durations  T#50ms  TIME#-1.5s  t#1d2h3m4s5ms6us7ns  T#1.5h  (fields in that order, the
//              last may have a fraction, '_' between digits)
//   dates      D#2024-03-01  DATE#2024-03-01
//   times      TOD#12:30:15.25  TIME_OF_DAY#08:00:00
//   date-times DT#2024-03-01-12:30:15.5  DATE_AND_TIME#...
//   strings    'text'  with $$ $' $L $N $P $R $T and $hh escapes (hex byte)
//
// Keywords and prefixes are case-insensitive. A sign is allowed after a type prefix (INT#-5),
// and before a plain number or a duration's fields (T#-5s). A '_' may only stand between two
// digits, or between two fields of a duration (T#1h_30m); T#_1s, 1__0 and 1_ are refused.
// Fields of a duration may exceed their unit (T#90m); a TOD or DT field may not (24:00:00 is
// refused). A value too large for its kind sets `overflow` (the value is then not to be used);
// nothing wraps.
//
// On an error, LiteralScan::length is the offset of the offending character (the opening
// quote of an unterminated string), so that a caller can point at it.
//
// Values of the date types as the module stores them (IEC_TIME's shape, seconds then
// nanoseconds): DATE seconds since 1970-01-01T00:00:00 UTC (a whole day), TOD seconds since
// midnight, DT seconds since 1970-01-01T00:00:00 UTC; nanoseconds as for TIME.
//
// Pure functions, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavorin::stc {

struct LiteralValue {
    enum class Kind { integer, real, boolean, duration, date, time_of_day, date_time, string };
    Kind kind = Kind::integer;
    // The type prefix as written, upper-cased ("INT" of INT#-5, "WORD" of WORD#16#FF, "TIME" of
    // T#5s is not a prefix but the literal's own kind: empty there); empty when untyped.
    std::string type_prefix;
    // integer and boolean: the value is negative ? -magnitude : magnitude, so that both
    // -9223372036854775808 and 18446744073709551615 are representable. boolean: 0 or 1.
    bool negative = false;
    uint64_t magnitude = 0;
    double real = 0;          // real
    int64_t seconds = 0;      // duration, date, time_of_day, date_time: the stored seconds
    int32_t nanoseconds = 0;  // with the sign of seconds when seconds are not 0
    std::string text;         // string: the decoded characters
    bool overflow = false;    // an integer or duration too large for 64 bits / 32-bit seconds
};

struct LiteralScan {
    std::optional<LiteralValue> value;  // empty on an error
    std::size_t length = 0;             // bytes consumed (also on an error: up to the fault)
    std::string error;                  // "bad digit '9' in an octal literal", ...
};

// Scans one literal at the start of text (the lexer's entry: text runs on after the literal).
// An identifier that is not a literal prefix gives an empty value with length 0 and no error.
LiteralScan scan_literal(std::string_view text);

// Parses text that must be exactly one literal, surrounding blanks allowed (the value parser's
// entry). Empty value and a message on any error or trailing characters.
LiteralScan parse_literal(std::string_view text);

}  // namespace tavorin::stc
