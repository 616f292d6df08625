// host/module/iec_value.h
// IEC values: parsing and printing in IEC form, range checks (iec_value_text.cpp), and the
// bytes the module takes and gives (iec_value_bytes.cpp). Pure functions: any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/module/catalog.h"

namespace tavorin {

// A TIME, DATE, TOD or DT as the module stores it: seconds, then nanoseconds of the same sign.
// TIME is a duration; DATE and DT count from 1970-01-01T00:00:00 (DATE a whole day), TOD from
// midnight.
struct IecTime {
    int32_t seconds;
    int32_t nanoseconds;
    int64_t total_ms() const;  // truncated toward zero
    int64_t total_ns() const;
    static IecTime from_ns(int64_t ns);  // ns within the 32-bit seconds' range
    bool operator==(const IecTime&) const = default;
};

// BOOL -> bool; ULINT and LWORD -> uint64_t; the other integers and enumerations -> int64_t;
// REAL and LREAL -> double (a REAL's value is a float's); TIME, DATE, TOD, DT -> IecTime;
// STRING -> std::string.
using Value = std::variant<bool, int64_t, uint64_t, double, IecTime, std::string>;

// IEC text in the one literal grammar of the compiler (compiler/syntax/literal.h): BOOL
// TRUE/FALSE (also 1/0, BOOL#TRUE), integers in their type's (or subrange's) range (95,
// 16#FF, 2#1010, UINT#95), REAL and LREAL finite (1.5, -2.0E-3, 7), TIME T#1s500ms, DATE
// D#2024-03-01, TOD TOD#12:30:15.25, DT DT#2024-03-01-12:30:15.5, STRING quoted ('text', $
// escapes) within its STRING(n) length, an enumeration by value name (GREEN, COLOR#GREEN). A
// type prefix must name the variable's own type. Throws BadInput naming the variable, its type
// and what it accepts: "LEVEL_IN is UINT: 0..65535".
Value parse_value(const Variable& v, std::string_view text);
// The same checks for a value already parsed elsewhere (web, Modbus): a bool or 0/1 for BOOL,
// an integer in range (for an enumeration: one of its values), any number for REAL/LREAL, an
// IecTime or an integer of milliseconds for TIME, an IecTime for the date types; text is
// parsed as by parse_value. Returns the value in the variable's own alternative.
Value check_value(const Variable& v, const Value& candidate);
// IEC text of a value: TRUE, 95, 1.5, -2.0E-3, T#1s500ms, D#2024-03-01, TOD#12:30:15.25,
// DT#2024-03-01-12:30:15.5, 'text', GREEN. Never refuses a value the module holds: a number
// outside an enumeration prints as its number, a REAL that is not finite as NaN, Inf or -Inf.
std::string format_value(const Variable& v, const Value& value);
// The value's bytes as RegisterDebugVariable's force pointer expects (little-endian, the
// cell's own width; a REAL/LREAL its IEEE 754 bits; a STRING its length byte and all 126
// character bytes). Checks the value first (BadInput as check_value).
std::vector<uint8_t> encode_value(const Variable& v, const Value& value);
// Decodes one value as a sample holds it at the start of `bytes` (a STRING: its length byte
// and that many characters); returns how many bytes it took. Throws RuntimeFailure if `bytes`
// is too short or a STRING's length byte is above 126.
std::size_t decode_value(const Variable& v, std::span<const uint8_t> bytes, Value& out);

// What a variable accepts, as the error messages show it ("0..65535", "RED, GREEN or BLUE").
std::string accepted_range(const Variable& v);

}  // namespace tavorin
