// compiler/sema/types.h
// The checked program's types. Every type of a compilation lives in its TypeTable and is never
// moved or freed while the table lives, so `const Type*` compares for identity: two expressions
// have the same type exactly when their pointers are equal (after resolved(), which looks through
// aliases). Elementary types and STRING(n) are interned (one object each); ARRAY types are
// interned by element and bounds; STRUCT, enumeration, subrange, alias and block types are
// nominal (one object per declaration).
//
// Single-threaded; the checker builds the table, the code generator only reads it.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cells/iec_types.h"
#include "compiler/source/source.h"
#include "compiler/syntax/ast.h"
#include "compiler/syntax/literal.h"

namespace tavorin::stc::sema {

struct Pou;

// The 20 elementary types; the numeric value is the base TypeCode of cells/iec_types.h.
enum class Elementary : uint8_t {
    REAL = REAL_ENUM,
    LREAL = LREAL_ENUM,
    SINT = SINT_ENUM,
    INT = INT_ENUM,
    DINT = DINT_ENUM,
    LINT = LINT_ENUM,
    USINT = USINT_ENUM,
    UINT = UINT_ENUM,
    UDINT = UDINT_ENUM,
    ULINT = ULINT_ENUM,
    TIME = TIME_ENUM,
    BYTE = BYTE_ENUM,
    WORD = WORD_ENUM,
    DWORD = DWORD_ENUM,
    LWORD = LWORD_ENUM,
    BOOL = BOOL_ENUM,
    STRING = STRING_ENUM,
    DATE = DATE_ENUM,
    TOD = TOD_ENUM,
    DT = DT_ENUM,
};
inline constexpr int kElementaryCount = 20;

// Generic classes of the standard, as a bit set: a type belongs to every class whose bit is set
// in Type::classes.
enum GenericClass : uint32_t {
    ANY_SIGNED = 1u << 0,    // SINT INT DINT LINT
    ANY_UNSIGNED = 1u << 1,  // USINT UINT UDINT ULINT
    ANY_INT = ANY_SIGNED | ANY_UNSIGNED,
    ANY_REAL = 1u << 2,  // REAL LREAL
    ANY_NUM = ANY_INT | ANY_REAL,
    ANY_DURATION = 1u << 3,  // TIME
    ANY_MAGNITUDE = ANY_NUM | ANY_DURATION,
    ANY_BOOL = 1u << 4,    // BOOL (also a bit string)
    ANY_BITSTR = 1u << 5,  // BYTE WORD DWORD LWORD
    ANY_BIT = ANY_BOOL | ANY_BITSTR,
    ANY_STRING = 1u << 6,  // STRING, STRING(n)
    ANY_DATE = 1u << 7,    // DATE TOD DT
    ANY_ELEMENTARY = ANY_MAGNITUDE | ANY_BIT | ANY_STRING | ANY_DATE,
    ANY_DERIVED = 1u << 8,  // arrays, structs, enumerations (enumerations also compare)
    ANY = ANY_ELEMENTARY | ANY_DERIVED,
};

// The text of a class mask as the standard writes it ("ANY_NUM"), for messages.
std::string generic_class_name(uint32_t mask);

struct ArrayDim {
    int64_t low = 0, high = 0;
    int64_t count() const { return high - low + 1; }
};

struct Type;

struct StructMember {
    std::string name;  // as declared
    std::string key;   // upper-cased
    const Type* type = nullptr;
    const Initializer* init = nullptr;       // the member's default as written (checked), or null
    std::optional<LiteralValue> init_value;  // its folded value when it is a constant
    SourceLoc loc;
};

struct EnumValue {
    std::string name;  // as declared
    std::string key;
    int64_t value = 0;  // explicit or the previous value + 1 (first 0)
    SourceLoc loc;
};

struct Type {
    enum class Kind {
        elementary,      // elem; STRING here is STRING(126)
        string,          // STRING(n), n in 1..125 (elem == STRING, storage still 127 bytes)
        array,           // dims, element
        structure,       // members
        enumeration,     // enumerators; stored as INT (elem == INT)
        subrange,        // base (an integer elementary type), low, high; elem == base's
        function_block,  // pou
        program,         // pou
        alias,           // target (TYPE LEVEL : INT := 50; END_TYPE)
        error,           // the type of a node that had an error: compatible with everything
    };
    Kind kind = Kind::error;
    std::string name;  // "INT", "STRING(20)", "ARRAY[1..3] OF INT", or the declared name
    std::string key;   // name upper-cased (lookup key of named types)
    SourceLoc loc;     // the declaration of a named type; invalid for built-in ones

    Elementary elem = Elementary::INT;  // elementary, string, enumeration (INT), subrange (base)
    uint32_t classes = 0;               // GenericClass bits
    uint32_t size = 0;                  // bytes of the stored value (elementary); 0 otherwise
    bool is_signed = false;             // signed integers, REAL, LREAL, TIME
    // Integer range of an integer/bit type, subrange bounds, or BOOL 0..1. For ULINT/LWORD the
    // upper end does not fit int64: max_unsigned holds it.
    int64_t min = 0, max = 0;
    uint64_t max_unsigned = 0;
    uint32_t bits = 0;  // width of integers and bit strings

    uint32_t string_length = 0;  // elementary STRING: 126; string: n

    std::vector<ArrayDim> dims;     // array
    const Type* element = nullptr;  // array

    std::vector<StructMember> members;   // structure
    std::vector<EnumValue> enumerators;  // enumeration

    const Type* base = nullptr;  // subrange: the integer type it restricts

    const Pou* pou = nullptr;  // function_block, program

    const Type* target = nullptr;               // alias: the type it names (may itself be an alias)
    const Initializer* default_init = nullptr;  // alias, enumeration, subrange: TYPE default
    std::optional<LiteralValue> default_value;  // its folded value

    // Looks through aliases.
    const Type* resolved() const;
    bool is(Kind k) const { return resolved()->kind == k; }
    bool is_error() const { return resolved()->kind == Kind::error; }
    bool in(uint32_t mask) const { return (resolved()->classes & mask) != 0; }
    bool is_elementary(Elementary e) const {
        const Type* r = resolved();
        return r->kind == Kind::elementary && r->elem == e;
    }
    // An integer-valued type: ANY_INT, a subrange of one, or an enumeration (its INT value).
    bool is_integer() const { return in(ANY_INT) || is(Kind::subrange); }
    // The TypeCode of the cell that stores a value of this type (enumerations INT, subranges
    // their base, STRING(n) STRING); TYPE_CODE_NONE for arrays, structs and blocks.
    TypeCode type_code() const;
    // A member of a struct, or null.
    const StructMember* member(const std::string& key) const;
    // An enumeration value of an enumeration type, or null.
    const EnumValue* enumerator(const std::string& key) const;
};

// Owns every type of a compilation.
class TypeTable {
  public:
    TypeTable();
    TypeTable(const TypeTable&) = delete;
    TypeTable& operator=(const TypeTable&) = delete;

    const Type* elementary(Elementary e) const { return elementary_[static_cast<int>(e)]; }
    const Type* error() const { return error_; }
    // The elementary type named (upper-cased key: "INT", "TIME_OF_DAY" and "TOD" alike), or null.
    const Type* elementary_named(const std::string& key) const;
    // STRING(n) for n in 1..126; STRING(126) is the elementary STRING.
    const Type* string_of(uint32_t n);
    // ARRAY[dims] OF element, interned.
    const Type* array_of(const Type* element, const std::vector<ArrayDim>& dims);
    // A new nominal type the checker fills in (struct, enum, subrange, alias, block, program).
    Type* make(Type::Kind kind, std::string name, SourceLoc loc);

    // Every type in creation order (elementary first).
    const std::deque<std::unique_ptr<Type>>& all() const { return types_; }

  private:
    Type* add(Type t);
    std::deque<std::unique_ptr<Type>> types_;
    const Type* elementary_[kElementaryCount] = {};
    const Type* error_ = nullptr;
    std::map<uint32_t, const Type*> strings_;
    std::map<std::pair<const Type*, std::vector<std::pair<int64_t, int64_t>>>, const Type*> arrays_;
};

// An integer type holds every value of another: the implicit widening rule (SINT -> INT -> DINT
// -> LINT, USINT -> UINT -> UDINT -> ULINT, an unsigned type into a wider signed one, BYTE ->
// WORD -> DWORD -> LWORD, SINT/INT/USINT/UINT -> REAL, those and DINT/UDINT -> LREAL,
// REAL -> LREAL). Equal types and the error type are always convertible.
bool implicitly_convertible(const Type* from, const Type* to);

// Whether an integer value fits a type (integers, bit strings, BOOL 0/1, subranges, enumerations
// by their value range; REAL/LREAL take any integer).
bool integer_fits(const LiteralValue& v, const Type* t);

// "-128..127" for messages.
std::string range_text(const Type* t);

}  // namespace tavorin::stc::sema
