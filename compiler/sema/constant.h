// compiler/sema/constant.h
// Compile-time values: folding of constant expressions (literals, CONSTANT variables,
// enumeration values) for array bounds, CASE labels, STRING lengths, task intervals and the
// range check of literals. Integers are computed in 128 bits and wrapped to the expression's
// type as the generated code would; REAL in double. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "compiler/sema/types.h"
#include "compiler/syntax/ast.h"
#include "compiler/syntax/literal.h"

namespace tavorin::stc::sema {

__extension__ typedef __int128 Int128;
__extension__ typedef unsigned __int128 UInt128;

// An integer or boolean literal's value.
Int128 to_int(const LiteralValue& v);
LiteralValue from_int(Int128 v);
LiteralValue from_bool(bool b);
LiteralValue from_real(double r);
LiteralValue from_duration(Int128 total_ns);
// TIME/DATE/TOD/DT as nanoseconds.
Int128 to_ns(const LiteralValue& v);
// An integer or real value as double.
double to_real(const LiteralValue& v);
// Wraps an integer to the width of an integer or bit-string type (two's complement).
Int128 wrap(Int128 v, const Type* t);
std::string int_text(Int128 v);
// The value as a literal would write it, for messages ("300", "T#1500us", "2.5").
std::string value_text(const LiteralValue& v);

// Folds a unary or binary operation on constant operands; result_type is the node's type and
// operand_type the (common) type of the operands. Empty when the operation does not fold
// (strings, a division by zero, which the generated code defines as 0 but a constant
// expression should not rely on).
std::optional<LiteralValue> fold_unary(UnaryOp op, const LiteralValue& v, const Type* type);
std::optional<LiteralValue> fold_binary(BinaryOp op, const LiteralValue& a, const LiteralValue& b,
                                        const Type* operand_type, const Type* result_type);
// Converts a constant to the type it is implicitly converted to (integer to REAL).
LiteralValue convert_constant(const LiteralValue& v, const Type* to);

}  // namespace tavorin::stc::sema
