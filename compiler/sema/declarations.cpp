// compiler/sema/declarations.cpp
// Types as written, variable declarations, initial values and located variables.
#include <algorithm>

#include "compiler/sema/checker_impl.h"

namespace tavorin::stc::sema {

namespace {

// Every element is a variable of the debugger's table: a bound far above any plant's needs
// that keeps the generated code within what the C++ compiler builds.
constexpr Int128 kMaxArrayElements = 1'000'000;

std::string section_name(VarSection s) {
    switch (s) {
        case VarSection::input:
            return "VAR_INPUT";
        case VarSection::output:
            return "VAR_OUTPUT";
        case VarSection::in_out:
            return "VAR_IN_OUT";
        case VarSection::local:
            return "VAR";
        case VarSection::temp:
            return "VAR_TEMP";
        case VarSection::global:
            return "VAR_GLOBAL";
        case VarSection::external:
            return "VAR_EXTERNAL";
        case VarSection::config_access:
            return "VAR_ACCESS";
    }
    return "VAR";
}

// The default value a type gives a variable declared without one (a named type's default, an
// enumeration's first value, a subrange's lower limit).
std::optional<LiteralValue> type_default(const Type* t) {
    // Walks the alias chain so that the nearest written default wins. If B is an alias of A and A
    // has default 5, B gives 5 unless it has a default of its own. The first type that is not an
    // alias ends the walk, after its own default has been read.
    for (const Type* c = t; c != nullptr; c = c->kind == Type::Kind::alias ? c->target : nullptr) {
        if (c->default_value) return c->default_value;
        if (c->kind != Type::Kind::alias) break;
    }
    const Type* r = t->resolved();
    // Without a written default, a subrange 1..10 starts at 1, not 0. An enumeration without
    // values and types of other kinds give no value.
    if (r->kind == Type::Kind::enumeration && !r->enumerators.empty())
        return from_int(r->enumerators[0].value);
    if (r->kind == Type::Kind::subrange) return from_int(r->min);
    return std::nullopt;
}

}  // namespace

// Runs expr() on e first, as e.constant and e.folded are read only after that. Each failure
// returns empty, and an expression of the error type does so without a message from here. The text
// in what opens the message, as in "an array bound must be an integer, found REAL".
std::optional<Int128> Checker::const_int(Expr& e, const Type* expected, const char* what) {
    const Type* t = expr(e, expected);
    if (t->is_error()) return std::nullopt;
    if (!t->is_integer()) {
        diags_.error(e.loc, std::string(what) + " must be an integer, found " + t->name);
        return std::nullopt;
    }
    if (!e.constant || !e.folded) {
        diags_.error(e.loc, std::string(what) + " must be a constant expression");
        return std::nullopt;
    }
    return to_int(*e.folded);
}

// Resolves a TYPE on demand. State 1 means being resolved and 2 means done. Meeting state 1 again
// means the type was reached through its own definition, as with A : B and B : A, and turns it
// into an alias of the error type. Members go through resolve_type, so a structure that contains
// itself is caught the same way.
void Checker::resolve_type_decl(NamedType& nt) {
    if (nt.state == 2) return;
    if (nt.state == 1) {
        diags_.error(nt.decl->name.loc,
                     "type '" + nt.decl->name.text + "' is defined in terms of itself");
        nt.type->kind = Type::Kind::alias;
        nt.type->target = types_.error();
        return;
    }
    // Must be set before anything nested is resolved, or a cycle would recurse without end.
    nt.state = 1;
    Type* t = nt.type;
    TypeSpec* written = nt.decl->type.get();
    if (written == nullptr) {
        t->target = types_.error();
    } else {
        switch (written->kind) {
            case TypeSpec::Kind::structure:
                fill_struct(t, *written);
                break;
            case TypeSpec::Kind::enumeration:
                fill_enum(t, *written);
                break;
            case TypeSpec::Kind::subrange:
                fill_subrange(t, *written);
                break;
            default: {
                const Type* target = resolve_type(*written, t->name);
                // A cycle found during resolve_type has already set the target to the error type.
                // Overwriting it would join A to B and B to A, and the alias walk in type_default
                // would never end.
                if (nt.type->target == nullptr) t->target = target;
                const Type* r = target->resolved();
                if (r->kind == Type::Kind::function_block || r->kind == Type::Kind::program) {
                    diags_.error(written->loc, "a TYPE cannot name a block type");
                    t->target = types_.error();
                }
                break;
            }
        }
        written->resolved = t;
    }
    // Marked done before the initial value is checked, so that naming the type inside its own
    // initial value is not reported as a cycle.
    nt.state = 2;
    if (nt.decl->init) t->default_value = check_initializer(*nt.decl->init, t);
    // check_initializer gives no value for arrays and structures, so the written initialiser is
    // kept as well. The pointer does not own it: the declaration must outlive the type.
    t->default_init = nt.decl->init.get();
}

// Looks for an elementary type, then a TYPE, then a block, so a user's name cannot hide an
// elementary one. TYPEs and blocks are completed on the way, so they may be used before the place
// where the source declares them. Each failure reports an error and returns the error type.
const Type* Checker::resolve_named_type(const Ident& name, bool allow_program) {
    const std::string key = name.key.empty() ? upper(name.text) : name.key;
    if (const Type* e = types_.elementary_named(key)) return e;
    auto nt = named_types_.find(key);
    if (nt != named_types_.end()) {
        resolve_type_decl(nt->second);
        return nt->second.type;
    }
    auto g = globals_scope_.find(key);
    if (g != globals_scope_.end() && g->second->kind == Symbol::Kind::pou) {
        Pou* p = const_cast<Pou*>(g->second->pou);
        if (p->kind == PouDecl::Kind::function) {
            diags_.error(name.loc, "'" + name.text + "' is a FUNCTION, not a type");
            return types_.error();
        }
        if (p->kind == PouDecl::Kind::program && !allow_program) {
            diags_.error(name.loc,
                         "PROGRAM '" + name.text +
                             "' cannot be declared as a variable; instantiate it in a RESOURCE");
            return types_.error();
        }
        if (pou_ != nullptr) deps_[pou_].insert(p);
        // The block's variables are declared before its instance type is handed out. A block that
        // is already being declared returns at once, so one that contains itself does not recurse
        // forever.
        declare_pou(*p);
        return p->instance_type;
    }
    std::vector<std::string> candidates = {
        "REAL", "LREAL", "SINT", "INT",   "DINT",  "LINT", "USINT",  "UINT", "UDINT", "ULINT",
        "TIME", "BYTE",  "WORD", "DWORD", "LWORD", "BOOL", "STRING", "DATE", "TOD",   "DT"};
    for (const auto& [k, s] : globals_scope_) {
        if (s->kind == Symbol::Kind::type ||
            (s->kind == Symbol::Kind::pou && s->pou->kind == PouDecl::Kind::function_block))
            candidates.push_back(s->name);
    }
    // Gives closest_name the same order on each run, whatever order the scope is stored in.
    std::sort(candidates.begin(), candidates.end());
    auto& d = diags_.error(name.loc, "unknown type '" + name.text + "'");
    d.suggestion = closest_name(name.text, candidates);
    if (!d.suggestion.empty()) {
        auto c = globals_scope_.find(upper(d.suggestion));
        if (c != globals_scope_.end() && c->second->loc.valid())
            d.notes.push_back({c->second->loc, "'" + c->second->name + "' declared here"});
    }
    return types_.error();
}

// Turns a written type into a Type and stores it in written.resolved. t starts as the error type,
// so most failing branches just leave it. The name goes to a structure or enumeration written in
// place; an empty one gives a generic name.
const Type* Checker::resolve_type(TypeSpec& written, const std::string& name) {
    const Type* t = types_.error();
    switch (written.kind) {
        case TypeSpec::Kind::named:
            t = resolve_named_type(written.name, false);
            break;
        case TypeSpec::Kind::string: {
            // Set before the length is looked at, so a bad length is reported and leaves a plain
            // STRING rather than the error type.
            t = types_.elementary(Elementary::STRING);
            if (written.string_length) {
                if (auto n = const_int(*written.string_length, types_.elementary(Elementary::DINT),
                                       "a STRING length")) {
                    if (*n < 1 || *n > 126) {
                        diags_.error(written.string_length->loc,
                                     "STRING length " + int_text(*n) + " is out of range 1..126");
                    } else {
                        t = types_.string_of(static_cast<uint32_t>(*n));
                    }
                }
            }
            break;
        }
        case TypeSpec::Kind::array: {
            std::vector<ArrayDim> dims;
            bool ok = true;
            // A bad dimension clears ok and moves on, so errors in the remaining dimensions and in
            // the element type are reported in the same run.
            for (auto& r : written.dims) {
                // Plain values, not optionals: GCC 12 at -O2 sees an optional<__int128> as
                // maybe uninitialised here.
                Int128 lo = 0, hi = 0;
                bool have = r.low && r.high;
                if (r.low) {
                    auto v =
                        const_int(*r.low, types_.elementary(Elementary::DINT), "an array bound");
                    have = have && v.has_value();
                    if (v) lo = *v;
                }
                if (r.high) {
                    auto v =
                        const_int(*r.high, types_.elementary(Elementary::DINT), "an array bound");
                    have = have && v.has_value();
                    if (v) hi = *v;
                }
                if (!have) {
                    ok = false;
                    continue;
                }
                if (lo > hi) {
                    diags_.error(r.low->loc, "array bounds " + int_text(lo) + ".." + int_text(hi) +
                                                 " are not in order");
                    ok = false;
                    continue;
                }
                dims.push_back({static_cast<int64_t>(lo), static_cast<int64_t>(hi)});
            }
            const Type* element =
                written.element ? resolve_type(*written.element, "") : types_.error();
            Int128 count = 1;
            for (const auto& d : dims) {
                count *= d.count();  // stops before the product can leave 128 bits
                if (count > kMaxArrayElements) break;
            }
            // The limit itself is allowed: 1000 by 1000 elements pass, 1001 by 1000 do not.
            // Leaving the loop early is enough, as further dimensions hold at least one element
            // and cannot bring the product down.
            if (ok && count > kMaxArrayElements) {
                diags_.error(written.loc, "an array of more than " + int_text(kMaxArrayElements) +
                                              " elements is larger than a program may hold");
                ok = false;
            }
            if (ok && !element->is_error()) t = types_.array_of(element, dims);
            break;
        }
        case TypeSpec::Kind::structure: {
            Type* s =
                types_.make(Type::Kind::structure, name.empty() ? "STRUCT" : name, written.loc);
            fill_struct(s, written);
            t = s;
            break;
        }
        case TypeSpec::Kind::enumeration: {
            Type* s = types_.make(Type::Kind::enumeration, name.empty() ? "enumeration" : name,
                                  written.loc);
            fill_enum(s, written);
            t = s;
            break;
        }
        case TypeSpec::Kind::subrange: {
            Type* s = types_.make(Type::Kind::subrange, "", written.loc);
            fill_subrange(s, written);
            // The name comes last because it uses the base and limits that fill_subrange finds, as
            // in "INT(0..10)".
            s->name =
                s->base->name + "(" + std::to_string(s->min) + ".." + std::to_string(s->max) + ")";
            s->key = upper(s->name);
            t = s;
            break;
        }
    }
    written.resolved = t;
    return t;
}

// Numbers the values, then makes a symbol for each and works out the range. A value without a
// number is one more than the last one kept: (A, B := 5, C) gives 0, 5, 6.
void Checker::fill_enum(Type* t, TypeSpec& written) {
    if (!written.name.text.empty()) {
        // INT (OK := 0, FAULT := -1): every enumeration is stored as INT, so INT is the only base.
        const Type* base = resolve_named_type(written.name, false);
        if (!base->is_error() && !base->is_elementary(Elementary::INT)) {
            diags_.error(
                written.name.loc,
                "an enumeration is stored as INT: its base type must be INT, not " + base->name);
        }
    }
    int64_t next = 0;
    for (auto& ev : written.enumerators) {
        int64_t value = next;
        if (ev.value) {
            if (auto v = const_int(*ev.value, types_.elementary(Elementary::INT),
                                   "an enumeration value"))
                value = static_cast<int64_t>(*v);
        }
        const std::string key = ev.name.key.empty() ? upper(ev.name.text) : ev.name.key;
        // A duplicate is dropped without using up a number, so (A, A, B) gives B the value 1.
        if (const EnumValue* prev = t->enumerator(key)) {
            diags_.error(ev.name.loc, "duplicate enumeration value '" + ev.name.text + "'")
                .notes.push_back({prev->loc, "previous declaration here"});
            continue;
        }
        t->enumerators.push_back({ev.name.text, key, value, ev.name.loc});
        next = value + 1;
    }
    for (const auto& e : t->enumerators) {
        Ident id{e.name, e.key, e.loc};
        Symbol* s = new_symbol(Symbol::Kind::enum_value, id);
        s->type = t;
        s->enum_value = e.value;
        // A list per key, as two enumerations may have a value of the same name.
        enum_values_[e.key].push_back(s);
    }
    if (!t->enumerators.empty()) {
        // Written values may come in any order, so the limits are searched for: (OK := 0, FAULT :=
        // -1) gives -1..0. An empty enumeration leaves them alone.
        t->min = t->max = t->enumerators[0].value;
        for (const auto& e : t->enumerators) {
            t->min = std::min(t->min, e.value);
            t->max = std::max(t->max, e.value);
        }
    }
    written.resolved = t;
}

// Type and initial value are worked out once per declaration and shared by its names, so x, y :
// REAL := 1.5 checks the value once.
void Checker::fill_struct(Type* t, TypeSpec& written) {
    for (auto& decl : written.members) {
        const Type* mt = decl.type ? resolve_type(*decl.type, "") : types_.error();
        std::optional<LiteralValue> init_value;
        if (decl.init)
            init_value = check_initializer(*decl.init, mt);
        else
            init_value = type_default(mt);
        for (auto& n : decl.names) {
            const std::string key = n.key.empty() ? upper(n.text) : n.key;
            if (const StructMember* prev = t->member(key)) {
                diags_.error(n.loc, "duplicate member '" + n.text + "'")
                    .notes.push_back({prev->loc, "previous declaration here"});
                continue;
            }
            // Both the written initialiser and its folded value are stored, as array and structure
            // initialisers have no folded value. The pointer refers into the declaration, which
            // keeps ownership.
            t->members.push_back({n.text, key, mt, decl.init.get(), init_value, n.loc});
        }
    }
    written.resolved = t;
}

// Copies the layout of the base type and then narrows its limits. If the base is in error or not
// an integer type, INT takes its place, so the subrange has usable fields after an error.
void Checker::fill_subrange(Type* t, TypeSpec& written) {
    const Type* base = resolve_named_type(written.name, false);
    if (!base->is_error() && !base->in(ANY_INT)) {
        diags_.error(written.name.loc, "a subrange needs an integer base type, not " + base->name);
        base = types_.error();
    }
    if (base->is_error()) base = types_.elementary(Elementary::INT);
    base = base->resolved();
    t->base = base;
    t->elem = base->elem;
    t->classes = base->classes;
    t->size = base->size;
    t->bits = base->bits;
    t->is_signed = base->is_signed;
    // The limits of the base stay in force unless both bounds are known and in order.
    t->min = base->min;
    t->max = base->max;
    Int128 lo = 0, hi = 0;  // plain values: see the array bounds
    bool have = written.low && written.high;
    if (written.low) {
        auto v = const_int(*written.low, base, "a subrange bound");
        have = have && v.has_value();
        if (v) lo = *v;
    }
    if (written.high) {
        auto v = const_int(*written.high, base, "a subrange bound");
        have = have && v.has_value();
        if (v) hi = *v;
    }
    if (have) {
        if (lo > hi) {
            diags_.error(written.low->loc, "subrange bounds " + int_text(lo) + ".." + int_text(hi) +
                                               " are not in order");
        } else {
            t->min = static_cast<int64_t>(lo);
            t->max = static_cast<int64_t>(hi);
        }
    }
    // A negative upper limit gives 0 here, since the plain cast of -1 would give 2^64 - 1.
    t->max_unsigned = t->max < 0 ? 0 : static_cast<uint64_t>(t->max);
    written.resolved = t;
}

// Declares the interface of a POU once: implicit symbols, then the written blocks, then the lists
// of inputs, outputs and in-outs. State 1 is in progress and 2 is done, and both return at once. A
// caller that meets state 1 can therefore see a partly filled POU.
void Checker::declare_pou(Pou& p) {
    // The reference is held across nested calls that add entries, so pou_state_ must be a
    // container whose references survive insertion.
    int& state = pou_state_[&p];
    if (state != 0) return;
    state = 1;
    // Nested calls come through resolve_named_type in the middle of another POU, so pou_ and
    // scope_ are put back at the end. There is no early return in between, and adding one would
    // need the same restore.
    Pou* saved = pou_;
    const auto* saved_scope = scope_;
    pou_ = &p;
    scope_ = &p.scope;  // CONSTANTs declared earlier are usable in bounds and initial values
    PouDecl& decl = *p.decl;
    const bool fn = p.kind == PouDecl::Kind::function;
    if (p.standard) {
        // The PLC time of the cycle, read-only, for the library's timers only.
        if (current_time_ == nullptr) {
            Ident id{"__CURRENT_TIME", "__CURRENT_TIME", SourceLoc{}};
            current_time_ = new_symbol(Symbol::Kind::variable, id);
            current_time_->section = VarSection::global;
            current_time_->type = types_.elementary(Elementary::TIME);
            current_time_->constant = true;
            current_time_->implicit = true;
        }
        p.scope[current_time_->key] = current_time_;
    }
    if (fn) {
        p.return_type = decl.return_type ? resolve_type(*decl.return_type, "") : types_.error();
        if (p.return_type->is(Type::Kind::function_block)) {
            diags_.error(decl.return_type->loc, "a FUNCTION cannot return a block instance");
            p.return_type = types_.error();
        }
        // The result is a variable with the function's own name, in scope before the written
        // blocks, so a variable of that name collides with it. It is not added to p.variables and
        // so does not appear in p.outputs.
        Symbol* r = new_symbol(Symbol::Kind::variable, decl.name);
        r->section = VarSection::output;
        r->type = p.return_type;
        r->owner_pou = &p;
        r->implicit = true;
        r->is_result = true;
        r->init_value = type_default(p.return_type);
        p.result = r;
        p.scope[r->key] = r;
    } else if (p.kind == PouDecl::Kind::function_block) {
        for (const char* n : {"EN", "ENO"}) {
            Ident id{n, n, p.loc};
            Symbol* s = new_symbol(Symbol::Kind::variable, id);
            // Index 2 of "EN" is its terminating zero, which is still within the literal, so only
            // "ENO" becomes an output.
            s->section = n[2] == 'O' ? VarSection::output : VarSection::input;
            s->type = types_.elementary(Elementary::BOOL);
            s->owner_pou = &p;
            s->implicit = true;
            s->init_value = from_bool(true);
            p.scope[s->key] = s;
            p.variables.push_back(s);
        }
    }
    for (auto& block : decl.vars) {
        if (fn && (block.retain == RetainMode::retain)) {
            diags_.error(block.loc, "a FUNCTION keeps no state: RETAIN is not allowed here");
        }
        if (fn && (block.section == VarSection::global)) {
            diags_.error(block.loc, "a FUNCTION cannot declare VAR_GLOBAL");
        }
        if (p.kind == PouDecl::Kind::function_block && block.section == VarSection::global) {
            diags_.error(block.loc, "a FUNCTION_BLOCK cannot declare VAR_GLOBAL; use VAR_EXTERNAL");
        }
        declare_block(block, Symbol::Owner::pou, p.scope, p.variables);
    }
    // Done after all blocks, so each list follows the order of declaration; for a FUNCTION_BLOCK
    // the implicit EN and ENO come first.
    for (Symbol* v : p.variables) {
        if (v->section == VarSection::input) p.inputs.push_back(v);
        if (v->section == VarSection::output) p.outputs.push_back(v);
        if (v->section == VarSection::in_out) p.in_outs.push_back(v);
        if (fn && v->type->is(Type::Kind::function_block)) {
            diags_.error(v->loc, "a FUNCTION cannot contain the block instance '" + v->name + "'");
        }
    }
    pou_ = saved;
    scope_ = saved_scope;
    state = 2;
}

// Adds the variables of one VAR block to scope and, in order of declaration, to out. A misplaced
// qualifier is reported but the variables are still created. Their owner_pou comes from pou_, so
// the caller sets that first when owner is pou.
void Checker::declare_block(VarBlock& block, Symbol::Owner owner,
                            std::unordered_map<std::string, Symbol*>& scope,
                            std::vector<Symbol*>& out) {
    if (block.retain != RetainMode::unspecified &&
        (block.section == VarSection::temp || block.section == VarSection::in_out ||
         block.section == VarSection::external)) {
        diags_.error(block.loc,
                     std::string(block.retain == RetainMode::retain ? "RETAIN" : "NON_RETAIN") +
                         " is not allowed on " + section_name(block.section));
    }
    if (block.constant &&
        (block.section == VarSection::input || block.section == VarSection::output ||
         block.section == VarSection::in_out || block.section == VarSection::temp)) {
        diags_.error(block.loc, "CONSTANT is not allowed on " + section_name(block.section));
    }
    for (auto& decl : block.decls) {
        // A type written in place takes the variable's name when there is just one; with several
        // names it stays generic.
        const std::string type_name = decl.names.size() == 1 ? decl.names[0].text : std::string();
        const Type* t = decl.type ? resolve_type(*decl.type, type_name) : types_.error();
        if (block.constant && (t->is(Type::Kind::function_block))) {
            diags_.error(decl.loc, "a block instance cannot be CONSTANT");
        }
        std::optional<LiteralValue> init_value;
        if (decl.init &&
            (block.section == VarSection::external || block.section == VarSection::in_out)) {
            diags_.error(decl.init->loc,
                         block.section == VarSection::external
                             ? "a VAR_EXTERNAL takes its initial value from its VAR_GLOBAL"
                             : "a VAR_IN_OUT has no initial value of its own");
        } else if (decl.init) {
            init_value = check_initializer(*decl.init, t);
        } else {
            init_value = type_default(t);
        }
        for (auto& n : decl.names) {
            const std::string key = n.key.empty() ? upper(n.text) : n.key;
            auto prev = scope.find(key);
            // The first declaration keeps the name. A duplicate gets no symbol, so it is not
            // located, bound or added to globals_.
            if (prev != scope.end()) {
                duplicate(n, *prev->second);
                continue;
            }
            Symbol* s = new_symbol(Symbol::Kind::variable, n);
            s->section = block.section;
            s->type = t;
            s->owner = owner;
            s->owner_pou = owner == Symbol::Owner::pou ? pou_ : nullptr;
            s->owner_resource = cur_resource_;
            s->owner_configuration = cur_configuration_;
            s->constant = block.constant;
            s->retain = block.retain == RetainMode::retain;
            s->non_retain = block.retain == RetainMode::non_retain;
            s->init = decl.init.get();
            s->init_value = init_value;
            // Each name of the declaration gets the same address, so a second name is reported as
            // overlapping the first.
            if (decl.at) check_location(*s, *decl.at);
            if (block.section == VarSection::global) globals_[key].push_back(s);
            // An external that bind_external cannot bind here is queued, and still enters the
            // scope below under its name.
            if (block.section == VarSection::external && !bind_external(*s, false))
                pending_externals_.push_back(s);
            scope[key] = s;
            out.push_back(s);
        }
    }
}

// Checks an initialiser against a type, descending into array items and members. Only a plain
// expression gives a value; arrays and structures return empty even when correct, so an empty
// result does not mean failure and callers keep the written initialiser as well.
std::optional<LiteralValue> Checker::check_initializer(Initializer& init, const Type* type) {
    const Type* r = type->resolved();
    switch (init.kind) {
        case Initializer::Kind::expr: {
            if (!init.expr) return std::nullopt;
            if (r->kind == Type::Kind::array || r->kind == Type::Kind::structure ||
                r->kind == Type::Kind::function_block) {
                // No expected type is passed, as the expression can only fit by having this very
                // type already. The test compares resolved types by address, so an alias of the
                // same type passes.
                expr(*init.expr, nullptr);
                if (!init.expr->type->is_error() && init.expr->type->resolved() != r) {
                    diags_.error(init.loc, "a value of type " + r->name + " needs " +
                                               (r->kind == Type::Kind::array
                                                    ? "an array initialiser [...]"
                                                    : "a structure initialiser (...)"));
                }
                return std::nullopt;
            }
            // Must come first, since the checks below read the type, constant flag and folded
            // value that the expression has afterwards.
            coerce(*init.expr, type);
            Expr& e = *init.expr;
            if (e.type->is_error()) return std::nullopt;
            if (!e.constant || !e.folded) {
                diags_.error(e.loc, "an initial value must be a constant expression");
                return std::nullopt;
            }
            // The value is returned even when out of range, so this error does not also leave the
            // variable without an initial value.
            if (r->kind == Type::Kind::subrange && !integer_fits(*e.folded, r)) {
                diags_.error(e.loc, "initial value " + value_text(*e.folded) +
                                        " is outside the range " + range_text(r) + " of " +
                                        r->name);
            }
            return e.folded;
        }
        case Initializer::Kind::array: {
            if (r->kind != Type::Kind::array) {
                if (!r->is_error())
                    diags_.error(init.loc, "an array initialiser for a value of type " + r->name);
                return std::nullopt;
            }
            Int128 total = 1;
            for (const auto& d : r->dims) total *= d.count();
            Int128 count = 0;
            for (auto& item : init.items) {
                Int128 n = 1;
                if (item.repeat) {
                    auto rep = const_int(*item.repeat, types_.elementary(Elementary::DINT),
                                         "a repetition count");
                    // A faulty repetition count skips the whole item, value included, and adds
                    // nothing to the count.
                    if (!rep) continue;
                    if (*rep < 0) {
                        diags_.error(item.repeat->loc, "a repetition count cannot be negative");
                        continue;
                    }
                    n = *rep;
                }
                if (item.value) check_initializer(*item.value, r->element);
                count += n;
            }
            // Only too many values are an error: for an array of 5, the items 3(0), 7 count as 4
            // and pass, while 6(0) is reported.
            if (count > total) {
                diags_.error(init.loc, "array initialiser has " + int_text(count) + " values but " +
                                           r->name + " has " + int_text(total) + " elements");
            }
            return std::nullopt;
        }
        case Initializer::Kind::structure: {
            if (r->kind == Type::Kind::structure) {
                // Only the members that are written are visited; one left out is no error.
                for (auto& m : init.members) {
                    const std::string key =
                        m.member.key.empty() ? upper(m.member.text) : m.member.key;
                    const StructMember* sm = r->member(key);
                    if (sm == nullptr) {
                        std::vector<std::string> names;
                        for (const auto& x : r->members) names.push_back(x.name);
                        auto& d = diags_.error(m.member.loc,
                                               r->name + " has no member '" + m.member.text + "'");
                        d.suggestion = closest_name(m.member.text, names);
                        continue;
                    }
                    if (m.value) check_initializer(*m.value, sm->type);
                }
                return std::nullopt;
            }
            if (r->kind == Type::Kind::function_block) {
                Pou* p = const_cast<Pou*>(r->pou);
                // The block may not have been declared yet, and find() would then miss its
                // variables.
                declare_pou(*p);
                for (auto& m : init.members) {
                    const std::string key =
                        m.member.key.empty() ? upper(m.member.text) : m.member.key;
                    Symbol* v = p->find(key);
                    // Implicit, in-out, external and temporary variables cannot be set by an
                    // instance's initialiser, so they are reported like unknown names.
                    if (v == nullptr || v->implicit || v->section == VarSection::in_out ||
                        v->section == VarSection::external || v->section == VarSection::temp) {
                        std::vector<std::string> names;
                        for (const Symbol* x : p->variables) {
                            if (!x->implicit) names.push_back(x->name);
                        }
                        auto& d =
                            diags_.error(m.member.loc, "block '" + p->name + "' has no variable '" +
                                                           m.member.text + "' to initialise");
                        d.suggestion = closest_name(m.member.text, names);
                        continue;
                    }
                    if (m.value) check_initializer(*m.value, v->type);
                }
                return std::nullopt;
            }
            if (!r->is_error())
                diags_.error(init.loc, "a structure initialiser for a value of type " + r->name);
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Checks an AT address in steps: type, size letter, number of address parts, bit number, then
// overlap. Each failure but the last returns without setting sym.at; after an overlap the address
// is kept but not entered in placed_.
void Checker::check_location(Symbol& sym, const LocatedAt& at) {
    Location loc{at.text, at.area, at.size, at.address};
    const Type* t = sym.type->resolved();
    if (t->is_error()) return;
    if (t->kind != Type::Kind::elementary && t->kind != Type::Kind::subrange &&
        t->kind != Type::Kind::enumeration) {
        diags_.error(at.loc, "located variable '" + sym.name +
                                 "' must have an elementary type, not " + t->name);
        return;
    }
    if (t->in(ANY_STRING)) {
        diags_.error(at.loc, "a STRING cannot be located");
        return;
    }
    const uint32_t size = t->kind == Type::Kind::enumeration ? 2 : t->size;
    // BOOL is decided before the size is looked at, so it gets X whatever its size. An INT of 16
    // bits wants W, a 32-bit type D and a 64-bit one L.
    const char want = t->in(ANY_BOOL) ? 'X'
                      : size == 1     ? 'B'
                      : size == 2     ? 'W'
                      : size == 4     ? 'D'
                                      : 'L';
    if (at.size != want) {
        const std::string bits = t->in(ANY_BOOL) ? "1 bit" : std::to_string(size * 8) + " bits";
        auto& d =
            diags_.error(at.loc, "location " + at.text + " does not match the type " +
                                     sym.type->name + " (" + bits + ") of '" + sym.name +
                                     "': use %" + std::string(1, at.area) + std::string(1, want));
        (void)d;
        return;
    }
    const bool bit = at.size == 'X';
    // Also guards the reads of address[0] and address[1] below.
    if ((bit && at.address.size() != 2) || (!bit && at.address.size() != 1)) {
        diags_.error(at.loc, bit ? "a bit location needs a byte and a bit address, as %" +
                                       std::string(1, at.area) + "X0.3"
                                 : "location " + at.text + " needs one address, as %" +
                                       std::string(1, at.area) + std::string(1, at.size) + "4");
        return;
    }
    if (bit && at.address[1] > 7) {
        diags_.error(at.loc, "bit address " + std::to_string(at.address[1]) + " in " + at.text +
                                 " is out of range 0..7");
        return;
    }
    // Positions are counted in bits, and a word address in units of its own size: %QX1.3 covers
    // 11..12, %MW3 covers 48..64 and %MD1 covers 32..64, so the last two overlap. The end is
    // exclusive.
    const uint64_t width = bit ? 1 : size * 8u;
    const uint64_t begin =
        bit ? uint64_t{at.address[0]} * 8 + at.address[1] : uint64_t{at.address[0]} * width;
    const uint64_t end = begin + width;
    // Bits have their own map, so %IX0.0 and %IW0 are not compared with each other.
    auto& space = placed_[{at.area, bit}];
    auto it = space.lower_bound(end);  // first placed at or after our end: no overlap
    if (it != space.begin()) {
        auto prev = std::prev(it);
        // One neighbour is enough: entries in a map do not overlap one another, so the last one
        // starting before our end also ends last. With 32..64 placed, a new 48..64 finds it, and
        // 64 > 48 shows the overlap.
        if (prev->second.end > begin) {
            const Symbol* other = prev->second.sym;
            auto& d =
                diags_.error(at.loc, "location " + at.text + " of '" + sym.name + "' overlaps " +
                                         other->at->text + " of '" + other->name + "'");
            d.notes.push_back(
                {other->loc, "'" + other->name + "' is located at " + other->at->text + " here"});
            // Not added to space, which keeps the stored ranges free of overlaps, as the search
            // above needs.
            sym.at = loc;
            return;
        }
    }
    sym.at = loc;
    // The entry points to sym, which must outlive its use in placed_. sym.at is set first, since a
    // later overlap message reads it through other->at.
    space[begin] = Placed{begin, end, &sym};
}

}  // namespace tavorin::stc::sema
