// compiler/sema/checker_impl.h
// The checker's state, shared by its parts: declarations.cpp (types, variables, initial
// values, locations), expressions.cpp (typing and folding), calls.cpp (functions and blocks),
// statements.cpp, configuration.cpp, and checker.cpp (the passes in order, POU order, the
// implicit configuration, warnings). Internal to compiler/sema.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "compiler/sema/checker.h"
#include "compiler/sema/constant.h"

namespace tavorin::stc::sema {

std::string upper(std::string_view s);
// The name's case-folded key, which the parser fills in where it can.
inline std::string key_of(const Ident& id) {
    return id.key.empty() ? upper(id.text) : id.key;
}
// The type values of t are computed in: a subrange's base, else t itself.
inline const Type* value_type(const Type* t) {
    const Type* r = t->resolved();
    return r->kind == Type::Kind::subrange ? r->base->resolved() : r;
}

class Checker {
  public:
    Checker(std::vector<CompilationUnit>& units, const SourceManager& sources, Diagnostics& diags,
            CheckedProgram& out);
    void run();

    // ---- checker.cpp
    void collect();
    Symbol* new_symbol(Symbol::Kind kind, const Ident& name);
    void duplicate(const Ident& name, const Symbol& previous);
    void order_pous();
    void implicit_configuration();
    void warn_unused();

    // ---- declarations.cpp
    struct NamedType {
        TypeDecl* decl = nullptr;
        Type* type = nullptr;
        Symbol* symbol = nullptr;
        int state = 0;  // 0 new, 1 resolving, 2 done
    };
    void resolve_type_decl(NamedType& nt);
    const Type* resolve_type(TypeSpec& written, const std::string& name);
    const Type* resolve_named_type(const Ident& name, bool allow_program);
    void fill_enum(Type* t, TypeSpec& written);
    void fill_struct(Type* t, TypeSpec& written);
    void fill_subrange(Type* t, TypeSpec& written);
    void declare_pou(Pou& pou);
    // Declares one VAR block's variables into scope and out, in order.
    void declare_block(VarBlock& block, Symbol::Owner owner,
                       std::unordered_map<std::string, Symbol*>& scope, std::vector<Symbol*>& out);
    // Checks an initial value against its type; the folded value when it is a constant.
    std::optional<LiteralValue> check_initializer(Initializer& init, const Type* type);
    void check_location(Symbol& sym, const LocatedAt& at);
    // A constant integer expression of an integer type (array bounds, STRING lengths, labels).
    std::optional<Int128> const_int(Expr& e, const Type* expected, const char* what);

    // ---- expressions.cpp
    // Types an expression; expected (may be null) types the untyped literals in it.
    const Type* expr(Expr& e, const Type* expected);
    // Types e and converts it to target, reporting a mismatch; what names the place.
    void coerce(Expr& e, const Type* target);
    // Converts an already-typed e to target (records converted_from), or reports.
    bool convert(Expr& e, const Type* target);
    void mismatch(SourceLoc loc, const Type* expected, const Type* found);
    const Type* literal(Expr& e, const Type* expected);
    const Type* name(Expr& e, const Type* expected);
    const Type* member(Expr& e);
    const Type* index(Expr& e);
    // W.3 over a base already typed: BOOL, or the error type after a diagnostic.
    const Type* bit(Expr& e, const Type* base_type);
    const Type* unary(Expr& e, const Type* expected);
    const Type* binary(Expr& e, const Type* expected);
    // Unifies two typed operands to their common type, converting one; null when incompatible.
    const Type* unify(Expr& a, Expr& b);
    // The smallest signed integer type both integer types convert to losslessly, or null.
    const Type* common_integer(const Type* a, const Type* b) const;
    bool untyped(const Expr& e) const;
    Symbol* lookup(const std::string& key, const Type* expected, SourceLoc loc,
                   bool report_ambiguous = true);
    void undeclared(const Ident& name, const char* what);
    // Checks an assignment target; its type, or the error type.
    const Type* target(Expr& e);
    void set_error(Expr& e) { e.type = out_.types->error(); }

    // ---- calls.cpp
    const Type* call(Expr& e, const Type* expected, bool statement);
    const Type* call_std(Expr& e, const StdFunction& fn, const Type* expected);
    const Type* call_function(Expr& e, Pou& fn);
    void call_block(Expr& e, const Type* block_type);
    CallInfo* new_call(Expr& e, CallInfo::Kind kind);
    void output_target(Argument& a, const Type* from);

    // ---- statements.cpp
    void statements(StmtList& list);
    void statement(Stmt& s);
    void case_statement(Stmt& s);
    void for_statement(Stmt& s);
    void condition(Expr& e);

    // ---- configuration.cpp
    // The CONFIGURATION and RESOURCE objects and their globals (before the POUs).
    void configuration_globals(ConfigurationDecl& decl);
    // Tasks and program instances (after the POUs).
    void configuration(ConfigurationDecl& decl);
    void resource(ResourceDecl& decl, Resource& res);
    void bind_externals();
    bool bind_external(Symbol& sym, bool report);

    // state
    std::vector<CompilationUnit>& units_;
    const SourceManager& sources_;
    Diagnostics& diags_;
    CheckedProgram& out_;
    TypeTable& types_;

    std::unordered_map<std::string, Symbol*> globals_scope_;  // POUs, types, by key
    std::map<std::string, NamedType> named_types_;
    std::vector<std::string> type_order_;  // the named types' keys in source order
    std::unordered_map<std::string, std::vector<Symbol*>> enum_values_;
    std::unordered_map<std::string, std::vector<Symbol*>> globals_;  // every VAR_GLOBAL by key
    std::map<const Pou*, int> pou_state_;  // declare_pou: 0 new, 1 declaring, 2 done
    // What each POU instantiates or calls, in the order first met (so that the POU order, and
    // with it the generated code, never depends on addresses).
    struct Deps {
        std::set<const Pou*> seen;
        std::vector<const Pou*> order;
        void insert(const Pou* p) {
            if (seen.insert(p).second) order.push_back(p);
        }
    };
    std::map<const Pou*, Deps> deps_;
    std::vector<Pou*> all_pous_;  // in source order

    // The scope of names being checked: a POU's, or a configuration's globals.
    Pou* pou_ = nullptr;
    const std::unordered_map<std::string, Symbol*>* scope_ = nullptr;
    int loops_ = 0;
    struct ForControl {
        const Symbol* var;
        SourceLoc loc;
    };
    std::vector<ForControl> for_controls_;

    // Located variables already placed, per area and space, for the overlap check.
    struct Placed {
        uint64_t begin, end;  // [begin, end) in bits
        const Symbol* sym;
    };
    std::map<std::pair<char, bool>, std::map<uint64_t, Placed>> placed_;

    std::vector<Symbol*> pending_externals_;
    struct Suggestion {
        std::string name;
        const Symbol* symbol = nullptr;
    };
    std::map<std::pair<const void*, std::string>, Suggestion> suggestions_;  // undeclared()
    Symbol* current_time_ = nullptr;  // __CURRENT_TIME of the library's timers
    // The owner of the variables being declared outside POUs.
    const Resource* cur_resource_ = nullptr;
    const Configuration* cur_configuration_ = nullptr;
    std::map<const ConfigurationDecl*, Configuration*> config_of_;
    std::map<const ResourceDecl*, Resource*> resource_of_;
    std::map<const void*, std::unordered_map<std::string, Symbol*>> config_scopes_;
};

}  // namespace tavorin::stc::sema
