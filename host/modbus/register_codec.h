// host/modbus/register_codec.h
// How an IEC value travels in Modbus cells: a BOOL as one bit or as a register holding 0/1, an
// integer (an enumeration: its INT) as two's complement over one, two or four registers, a REAL
// as its IEEE 754 bits over two registers and an LREAL over four, a TIME as signed 32-bit
// milliseconds over two registers, a TOD as milliseconds since midnight and a DATE or DT as
// signed 32-bit seconds since 1970-01-01 (a DT's fraction of a second left out); always the
// high word first. Pure functions: any thread.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/module/catalog.h"
#include "host/module/iec_value.h"

namespace tavorin {

// Registers a variable of this type takes, 0 when no register layout holds it (STRING).
unsigned register_width(IecType type);

// A short description of the register encoding, for the map table ("ms, signed 32-bit").
std::string register_encoding(IecType type);

// The registers of a value, high word first; `registers.size()` is register_width(v.type). A
// TIME beyond the 32-bit millisecond range saturates, so a reader sees the sign and the limit
// instead of a wrapped number.
void encode_registers(const Variable& v, const Value& value, std::span<uint16_t> registers);

// The value that the registers stand for, checked against the variable's type. Throws BadInput
// with check_value's message when it is outside the type's range (a BOOL register holding 2, a
// REAL that is not finite, a DATE that is not a whole day).
Value decode_registers(const Variable& v, std::span<const uint16_t> registers);

}  // namespace tavorin
