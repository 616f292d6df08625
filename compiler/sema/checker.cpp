// compiler/sema/checker.cpp
// The passes in order: collect the names of types and POUs; declare the configurations'
// globals; resolve the named types; declare every POU's variables (a block before the POUs that
// instantiate it); bind VAR_EXTERNALs; check the bodies; check tasks and program instances (or
// make the implicit configuration); order the POUs; warn about unused variables.
#include <algorithm>
#include <functional>
#include <numeric>

#include "compiler/sema/checker_impl.h"

namespace tavorin::stc::sema {

namespace {

template <typename D>
std::vector<std::string> pragmas_of(const D& d) {
    if constexpr (requires { d.pragmas; }) {
        return std::vector<std::string>(d.pragmas.begin(), d.pragmas.end());
    } else {
        return {};
    }
}

bool is_native(const std::vector<std::string>& pragmas) {
    return std::any_of(pragmas.begin(), pragmas.end(), [](const std::string& p) {
        const std::string u = upper(p);
        return u == "NATIVE" || u.rfind("NATIVE ", 0) == 0;
    });
}

}  // namespace

// Folds only ASCII a to z, independent of the locale; other bytes pass through unchanged. Keys
// built here are what the scope maps are searched by, so both sides of a lookup must fold the same
// way.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Binds types_ to the table behind out.types, so that pointer must be set before construction. The
// checker keeps references only, and units, sources, diags and out must outlive it.
Checker::Checker(std::vector<CompilationUnit>& units, const SourceManager& sources,
                 Diagnostics& diags, CheckedProgram& out)
    : units_(units), sources_(sources), diags_(diags), out_(out), types_(*out.types) {}

// The symbol is owned by out_.symbols through a unique_ptr, so the returned pointer stays valid
// while that vector grows. Kind-specific links such as type, pou or task are left to the caller.
Symbol* Checker::new_symbol(Symbol::Kind kind, const Ident& name) {
    out_.symbols.push_back(std::make_unique<Symbol>());
    Symbol* s = out_.symbols.back().get();
    s->kind = kind;
    s->name = name.text;
    s->key = name.key.empty() ? upper(name.text) : name.key;
    s->loc = name.loc;
    return s;
}

void Checker::duplicate(const Ident& name, const Symbol& previous) {
    auto& d = diags_.error(name.loc, "duplicate declaration of '" + name.text + "'");
    // The note is attached only when the earlier symbol has a real source position to show.
    if (previous.loc.valid())
        d.notes.push_back({previous.loc, "previous declaration of '" + previous.name + "' here"});
}

// Enters the names of types and POUs into globals_scope_ without looking inside the declarations,
// so that later passes can resolve uses that come before the declaration. A name that clashes is
// reported and its declaration dropped: it gets no Type, Pou or symbol and no later pass visits
// it.
void Checker::collect() {
    const StdFunctions& stdf = *out_.std_functions;
    // Returns true once it has reported a clash, and the caller then skips the declaration. Types
    // and POUs share one namespace, so a FUNCTION_BLOCK named like an earlier TYPE is a duplicate
    // too.
    auto clash = [&](const Ident& name) {
        const std::string key = name.key.empty() ? upper(name.text) : name.key;
        if (types_.elementary_named(key) != nullptr) {
            diags_.error(name.loc, "'" + name.text + "' is the name of an elementary type");
            return true;
        }
        if (stdf.find(key) != nullptr) {
            diags_.error(name.loc, "'" + name.text + "' is the name of a standard function");
            return true;
        }
        auto it = globals_scope_.find(key);
        if (it != globals_scope_.end()) {
            duplicate(name, *it->second);
            return true;
        }
        return false;
    };
    // The library first, so that a user's POU named like a library one is the duplicate.
    std::vector<CompilationUnit*> ordered;
    for (auto& unit : units_) {
        if (sources_.file(unit.file).name.rfind("<builtin>/", 0) == 0) ordered.push_back(&unit);
    }
    for (auto& unit : units_) {
        if (sources_.file(unit.file).name.rfind("<builtin>/", 0) != 0) ordered.push_back(&unit);
    }
    for (CompilationUnit* u : ordered) {
        CompilationUnit& unit = *u;
        const bool standard = sources_.file(unit.file).name.rfind("<builtin>/", 0) == 0;
        for (auto& td : unit.types) {
            if (clash(td.name)) continue;
            Type::Kind kind = Type::Kind::alias;
            // A declaration without a type spec is treated as a named one and so becomes an alias.
            // Only the kind is fixed here; the contents are filled in when run() resolves the
            // named types.
            switch (td.type ? td.type->kind : TypeSpec::Kind::named) {
                case TypeSpec::Kind::structure:
                    kind = Type::Kind::structure;
                    break;
                case TypeSpec::Kind::enumeration:
                    kind = Type::Kind::enumeration;
                    break;
                case TypeSpec::Kind::subrange:
                    kind = Type::Kind::subrange;
                    break;
                default:
                    kind = Type::Kind::alias;
                    break;
            }
            Type* t = types_.make(kind, td.name.text, td.name.loc);
            Symbol* s = new_symbol(Symbol::Kind::type, td.name);
            s->type = t;
            globals_scope_[s->key] = s;
            NamedType nt;
            nt.decl = &td;
            nt.type = t;
            nt.symbol = s;
            named_types_[s->key] = nt;
            // named_types_ is a map sorted by key, so the source order has to be kept separately
            // for run() to resolve the types in it.
            type_order_.push_back(s->key);
        }
        for (auto& pd : unit.pous) {
            if (clash(pd.name)) continue;
            out_.pou_storage.push_back(std::make_unique<Pou>());
            Pou* p = out_.pou_storage.back().get();
            p->kind = pd.kind;
            p->name = pd.name.text;
            p->key = pd.name.key.empty() ? upper(pd.name.text) : pd.name.key;
            p->loc = pd.name.loc;
            p->decl = &pd;
            p->body = &pd.body;
            p->pragmas = pragmas_of(pd);
            p->native = is_native(p->pragmas);
            p->standard = standard;
            p->symbol = new_symbol(Symbol::Kind::pou, pd.name);
            p->symbol->pou = p;
            // Function blocks and programs have instances, so they get a Type of their own, linked
            // both ways with the Pou. A function has none, and its symbol's type is not set here.
            if (pd.kind != PouDecl::Kind::function) {
                Type* t =
                    types_.make(pd.kind == PouDecl::Kind::program ? Type::Kind::program
                                                                  : Type::Kind::function_block,
                                pd.name.text, pd.name.loc);
                t->pou = p;
                p->instance_type = t;
                p->symbol->type = t;
            }
            pd.pou = p;
            globals_scope_[p->key] = p->symbol;
            all_pous_.push_back(p);
        }
    }
}

// The order of the passes is a dependency chain: bodies need bound externals, externals need the
// declared POUs and globals, and the tick time needs the final task list.
void Checker::run() {
    collect();
    // Globals first: VAR_EXTERNALs and CONSTANT globals in bounds refer to them.
    for (auto& unit : units_) {
        for (auto& cd : unit.configurations) configuration_globals(cd);
    }
    for (const auto& key : type_order_) resolve_type_decl(named_types_[key]);
    for (Pou* p : all_pous_) declare_pou(*p);
    bind_externals();
    // Sets up the per-POU state that the statement and expression checks read, and clears the
    // pointers afterwards so that the configuration pass does not run with a stale POU. A native
    // POU keeps its declarations, but its body is not checked.
    for (Pou* p : all_pous_) {
        pou_ = p;
        scope_ = &p->scope;
        loops_ = 0;
        for_controls_.clear();
        if (!p->native) statements(p->decl->body);
        pou_ = nullptr;
        scope_ = nullptr;
    }
    for (auto& unit : units_) {
        for (auto& cd : unit.configurations) configuration(cd);
    }
    // All configurations have been checked by now, so their own errors are reported as well; this
    // error is placed on the second one only.
    if (out_.configurations.size() > 1) {
        diags_.error(out_.configurations[1]->loc, "only one CONFIGURATION is supported")
            .notes.push_back({out_.configurations[0]->loc, "first CONFIGURATION here"});
    }
    if (out_.configurations.empty()) implicit_configuration();
    // Starting from 0 works because gcd(0, x) is x. Tasks of 10 ms and 25 ms give 5,000,000 ns,
    // the longest tick that divides both intervals; with no tasks the result stays 0.
    uint64_t gcd = 0;
    for (const auto& t : out_.task_storage) gcd = std::gcd(gcd, t->interval_ns);
    out_.common_ticktime_ns = gcd;
    order_pous();
    warn_unused();
}

// Runs only when no CONFIGURATION was declared, and builds one resource with one task around the
// single user program. Library programs don't count. With no program nothing is built and nothing
// reported; with several the choice would be arbitrary, so it is an error.
void Checker::implicit_configuration() {
    std::vector<Pou*> programs;
    for (Pou* p : all_pous_) {
        if (p->kind == PouDecl::Kind::program && !p->standard) programs.push_back(p);
    }
    if (programs.empty()) return;
    if (programs.size() > 1) {
        auto& d =
            diags_.error(programs[1]->loc,
                         "several PROGRAMs and no CONFIGURATION: declare a CONFIGURATION that says "
                         "which programs run in which task");
        d.notes.push_back({programs[0]->loc, "PROGRAM '" + programs[0]->name + "' declared here"});
        return;
    }
    // Each object is owned by its storage vector in out_ and linked by raw pointers in both
    // directions. Unlike the objects of a written CONFIGURATION, these are given no symbols.
    out_.configuration_storage.push_back(std::make_unique<Configuration>());
    Configuration* cfg = out_.configuration_storage.back().get();
    cfg->name = "CONFIG0";
    cfg->key = "CONFIG0";
    cfg->implicit = true;
    out_.resource_storage.push_back(std::make_unique<Resource>());
    Resource* res = out_.resource_storage.back().get();
    res->name = "RES0";
    res->key = "RES0";
    res->configuration = cfg;
    cfg->resources.push_back(res);
    out_.task_storage.push_back(std::make_unique<Task>());
    Task* task = out_.task_storage.back().get();
    task->name = "TASK0";
    task->key = "TASK0";
    // 20 ms in nanoseconds, the same value that resource() falls back to for a task without a
    // usable INTERVAL.
    task->interval_ns = 20'000'000;
    task->resource = res;
    res->tasks.push_back(task);
    out_.instance_storage.push_back(std::make_unique<ProgramInstance>());
    ProgramInstance* inst = out_.instance_storage.back().get();
    inst->name = "INSTANCE0";
    inst->key = "INSTANCE0";
    inst->resource = res;
    inst->task = task;
    inst->program = programs[0];
    inst->loc = programs[0]->loc;
    res->programs.push_back(inst);
    out_.configurations.push_back(cfg);
}

void Checker::order_pous() {
    // Depth-first over "instantiates or calls": a POU is placed after all it depends on.
    std::map<const Pou*, int> state;  // 1 visiting, 2 placed
    // Meeting a POU in state 1 means the walk has come back to one still being visited. If A calls
    // B and B calls A, visiting A marks it 1, goes to B, finds A at 1 and reports A; then B is
    // placed, then A. Each POU is still placed exactly once.
    std::function<void(Pou*)> visit = [&](Pou* p) {
        int& st = state[p];
        if (st == 2) return;
        if (st == 1) {
            diags_.error(p->loc, "'" + p->name + "' uses itself (recursion is not allowed)");
            return;
        }
        st = 1;
        for (const Pou* d : deps_[p].order) visit(const_cast<Pou*>(d));
        state[p] = 2;
        out_.pous.push_back(p);
    };
    for (Pou* p : all_pous_) visit(p);
}

// Warns about VAR_TEMP in any user POU and, in functions, about all other sections except
// VAR_EXTERNAL, parameters included. Other variables of programs and function blocks stay silent,
// since they may be reached from outside the body.
void Checker::warn_unused() {
    for (Pou* p : all_pous_) {
        if (p->standard || p->native) continue;
        for (Symbol* v : p->variables) {
            if (v->used || v->implicit) continue;
            const bool fn = p->kind == PouDecl::Kind::function;
            if (v->section == VarSection::temp || (fn && v->section != VarSection::external)) {
                diags_.warning(v->loc, "variable '" + v->name + "' is never used");
            }
        }
    }
}

CheckedProgram check(std::vector<CompilationUnit>& units, const SourceManager& sources,
                     Diagnostics& diags) {
    CheckedProgram out;
    Checker checker(units, sources, diags, out);
    checker.run();
    return out;
}

}  // namespace tavorin::stc::sema
