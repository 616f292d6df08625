// host/module/iec_value.h
// IEC values: parsing and printing in IEC form, range checks, and the bytes the module takes
// and gives. Pure functions: any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/module/catalog.h"

namespace tavorin {

// A TIME as the module stores it: seconds, then nanoseconds of the same sign.
struct IecTime {
    int32_t seconds;
    int32_t nanoseconds;
    int64_t total_ms() const;  // truncated toward zero
    int64_t total_ns() const;
    static IecTime from_ns(int64_t ns);  // ns within the TIME range
    bool operator==(const IecTime&) const = default;
};

// BOOL -> bool, integers -> int64_t (ULINT/LWORD above INT64_MAX are not representable),
// TIME -> IecTime, STRING -> std::string.
using Value = std::variant<bool, int64_t, IecTime, std::string>;

// IEC text: BOOL TRUE/FALSE (also 1/0, case-insensitive), integers in their type's range
// (also 16#FF, 2#1010, 8#17, UINT#95), TIME as T#50ms, T#1s500ms, TIME#2m, t#0ms, STRING
// quoted ('text', with $' $$ $N $T escapes). Throws BadInput naming the variable, its type
// and the accepted range: "LEVEL_IN is UINT: 0..65535".
Value parse_value(const Variable& v, std::string_view text);
// The same checks for a value already parsed elsewhere (web, Modbus): a bool or 0/1 for BOOL,
// an integer in range, an IecTime or an integer of milliseconds for TIME; text is parsed as
// by parse_value. Returns the value in the variable's own alternative.
Value check_value(const Variable& v, const Value& candidate);
// IEC text of a value: TRUE, 95, T#1s500ms, T#0ms, 'text'.
std::string format_value(const Variable& v, const Value& value);
// The value's bytes as RegisterDebugVariable's force pointer expects (little-endian, the
// cell's own width; a STRING its length byte and all 126 character bytes).
std::vector<uint8_t> encode_value(const Variable& v, const Value& value);
// Decodes one value as a sample holds it at the start of `bytes` (a STRING: its length byte
// and that many characters); returns how many bytes it took. Throws RuntimeFailure if `bytes`
// is too short or a STRING's length byte is above 126.
std::size_t decode_value(const Variable& v, std::span<const uint8_t> bytes, Value& out);

// The accepted range of a variable's type as the error messages show it ("0..65535").
std::string accepted_range(const Variable& v);

}  // namespace tavorin
