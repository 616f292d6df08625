// compiler/syntax/ast.h
// The syntax tree of IEC 61131-3 Structured Text, as the parser builds it. Every node carries
// its SourceLoc. Names are kept as written (Ident::text) and compared by Ident::key, the
// upper-cased form, since ST is case-insensitive.
//
// The parser fills the syntax fields only. The checker (compiler/sema) binds names and types
// into the fields marked "checker": they are null/empty until it has run, and the code
// generator reads them. Nothing else writes a node after parsing.
//
// Ownership: each node owns its children through std::unique_ptr; a CompilationUnit owns a
// file's tree. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compiler/source/source.h"
#include "compiler/syntax/literal.h"

namespace tavorin::stc {

namespace sema {
struct Type;      // compiler/sema/types.h
struct Symbol;    // compiler/sema/symbols.h
struct Pou;       // compiler/sema/symbols.h
struct CallInfo;  // compiler/sema/symbols.h
}  // namespace sema

struct Ident {
    std::string text;  // as written
    std::string key;   // upper-cased, for lookups
    SourceLoc loc;
};

struct Expr;
struct TypeSpec;
struct Initializer;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using TypeSpecPtr = std::unique_ptr<TypeSpec>;
using InitPtr = std::unique_ptr<Initializer>;
using StmtPtr = std::unique_ptr<Stmt>;
using StmtList = std::vector<StmtPtr>;

// ---- Types as written --------------------------------------------------------------------

struct ArrayRange {
    ExprPtr low, high;  // constant expressions
};

struct EnumValueDecl {
    Ident name;
    ExprPtr value;  // optional explicit value (COLOR : (RED := 1, GREEN := 2))
};

struct VarDecl;

struct TypeSpec {
    enum class Kind {
        named,        // INT, TON, MY_STRUCT (a type or block name)
        string,       // STRING or STRING(n)
        array,        // ARRAY[a..b, c..d] OF element
        structure,    // STRUCT members END_STRUCT
        enumeration,  // (RED, GREEN := 5, BLUE), or INT (OK := 0, FAULT := -1) with the base
                      // type in name
        subrange,     // INT (0..100): base in name, bounds in low/high
    };
    Kind kind = Kind::named;
    SourceLoc loc;
    Ident name;                              // named, subrange and enumeration (base type)
    ExprPtr string_length;                   // string: null for the default length
    std::vector<ArrayRange> dims;            // array
    TypeSpecPtr element;                     // array
    std::vector<VarDecl> members;            // structure (each with its own default)
    std::vector<EnumValueDecl> enumerators;  // enumeration
    ExprPtr low, high;                       // subrange

    const sema::Type* resolved = nullptr;  // checker
};

// ---- Initial values ------------------------------------------------------------------------

struct ArrayInitItem {
    ExprPtr repeat;  // null: once; else a constant count, as in 3(0)
    InitPtr value;   // null only for an empty repetition 3()
};

struct StructInitItem {
    Ident member;
    InitPtr value;
};

struct Initializer {
    enum class Kind { expr, array, structure };
    Kind kind = Kind::expr;
    SourceLoc loc;
    ExprPtr expr;                         // expr
    std::vector<ArrayInitItem> items;     // array: [3(0), 1, 2]
    std::vector<StructInitItem> members;  // structure: (X := 1, Y := 2.5)
};

// ---- Expressions ---------------------------------------------------------------------------

enum class UnaryOp { negate, plus, not_ };
// In the 3rd edition's precedence, lowest first: OR; XOR; AND and &; = <>; < > <= >=; + -;
// * / MOD; **; unary - + NOT; call, index, member.
enum class BinaryOp { or_, xor_, and_, eq, ne, lt, gt, le, ge, add, sub, mul, div, mod, power };

struct Argument {
    SourceLoc loc;
    std::optional<Ident> name;  // formal: IN := x, or Q => y; empty for a positional argument
    bool output = false;        // =>
    bool negated = false;       // NOT Q => y
    ExprPtr value;              // the expression (for => the variable written)
};

struct Expr {
    enum class Kind {
        literal,  // 42, T#5s, 'abc', TRUE; -5 and -1.5 too (the parser folds the sign)
        name,     // X, or an enumeration value, or a function/block name as a callee
        member,   // base.member (fb.Q, point.X, also RES0.INSTANCE0 paths are not expressions)
        index,    // base[i, j]
        unary,
        binary,
        call,        // callee(args): a function, or a block instance (as a statement)
        typed_enum,  // COLOR#GREEN
        bit,         // base.3: one bit of a BYTE, WORD, DWORD or LWORD (bit 0 the lowest)
    };
    Kind kind = Kind::literal;
    SourceLoc loc;

    LiteralValue literal;          // literal
    Ident name;                    // name, member (the member's name), typed_enum (the value)
    Ident type_name;               // typed_enum (the enumeration's name)
    ExprPtr base;                  // member, index, bit
    uint64_t bit = 0;              // bit: the bit's number as written
    std::vector<ExprPtr> indices;  // index
    UnaryOp unary_op = UnaryOp::negate;
    BinaryOp binary_op = BinaryOp::add;
    ExprPtr lhs, rhs;            // unary uses lhs only
    ExprPtr callee;              // call: a name or a member/index expression (array of blocks)
    std::vector<Argument> args;  // call

    // checker
    const sema::Type* type = nullptr;      // the expression's type after implicit conversion
    const sema::Symbol* symbol = nullptr;  // name/member: the variable, enum value or POU bound
    bool constant = false;                 // a compile-time constant (value in folded)
    std::optional<LiteralValue> folded;    // its value when constant
    // Non-null when the value is implicitly converted: the type it has before the conversion
    // (`type` is the type after it), e.g. INT here and LREAL in `type` for an INT added to LREAL.
    const sema::Type* converted_from = nullptr;
    const sema::CallInfo* resolved_call = nullptr;  // call: the function or block called
};

// ---- Statements ----------------------------------------------------------------------------

struct CondBranch {
    SourceLoc loc;
    ExprPtr condition;
    StmtList body;
};

struct CaseLabel {
    ExprPtr low;   // a single value, or the low end of low..high
    ExprPtr high;  // null unless a range
};

struct CaseBranch {
    SourceLoc loc;
    std::vector<CaseLabel> labels;
    StmtList body;
};

struct Stmt {
    enum class Kind {
        assign,
        call,
        if_,
        case_,
        for_,
        while_,
        repeat,
        exit,
        continue_,
        return_,
        empty
    };
    Kind kind = Kind::empty;
    SourceLoc loc;

    ExprPtr target, value;             // assign: target := value
    ExprPtr call;                      // call: an Expr of kind call
    std::vector<CondBranch> branches;  // if_: IF and each ELSIF
    StmtList else_body;                // if_, case_: ELSE part (may be empty)
    bool has_else = false;
    ExprPtr selector;               // case_
    std::vector<CaseBranch> cases;  // case_
    ExprPtr control;                // for_: the control variable (a name)
    ExprPtr from, to, by;           // for_: by may be null
    ExprPtr condition;              // while_, repeat (UNTIL condition)
    StmtList body;                  // for_, while_, repeat
};

// ---- Declarations --------------------------------------------------------------------------

enum class VarSection { input, output, in_out, local, temp, global, external, config_access };
enum class RetainMode { unspecified, retain, non_retain };

// AT %IX0.3, %QW4, %MD2: area I/Q/M, size X/B/W/D/L ('X' when written without a size letter
// and with a bit address, as %I0.3), and the address parts.
struct LocatedAt {
    SourceLoc loc;
    std::string text;  // "%QX0.3" as written, upper-cased
    char area = 'I';
    char size = 'X';
    std::vector<uint32_t> address;  // 0.3 -> {0, 3}; 4 -> {4}
};

struct VarDecl {
    SourceLoc loc;
    std::vector<Ident> names;  // a, b, c : INT
    std::optional<LocatedAt> at;
    TypeSpecPtr type;
    InitPtr init;  // null when none
};

struct VarBlock {
    SourceLoc loc;
    VarSection section = VarSection::local;
    bool constant = false;
    RetainMode retain = RetainMode::unspecified;
    std::vector<VarDecl> decls;
};

struct PouDecl {
    enum class Kind { function, function_block, program };
    Kind kind = Kind::program;
    SourceLoc loc;      // of the keyword
    SourceLoc end_loc;  // of END_FUNCTION / END_FUNCTION_BLOCK / END_PROGRAM
    Ident name;
    TypeSpecPtr return_type;  // function only
    // The texts of the { } pragmas written right before the keyword or right after the name
    // line, trimmed: `native "application/python_blocks.h"` marks a block of the module.
    std::vector<std::string> pragmas;
    std::vector<VarBlock> vars;
    StmtList body;

    const sema::Pou* pou = nullptr;  // checker
};

struct TypeDecl {
    SourceLoc loc;
    Ident name;
    TypeSpecPtr type;
    InitPtr init;  // a named type's default (TYPE LEVEL : INT := 50; END_TYPE)
};

struct TaskDecl {
    SourceLoc loc;
    Ident name;
    ExprPtr interval;  // TIME, may be null
    ExprPtr priority;  // integer, may be null
    ExprPtr single;    // BOOL trigger, may be null (accepted, not supported by the checker)
};

struct ProgramConfig {
    SourceLoc loc;
    Ident instance;                     // PROGRAM instance
    std::optional<Ident> task;          // WITH task
    Ident program;                      // : PROGRAM_TYPE
    std::vector<Argument> connections;  // optional (IN := GLOBAL_X, OUT => GLOBAL_Y)
};

struct ResourceDecl {
    SourceLoc loc;
    Ident name;  // RES0 for the one resource of a configuration written without RESOURCE
    Ident on;    // ON PLC (the processor type, not used)
    std::vector<VarBlock> globals;
    std::vector<TaskDecl> tasks;
    std::vector<ProgramConfig> programs;
};

struct ConfigurationDecl {
    SourceLoc loc;
    Ident name;
    std::vector<VarBlock> globals;
    std::vector<ResourceDecl> resources;
};

// One file's declarations in source order.
struct CompilationUnit {
    FileId file = 0;
    std::vector<TypeDecl> types;
    std::vector<PouDecl> pous;
    std::vector<ConfigurationDecl> configurations;
};

}  // namespace tavorin::stc
