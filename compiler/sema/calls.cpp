// compiler/sema/calls.cpp
// Calls: standard functions (overload resolution over the generic classes), user FUNCTIONs
// (formal or positional arguments) and block calls (formal inputs, => outputs). Each call gets a
// CallInfo that binds every argument to its parameter.
#include <algorithm>

#include "compiler/sema/checker_impl.h"

namespace tavorin::stc::sema {

namespace {

// Splits "IN12" into ("IN", 12); number -1 without trailing digits.
std::pair<std::string, long> split_number(const std::string& s) {
    // Scans back over the trailing digits, leaving i at the first of them: "IN12" stops at i = 2
    // and gives ("IN", 12), while "IN" stops at once with i == size and gives -1. A name made up
    // of digits alone gives an empty prefix.
    std::size_t i = s.size();
    while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
    if (i == s.size()) return {s, -1};
    return {s.substr(0, i), std::stol(s.substr(i))};
}

}  // namespace

// Creates the record that ties a call expression to what it calls. out_.calls owns it through a
// unique_ptr, so the raw pointer kept in e.resolved_call stays valid while further calls are
// appended. The record is attached before the arguments are checked, so a call that turns out to
// be wrong has one too, only partly filled.
CallInfo* Checker::new_call(Expr& e, CallInfo::Kind kind) {
    out_.calls.push_back(std::make_unique<CallInfo>());
    CallInfo* c = out_.calls.back().get();
    c->kind = kind;
    e.resolved_call = c;
    return c;
}

// Checks the variable that receives an output. The value flows from the callee to the caller, so
// conversion is tested from the parameter's type (from) to the target's type, the reverse of an
// input.
void Checker::output_target(Argument& a, const Type* from) {
    if (!a.value) return;
    const Type* t = target(*a.value);
    // An error type means the cause was dealt with elsewhere; a second message about the same
    // argument would only be noise.
    if (t->is_error() || from->is_error()) return;
    if (a.negated && !from->in(ANY_BOOL)) {
        diags_.error(a.loc, "NOT before an output needs a BOOL output, found " + from->name);
        return;
    }
    // Besides equal value types and implicit conversions, any two string types are accepted here,
    // even when neither converts implicitly to the other.
    if (value_type(from) != value_type(t) && !implicitly_convertible(from, t) &&
        !(from->in(ANY_STRING) && t->in(ANY_STRING))) {
        mismatch(a.value->loc, t, from);
    }
}

// Resolves the callee and hands over to call_function, call_block or call_std. The order decides
// what a name means: a variable wins first, then a POU, and the standard functions come last, so a
// declaration in the program hides a standard function of the same name. A block call is accepted
// only when statement is true and yields the block's own type; after a diagnostic the error type
// is returned, so that enclosing expressions stay quiet.
const Type* Checker::call(Expr& e, const Type* expected, bool statement) {
    if (!e.callee) return types_.error();
    Expr& callee = *e.callee;
    if (callee.kind == Expr::Kind::name) {
        const std::string key = key_of(callee.name);
        Symbol* s = lookup(key, nullptr, callee.name.loc, false);
        if (s != nullptr && s->kind == Symbol::Kind::variable) {
            callee.symbol = s;
            callee.type = s->type;
            s->used = true;
            if (s->global != nullptr) s->global->used = true;
            if (s->type->is(Type::Kind::function_block)) {
                if (!statement) {
                    diags_.error(e.loc, "block instance '" + s->name +
                                            "' cannot be called inside an expression; call it as a "
                                            "statement and read its outputs");
                    // The call is already rejected, but its arguments are still checked so that
                    // mistakes inside them are reported in the same run.
                    for (auto& a : e.args) {
                        if (a.value) expr(*a.value, nullptr);
                    }
                    return types_.error();
                }
                call_block(e, s->type);
                return s->type;
            }
            // A variable whose type is already in error gets no further message.
            if (!s->type->is_error())
                diags_.error(callee.loc, "'" + s->name + "' is not a function or a block instance");
            return types_.error();
        }
        if (s != nullptr && s->kind == Symbol::Kind::pou) {
            // The symbol holds a const Pou, but call_function needs a mutable one because it
            // passes it to declare_pou.
            Pou* p = const_cast<Pou*>(s->pou);
            if (p->kind == PouDecl::Kind::function) return call_function(e, *p);
            diags_.error(
                callee.loc,
                std::string(p->kind == PouDecl::Kind::program ? "PROGRAM" : "FUNCTION_BLOCK") +
                    " '" + p->name + "' is a type: declare an instance (X : " + p->name +
                    ";) and call that");
            return types_.error();
        }
        if (const StdFunction* f = out_.std_functions->find(key)) return call_std(e, *f, expected);
        // Undeclared: suggest functions, standard functions and block instances.
        std::vector<std::string> names = out_.std_functions->names();
        // Only names that could really be called are offered: FUNCTIONs from the global scope here
        // and, below, block instances from the current scope. Programs and block types are left
        // out because calling them is an error as well.
        for (const auto& [k, g] : globals_scope_) {
            if (g->kind == Symbol::Kind::pou && g->pou->kind == PouDecl::Kind::function)
                names.push_back(g->name);
        }
        if (scope_ != nullptr) {
            for (const auto& [k, v] : *scope_) {
                if (v->type != nullptr && v->type->is(Type::Kind::function_block))
                    names.push_back(v->name);
            }
        }
        // Sorting makes the candidate order independent of how the scopes iterate, so a tie
        // between equally close names is settled the same way each time.
        std::sort(names.begin(), names.end());
        auto& d = diags_.error(callee.name.loc, "undeclared function '" + callee.name.text + "'");
        d.suggestion = closest_name(callee.name.text, names);
        if (!d.suggestion.empty()) {
            // The note needs a declaration to point at. A suggested standard function normally has
            // no entry in the global scope, so it gets the suggestion without a note.
            auto g = globals_scope_.find(upper(d.suggestion));
            if (g != globals_scope_.end() && g->second->loc.valid())
                d.notes.push_back({g->second->loc, "'" + g->second->name + "' declared here"});
        }
        for (auto& a : e.args) {
            if (a.value) expr(*a.value, nullptr);
        }
        return types_.error();
    }
    // A callee that is not a plain name is typed as an ordinary expression, and it is callable
    // only if that type is a function block.
    const Type* t = expr(callee, nullptr);
    if (t->is_error()) return t;
    if (t->is(Type::Kind::function_block)) {
        if (!statement) {
            diags_.error(
                e.loc,
                "a block instance cannot be called inside an expression; call it as a statement");
            return types_.error();
        }
        call_block(e, t);
        return t;
    }
    diags_.error(callee.loc, "a value of type " + t->name + " cannot be called");
    return types_.error();
}

// Works in stages: place each argument in an operand slot, check the count, find the common type T
// of the generic operands, convert the operands to it, then record the bindings and the result
// type. On failure the error type is returned and the operand and result of the CallInfo are not
// set.
const Type* Checker::call_std(Expr& e, const StdFunction& fn, const Type* expected) {
    CallInfo* c = new_call(e, CallInfo::Kind::std_function);
    c->std = &fn;
    const std::size_t fixed_count = fn.params.size();
    // Bind every argument to an operand index.
    std::vector<Argument*> slot;
    // slot[i] is the argument for operand i, whatever order the arguments were written in; nullptr
    // marks an operand not given so far.
    bool formal_seen = false, failed = false;
    Argument* en = nullptr;
    Argument* eno = nullptr;
    for (auto& a : e.args) {
        if (a.name) {
            formal_seen = true;
            const std::string k = key_of(*a.name);
            // EN and ENO are kept out of the slots, so they do not count towards the number of
            // operands. Each is recognised only in its own direction; EN with => falls through to
            // the parameter search below.
            if (k == "EN" && !a.output) {
                en = &a;
                continue;
            }
            if (k == "ENO" && a.output) {
                eno = &a;
                continue;
            }
            long idx = -1;
            for (std::size_t i = 0; i < fixed_count; ++i) {
                if (fn.params[i].name == k) idx = static_cast<long>(i);
            }
            // An extensible function accepts numbered names beyond its last declared one. With
            // parameters IN1 and IN2, the name IN5 gives (2 - 1) + (5 - 2) = 4, the fifth operand.
            // The prefix must match and the number must be higher than the declared one.
            if (idx < 0 && fn.extensible) {
                auto [prefix, num] = split_number(k);
                auto [lprefix, lnum] = split_number(fn.params.back().name);
                if (num >= 0 && lnum >= 0 && prefix == lprefix && num > lnum)
                    idx = static_cast<long>(fixed_count - 1) + (num - lnum);
            }
            // ENO is the one output a standard function can have, so any other argument written
            // with => is rejected even if its name matches an input.
            if (idx < 0 || a.output) {
                std::vector<std::string> names;
                for (const auto& p : fn.params) names.push_back(p.name);
                auto& d = diags_.error(a.name->loc, "standard function " + fn.name +
                                                        " has no input '" + a.name->text + "'");
                d.suggestion = closest_name(a.name->text, names);
                failed = true;
                if (a.value) expr(*a.value, nullptr);
                continue;
            }
            // Formal arguments may come in any order, so the vector grows to the highest index
            // seen and the gaps stay nullptr.
            if (slot.size() <= static_cast<std::size_t>(idx))
                slot.resize(static_cast<std::size_t>(idx) + 1, nullptr);
            if (slot[static_cast<std::size_t>(idx)] != nullptr) {
                diags_.error(a.loc, "input '" + a.name->text + "' is given twice");
                failed = true;
                continue;
            }
            slot[static_cast<std::size_t>(idx)] = &a;
        } else {
            if (formal_seen) {
                diags_.error(a.loc, "a positional argument cannot follow formal ones");
                failed = true;
                if (a.value) expr(*a.value, nullptr);
                continue;
            }
            slot.push_back(&a);
        }
    }
    // Counts slots, gaps included: giving only IN1 and IN5 makes n = 5. The count checks therefore
    // pass for such a call, and the loop below reports the gaps by name.
    const std::size_t n = slot.size();
    if (!failed) {
        if (!fn.extensible && n > fixed_count) {
            diags_.error(e.loc, fn.name + " takes " + std::to_string(fixed_count) + " argument" +
                                    (fixed_count == 1 ? "" : "s") + ", found " + std::to_string(n));
            failed = true;
        } else if (n < fn.min_args) {
            diags_.error(e.loc, fn.name + (fn.extensible ? " needs at least " : " takes ") +
                                    std::to_string(fn.min_args) + " argument" +
                                    (fn.min_args == 1 ? "" : "s") + ", found " + std::to_string(n));
            failed = true;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (slot[i] == nullptr) {
                    const std::string pname =
                        i < fixed_count ? fn.params[i].name : "IN" + std::to_string(i);
                    diags_.error(e.loc, "missing input " + pname + " of " + fn.name);
                    failed = true;
                }
            }
        }
    }
    if (failed) {
        // A null type marks a value that has not been checked yet, so each expression goes through
        // expr once and its errors are not reported twice.
        for (Argument* a : slot) {
            if (a != nullptr && a->value && a->value->type == nullptr) expr(*a->value, nullptr);
        }
        return types_.error();
    }
    // Operands past the declared ones share the last parameter, so the fourth operand of an
    // extensible function with two parameters is checked like the second. An extensible function
    // must therefore declare at least one parameter.
    auto param_of = [&](std::size_t i) -> const StdParam& {
        return fn.params[std::min(i, fixed_count - 1)];
    };

    // The operand type T: the common type of the generic operands, typed ones first so that
    // untyped literals take it.
    uint32_t generic_classes = 0;
    // The generic operands share one type, so one class set serves the whole call; the last
    // generic parameter supplies it. It stays 0 when no parameter is generic.
    for (const auto& p : fn.params) {
        if (p.kind == StdParam::Kind::generic) generic_classes = p.classes;
    }
    // The type wanted by the context says something about the operands only when the result has
    // the operand type. For other functions, or when that type is outside the accepted classes, it
    // is ignored.
    const Type* exp_t = nullptr;
    if (fn.result == StdFunction::Result::operand && expected != nullptr &&
        expected->in(generic_classes))
        exp_t = expected;
    const Type* T = nullptr;
    bool bad = false;
    // Merges one operand's type into T. If the operand converts to T, T stays; if T converts to
    // the operand's type, T becomes that type; failing both, common_integer may supply a third
    // type. T can thus change after earlier operands were accepted, which is why conversion waits
    // for a separate loop once T is final.
    auto join = [&](Expr& v) {
        if (v.type->is_error()) {
            bad = true;
            return;
        }
        const Type* vt = value_type(v.type);
        if (T == nullptr || T == vt) {
            T = T == nullptr ? vt : T;
            return;
        }
        // Two different string types meet in STRING, without asking for an implicit conversion
        // between them.
        if (T->in(ANY_STRING) && vt->in(ANY_STRING))
            T = types_.elementary(Elementary::STRING);
        else if (implicitly_convertible(vt, T))
            return;
        else if (implicitly_convertible(T, vt))
            T = vt;
        else if (const Type* common = common_integer(T, vt))
            T = common;
        else {
            mismatch(v.loc, T, v.type);
            bad = true;
        }
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (param_of(i).kind == StdParam::Kind::generic && !untyped(*slot[i]->value)) {
            expr(*slot[i]->value, exp_t);
            join(*slot[i]->value);
        }
    }
    // With no typed operand to go by, the context's type is the next choice. If that is missing
    // too, T stays null and the first literal is given a type by expr alone.
    if (T == nullptr) T = exp_t;
    // Second pass, for the untyped operands. In f(1, x) with x a DINT, the first pass sets T to
    // DINT from x, and the literal 1 is then checked with DINT as its expected type.
    for (std::size_t i = 0; i < n; ++i) {
        if (param_of(i).kind == StdParam::Kind::generic && untyped(*slot[i]->value)) {
            expr(*slot[i]->value, T);
            join(*slot[i]->value);
        }
    }
    // The class test runs on the joined type rather than on each operand. An enumeration is tested
    // apart: it passes whenever the classes include ANY_DERIVED.
    if (T != nullptr && !bad && !T->in(generic_classes) &&
        !(generic_classes & ANY_DERIVED && T->is(Type::Kind::enumeration))) {
        diags_.error(e.loc, fn.name + " needs " + generic_class_name(generic_classes) +
                                " arguments, found " + T->name);
        bad = true;
    }
    // T is final now, so generic operands are converted to it. An operand of kind other keeps its
    // own type and only has to fall in its classes, and the remaining kind is coerced to the
    // parameter's fixed type.
    for (std::size_t i = 0; i < n; ++i) {
        Expr& v = *slot[i]->value;
        const StdParam& p = param_of(i);
        if (p.kind == StdParam::Kind::generic) {
            if (!bad && T != nullptr && !convert(v, T)) mismatch(v.loc, T, v.type);
        } else if (p.kind == StdParam::Kind::other) {
            const Type* t = expr(v, nullptr);
            if (!t->is_error() && !t->in(p.classes)) {
                diags_.error(v.loc, "input " + p.name + " of " + fn.name + " needs " +
                                        generic_class_name(p.classes) + ", found " + t->name);
                bad = true;
            }
        } else {
            coerce(v, types_.elementary(p.fixed));
            if (v.type->is_error()) bad = true;
        }
        BoundArg b;
        b.arg = slot[i];
        b.value = &v;
        // Bindings are stored in operand order, not source order: IN2 := b, IN1 := a is recorded
        // as a with index 0, then b with index 1.
        b.std_index = static_cast<int>(i);
        c->args.push_back(b);
    }
    if (en != nullptr && en->value) {
        coerce(*en->value, types_.elementary(Elementary::BOOL));
        BoundArg b;
        b.arg = en;
        b.value = en->value.get();
        b.en = true;
        c->args.push_back(b);
    }
    if (eno != nullptr && eno->value) {
        output_target(*eno, types_.elementary(Elementary::BOOL));
        BoundArg b;
        b.arg = eno;
        b.value = eno->value.get();
        b.eno = true;
        b.output = true;
        b.negated = eno->negated;
        c->args.push_back(b);
    }
    // Tested only here, so that one wrong operand does not keep the others, EN and ENO from being
    // checked.
    if (bad) return types_.error();
    // A conversion function takes its operand type from its own table entry, replacing whatever
    // the operands gave.
    if (fn.op == StdFunction::Op::convert) T = types_.elementary(fn.from);
    // Without a generic operand T is still null, so the first parameter's fixed type stands in, or
    // INT for a function with no parameters.
    if (T == nullptr)
        T = types_.elementary(fn.params.empty() ? Elementary::INT : fn.params[0].fixed);
    c->operand = T;
    const Type* result = nullptr;
    switch (fn.result) {
        case StdFunction::Result::operand:
            result = T;
            break;
        case StdFunction::Result::fixed:
            result = types_.elementary(fn.result_type);
            break;
        case StdFunction::Result::boolean:
            result = types_.elementary(Elementary::BOOL);
            break;
        case StdFunction::Result::integer:
            // The result follows an integer type wanted by the context: INT gives INT, while REAL
            // or no expectation gives DINT.
            result = expected != nullptr && expected->in(ANY_INT)
                         ? value_type(expected)
                         : types_.elementary(Elementary::DINT);
            break;
    }
    c->result = result;
    return result;
}

// Binds the arguments of a call of a user FUNCTION or a block to the POU's parameters.
static void sort_args(CallInfo& c, const Pou& p) {
    // Orders parameters by group (inputs, in_outs, outputs), then by declaration. The factor size
    // + 2 is larger than any index, so groups cannot overlap: with 5 variables, the input at index
    // 3 ranks 3, the in_out at index 1 ranks 7 + 1 = 8 and the output at index 0 ranks 14.
    auto rank = [&](const BoundArg& b) -> std::size_t {
        if (b.param == nullptr) return p.variables.size() + (b.eno ? 1 : 0);
        const std::size_t group = b.param->section == VarSection::input    ? 0
                                  : b.param->section == VarSection::in_out ? 1
                                                                           : 2;
        const auto it = std::find(p.variables.begin(), p.variables.end(), b.param);
        return group * (p.variables.size() + 2) +
               static_cast<std::size_t>(it - p.variables.begin());
    };
    // Arguments without a parameter (EN, ENO) go after the others, with EN before ENO. They are
    // compared by rank only among themselves, so their ranks need not fit the group scheme. The
    // stable sort keeps source order for equal ranks.
    std::stable_sort(c.args.begin(), c.args.end(), [&](const BoundArg& a, const BoundArg& b) {
        const bool ea = a.param == nullptr, eb = b.param == nullptr;
        if (ea != eb) return eb;
        return rank(a) < rank(b);
    });
}

// Shared by function and block calls. A wrong argument is reported and in most cases left out of
// c.args while the rest are still bound; the caller gets no success flag, only the diagnostics.
static void bind_user_args(Checker& ck, Expr& e, const Pou& p, CallInfo& c, bool is_function) {
    Diagnostics& diags = ck.diags_;
    std::vector<const Symbol*> positional;
    // Positional arguments follow declaration order. A function takes inputs, in_outs and outputs
    // this way, a block only inputs, so a block's in_outs and outputs must be named. Implicit
    // variables are skipped so that they do not shift the positions.
    for (const Symbol* v : p.variables) {
        if (v->implicit) continue;
        if (is_function ? (v->section == VarSection::input || v->section == VarSection::in_out ||
                           v->section == VarSection::output)
                        : v->section == VarSection::input) {
            positional.push_back(v);
        }
    }
    std::vector<const Symbol*> given;
    bool formal_seen = false;
    std::size_t next = 0;
    const std::string callee_text =
        is_function ? "FUNCTION " + p.name
                    : "'" + (e.callee->kind == Expr::Kind::name ? e.callee->name.text : p.name) +
                          "' (" + p.name + ")";
    for (auto& a : e.args) {
        BoundArg b;
        b.arg = &a;
        b.value = a.value.get();
        b.output = a.output;
        b.negated = a.negated;
        const Symbol* param = nullptr;
        if (a.name) {
            formal_seen = true;
            const std::string k = upper(a.name->text);
            // Handled apart for functions only; in a block call these names are looked up among
            // the block's variables like any other.
            if (is_function && (k == "EN" || k == "ENO")) {
                if (k == "EN" && !a.output) {
                    if (a.value) ck.coerce(*a.value, ck.types_.elementary(Elementary::BOOL));
                    b.en = true;
                } else if (k == "ENO" && a.output) {
                    ck.output_target(a, ck.types_.elementary(Elementary::BOOL));
                    b.eno = true;
                } else {
                    diags.error(a.loc, k == "EN" ? "EN is an input: write EN := ..."
                                                 : "ENO is an output: write ENO => ...");
                }
                c.args.push_back(b);
                continue;
            }
            // The direction has to fit as well as the name: := goes with an input or in_out, =>
            // with an output. The variable that holds a function's result is not a parameter.
            param = p.find(k);
            const bool ok = param != nullptr && !param->is_result &&
                            (a.output ? param->section == VarSection::output
                                      : (param->section == VarSection::input ||
                                         param->section == VarSection::in_out));
            if (!ok) {
                std::vector<std::string> names;
                std::vector<const Symbol*> syms;
                for (const Symbol* v : p.variables) {
                    const bool fits = a.output ? v->section == VarSection::output
                                               : (v->section == VarSection::input ||
                                                  v->section == VarSection::in_out);
                    if (fits) {
                        names.push_back(v->name);
                        syms.push_back(v);
                    }
                }
                std::string msg;
                // A real parameter written with the wrong arrow is told apart from an unknown
                // name, so the message can show the right form.
                if (param != nullptr && !param->is_result &&
                    (param->section == VarSection::input || param->section == VarSection::output ||
                     param->section == VarSection::in_out)) {
                    msg = a.output ? "'" + param->name + "' is an input of " + callee_text +
                                         ": write " + param->name + " := ..."
                                   : "'" + param->name + "' is an output of " + callee_text +
                                         ": write " + param->name + " => ...";
                } else {
                    msg = callee_text + " has no " + (a.output ? "output" : "input") + " '" +
                          a.name->text + "'";
                }
                auto& d = diags.error(a.name->loc, msg);
                // A name that exists but has the wrong direction or is not a parameter gets no
                // suggestion, since it is not a misspelling.
                if (param == nullptr || param->is_result) {
                    d.suggestion = closest_name(a.name->text, names);
                    for (std::size_t i = 0; i < names.size(); ++i) {
                        if (names[i] == d.suggestion && syms[i]->loc.valid()) {
                            d.notes.push_back(
                                {syms[i]->loc, "'" + syms[i]->name + "' declared here"});
                            break;
                        }
                    }
                }
                if (a.value) ck.expr(*a.value, nullptr);
                continue;
            }
        } else {
            if (formal_seen) {
                diags.error(a.loc, "a positional argument cannot follow formal ones");
                if (a.value) ck.expr(*a.value, nullptr);
                continue;
            }
            if (next >= positional.size()) {
                diags.error(a.loc, "too many arguments for " + callee_text + " (it takes " +
                                       std::to_string(positional.size()) + ")");
                if (a.value) ck.expr(*a.value, nullptr);
                continue;
            }
            param = positional[next++];
            // A positional argument has no => to show its direction, so it comes from the
            // parameter's section.
            b.output = param->section == VarSection::output;
        }
        // Catches a repeated name as well as a formal argument that names a parameter already
        // filled by position, as in f(1, A := 2) where A is the first input.
        if (std::find(given.begin(), given.end(), param) != given.end()) {
            diags.error(a.loc, "'" + param->name + "' is given twice");
            continue;
        }
        // Marked as given before its type is checked, so an in_out argument of the wrong type is
        // not reported as missing too.
        given.push_back(param);
        b.param = param;
        if (a.value) {
            if (param->section == VarSection::output) {
                ck.output_target(a, param->type);
            } else if (param->section == VarSection::in_out) {
                // An in_out is both read and written through the caller's variable, so a one-way
                // implicit conversion is not enough: the resolved types must be the same. Two
                // string types are the exception and may differ.
                const Type* t = ck.target(*a.value);
                if (a.value->kind == Expr::Kind::bit && !t->is_error()) {
                    diags.error(a.value->loc, "VAR_IN_OUT '" + param->name +
                                                  "' needs a variable; a bit of one cannot be "
                                                  "passed");
                } else if (!t->is_error() && !param->type->is_error() &&
                           t->resolved() != param->type->resolved() &&
                           !(t->in(ANY_STRING) && param->type->in(ANY_STRING))) {
                    diags.error(a.value->loc, "VAR_IN_OUT '" + param->name +
                                                  "' needs a variable of type " +
                                                  param->type->name + ", found " + t->name);
                }
            } else {
                ck.coerce(*a.value, param->type);
            }
        }
        c.args.push_back(b);
    }
    // In_outs are the only parameters a call must supply; inputs and outputs left out are not
    // reported here.
    for (const Symbol* v : p.in_outs) {
        if (std::find(given.begin(), given.end(), v) == given.end()) {
            diags.error(e.loc,
                        "the call of " + callee_text + " needs its VAR_IN_OUT '" + v->name + "'");
        }
    }
    sort_args(c, p);
}

const Type* Checker::call_function(Expr& e, Pou& fn) {
    // Has to come before the binding, which reads the function's variables and in_outs, and before
    // return_type is used below.
    declare_pou(fn);
    // Records that the POU being checked depends on fn. pou_ is null when no POU is being checked,
    // and then there is nothing to record.
    if (pou_ != nullptr) deps_[pou_].insert(&fn);
    CallInfo* c = new_call(e, CallInfo::Kind::function);
    c->pou = &fn;
    if (e.callee) {
        e.callee->symbol = fn.symbol;
    }
    bind_user_args(*this, e, fn, *c, true);
    c->result = fn.return_type;
    // A function without a return type yields the error type, while c->result keeps the null
    // pointer.
    return fn.return_type ? fn.return_type : types_.error();
}

// Binds a call on an instance. c->instance points at the callee expression, which e still owns, so
// the CallInfo must not be used after the expression is gone. No result is set; call returns the
// block type itself.
void Checker::call_block(Expr& e, const Type* block_type) {
    Pou& p = *const_cast<Pou*>(block_type->resolved()->pou);
    declare_pou(p);
    CallInfo* c = new_call(e, CallInfo::Kind::block);
    c->pou = &p;
    c->instance = e.callee.get();
    bind_user_args(*this, e, p, *c, false);
}

}  // namespace tavorin::stc::sema
