// compiler/sema/symbols.h
// The checked model the code generator reads: symbols (variables, enumeration values, POUs,
// tasks, resources, configurations, program instances), the POUs with their variables in
// declaration order, the standard function table with the overload each call resolved to, and
// the CheckedProgram that owns all of it.
//
// Everything is owned by the CheckedProgram (std::deque of unique_ptr, never moved), so raw
// pointers between these objects and from the syntax tree's "checker" fields stay valid as long
// as the CheckedProgram and the CompilationUnits live. Single-threaded.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/sema/types.h"
#include "compiler/source/source.h"
#include "compiler/syntax/ast.h"
#include "compiler/syntax/literal.h"

namespace tavorin::stc::sema {

struct Pou;
struct Task;
struct Resource;
struct Configuration;
struct ProgramInstance;
struct StdFunction;

// AT %QX0.3: area I/Q/M, size X/B/W/D/L, address parts ({0, 3}).
struct Location {
    std::string text;  // "%QX0.3", upper-cased
    char area = 'I';
    char size = 'X';
    std::vector<uint32_t> address;
};

struct Symbol {
    enum class Kind {
        variable,
        enum_value,
        pou,
        type,
        task,
        resource,
        configuration,
        program_instance
    };
    enum class Owner { pou, resource, configuration };

    Kind kind = Kind::variable;
    std::string name;  // as declared
    std::string key;   // upper-cased
    SourceLoc loc;     // the declaration

    // variable
    VarSection section = VarSection::local;
    const Type* type = nullptr;  // also enum_value (the enumeration), type (the named type)
    Owner owner = Owner::pou;
    const Pou* owner_pou = nullptr;
    const Resource* owner_resource = nullptr;
    const Configuration* owner_configuration = nullptr;
    bool retain = false;         // RETAIN: the cell gets CELL_RETAINED at init
    bool non_retain = false;     // NON_RETAIN written
    bool constant = false;       // CONSTANT
    bool implicit = false;       // EN / ENO of a function block, a function's result variable
    bool is_result = false;      // the function's own name as its result variable
    std::optional<Location> at;  // AT %...
    const Initializer* init = nullptr;       // the initial value as written (checked), or null
    std::optional<LiteralValue> init_value;  // the folded initial value when it is a constant
    const Symbol* global = nullptr;          // external: the VAR_GLOBAL it stands for
    mutable bool used = false;               // read or written anywhere (warnings)

    // enum_value
    int64_t enum_value = 0;

    // pou, task, resource, configuration, program_instance
    const Pou* pou = nullptr;
    const Task* task = nullptr;
    const Resource* resource = nullptr;
    const Configuration* configuration = nullptr;
    const ProgramInstance* instance = nullptr;
};

struct Pou {
    PouDecl::Kind kind = PouDecl::Kind::program;
    std::string name;  // as declared
    std::string key;
    SourceLoc loc;
    const Type* return_type = nullptr;    // function only
    const Type* instance_type = nullptr;  // function_block / program: the type of an instance
    Symbol* symbol = nullptr;             // the POU's own symbol
    Symbol* result = nullptr;             // function: its result variable (named as the function)

    // Parameters in declaration order. A FUNCTION_BLOCK's inputs start with EN, its outputs
    // with ENO; a function's EN/ENO exist only as call-site arguments and are not listed.
    std::vector<Symbol*> inputs, outputs, in_outs;
    // Every variable in declaration order: what the instance struct of a block or program
    // holds (blocks: EN, ENO, then the declared ones as written). Functions: their declared
    // inputs, outputs, in_outs, locals and temps (the result is separate).
    std::vector<Symbol*> variables;

    PouDecl* decl = nullptr;           // the syntax (its body annotated by the checker)
    const StmtList* body = nullptr;    // &decl->body
    std::vector<std::string> pragmas;  // as written in the declaration's {...}
    bool native = false;               // {native}: the body is hand-written C++
    bool standard = false;             // comes from the standard library's files

    // Every name of the POU's scope by upper-cased key (variables, the result).
    std::unordered_map<std::string, Symbol*> scope;

    // A parameter or variable by upper-cased name, or null.
    Symbol* find(const std::string& key) const;
};

struct Task {
    std::string name;
    std::string key;
    SourceLoc loc;
    uint64_t interval_ns = 0;
    int64_t priority = 0;
    const Resource* resource = nullptr;
    Symbol* symbol = nullptr;
};

struct ProgramInstance {
    std::string name;  // instance name (INSTANCE0)
    std::string key;
    SourceLoc loc;
    const Resource* resource = nullptr;
    const Task* task = nullptr;    // null: runs in no task (never), refused by the checker
    const Pou* program = nullptr;  // the PROGRAM type
    Symbol* symbol = nullptr;
    // PROGRAM inst WITH task : P(IN1 := x, OUT1 => y): each input is assigned before the
    // instance runs in its task, each output copied after, in the order written.
    struct Connection {
        const Symbol* param = nullptr;  // the program's VAR_INPUT or VAR_OUTPUT
        const Expr* value = nullptr;    // the source (input) or the global written (output)
        bool output = false;            // =>
        bool negated = false;           // NOT OUT1 => y
    };
    std::vector<Connection> connections;
};

struct Resource {
    std::string name;  // RES0
    std::string key;
    SourceLoc loc;
    const Configuration* configuration = nullptr;
    std::vector<Symbol*> globals;            // its VAR_GLOBALs in declaration order
    std::vector<Task*> tasks;                // declaration order
    std::vector<ProgramInstance*> programs;  // declaration order
    Symbol* symbol = nullptr;
};

struct Configuration {
    std::string name;  // as declared, or "CONFIG0" for the implicit one
    std::string key;
    SourceLoc loc;
    bool implicit = false;  // made up for sources without CONFIGURATION
    std::vector<Symbol*> globals;
    std::vector<Resource*> resources;
    Symbol* symbol = nullptr;
};

// ---- Standard functions ------------------------------------------------------------------

// One formal parameter of a standard function.
struct StdParam {
    enum class Kind {
        generic,  // of the call's operand type T (all generic parameters share it)
        other,    // a free type of its own class (MUX's K, SHL's N, LEFT's L), any member of it
        fixed,    // exactly this elementary type (SEL's G : BOOL)
    };
    std::string name;  // IN, IN1, G, K, MN, MX, L, P, N
    Kind kind = Kind::generic;
    uint32_t classes = 0;                 // generic, other: the allowed classes
    Elementary fixed = Elementary::BOOL;  // fixed
};

struct StdFunction {
    // What the function does, so the code generator need not compare names.
    enum class Op {
        convert,  // X_TO_Y (operand X, result Y)
        trunc,
        add,
        sub,
        mul,
        div,
        mod,
        expt,
        move,
        abs,
        sqrt,
        ln,
        log,
        exp,
        sin,
        cos,
        tan,
        asin,
        acos,
        atan,
        shl,
        shr,
        rol,
        ror,
        and_,
        or_,
        xor_,
        not_,
        sel,
        max,
        min,
        limit,
        mux,
        gt,
        ge,
        eq,
        le,
        lt,
        ne,
        len,
        left,
        right,
        mid,
        concat,
        insert,
        delete_,
        replace,
        find,
        add_time,
        sub_time,
        mul_time,
        div_time,
        add_tod_time,
        add_dt_time,
        sub_date_date,
        sub_tod_time,
        sub_tod_tod,
        sub_dt_time,
        sub_dt_dt,
        concat_date_tod,
        dt_to_tod,
        dt_to_date,  // unused: DT_TO_TOD and DT_TO_DATE are conversions (Op::convert)
    };
    enum class Result {
        operand,  // T
        fixed,    // result_type
        boolean,  // BOOL (comparisons)
        integer,  // TRUNC: the integer type the context expects, DINT without one
    };
    std::string name;  // upper-cased, as called: "ADD", "INT_TO_REAL"
    Op op = Op::add;
    std::vector<StdParam> params;
    // Extensible: the last parameter repeats (ADD IN1, IN2, IN3...; MUX IN0, IN1, ...); the
    // repeated names continue the last one's numbering. min_args counts the fixed prefix plus
    // the least number of repeated ones.
    bool extensible = false;
    uint32_t min_args = 0;
    Result result = Result::operand;
    Elementary result_type = Elementary::BOOL;  // Result::fixed
    // Only for conversions: the source and target types.
    Elementary from = Elementary::INT, to = Elementary::INT;
};

// The standard function table (functions only; the standard blocks are ST in the library).
class StdFunctions {
  public:
    StdFunctions();
    // The function of this upper-cased name, or null (X_TO_Y for every elementary pair,
    // TRUNC, the time functions, ...).
    const StdFunction* find(const std::string& key) const;
    // Every name, for "did you mean".
    std::vector<std::string> names() const;

  private:
    std::deque<StdFunction> table_;
    std::unordered_map<std::string, const StdFunction*> index_;
};

// ---- Calls -------------------------------------------------------------------------------

// One argument of a call bound to its parameter.
struct BoundArg {
    const Argument* arg = nullptr;  // the syntax (null for a parameter left at its default)
    const Expr* value = nullptr;    // arg->value, already annotated (for => the target)
    const Symbol* param = nullptr;  // user POU: the parameter (EN/ENO of a block included)
    int std_index = -1;             // standard function: the index of the operand (0-based)
    bool output = false;            // =>
    bool negated = false;           // NOT Q => x
    bool en = false;                // function call EN := ... (a standard or user function)
    bool eno = false;               // function call ENO => ...
};

// What a call expression or block call statement resolved to (Expr::resolved_call).
struct CallInfo {
    enum class Kind { std_function, function, block };
    Kind kind = Kind::function;
    const StdFunction* std = nullptr;  // std_function
    const Type* operand = nullptr;     // std_function: T, the operand type chosen
    const Type* result = nullptr;      // the call's value type (null for a block call)
    const Pou* pou = nullptr;          // function or block (the block type's POU)
    const Expr* instance = nullptr;    // block: the instance expression (callee)
    // In the callee's parameter order for user POUs (inputs, then in_outs, then outputs; the
    // parameters not given are absent), in operand order for standard functions, followed by
    // EN/ENO arguments.
    std::vector<BoundArg> args;
};

// ---- The checked program -----------------------------------------------------------------

struct CheckedProgram {
    std::unique_ptr<TypeTable> types = std::make_unique<TypeTable>();
    std::unique_ptr<StdFunctions> std_functions = std::make_unique<StdFunctions>();

    // Every POU, standard library ones included, in dependency order: each after every POU it
    // instantiates or calls.
    std::vector<Pou*> pous;
    std::vector<Configuration*> configurations;  // at least one when there are no errors
    uint64_t common_ticktime_ns = 0;             // GCD of every task interval

    // Storage; the vectors above point into it.
    std::deque<std::unique_ptr<Symbol>> symbols;
    std::deque<std::unique_ptr<Pou>> pou_storage;
    std::deque<std::unique_ptr<Task>> task_storage;
    std::deque<std::unique_ptr<Resource>> resource_storage;
    std::deque<std::unique_ptr<Configuration>> configuration_storage;
    std::deque<std::unique_ptr<ProgramInstance>> instance_storage;
    std::deque<std::unique_ptr<CallInfo>> calls;

    // A POU by upper-cased name, or null.
    const Pou* find_pou(const std::string& key) const;
};

}  // namespace tavorin::stc::sema
