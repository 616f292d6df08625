// compiler/sema/expressions.cpp
// Typing of expressions. An untyped literal takes its type from the context (the other operand,
// the assignment's target, the parameter); everything else has its declared type. Implicit
// conversions are allowed only where no value can be lost (types.h) and are recorded on the
// converted node (Expr::converted_from). Constant sub-expressions are folded on the way.
#include <algorithm>
#include <cmath>
#include <limits>

#include "compiler/sema/checker_impl.h"

namespace tavorin::stc::sema {

namespace {

const char* op_text(BinaryOp op) {
    switch (op) {
        case BinaryOp::or_:
            return "OR";
        case BinaryOp::xor_:
            return "XOR";
        case BinaryOp::and_:
            return "AND";
        case BinaryOp::eq:
            return "=";
        case BinaryOp::ne:
            return "<>";
        case BinaryOp::lt:
            return "<";
        case BinaryOp::gt:
            return ">";
        case BinaryOp::le:
            return "<=";
        case BinaryOp::ge:
            return ">=";
        case BinaryOp::add:
            return "+";
        case BinaryOp::sub:
            return "-";
        case BinaryOp::mul:
            return "*";
        case BinaryOp::div:
            return "/";
        case BinaryOp::mod:
            return "MOD";
        case BinaryOp::power:
            return "**";
    }
    // Reached only for a value outside the cases above, so a message still gets some text.
    return "?";
}

// A comparison gives BOOL whatever its operands are, so untyped() counts it as typed and binary()
// does not hand the context's type down to its operands.
bool is_comparison(BinaryOp op) {
    return op == BinaryOp::eq || op == BinaryOp::ne || op == BinaryOp::lt || op == BinaryOp::gt ||
           op == BinaryOp::le || op == BinaryOp::ge;
}

// These take their literals' type from a BOOL or bit-string context; the other operators that pass
// a context down take it from a number or duration.
bool is_logical(BinaryOp op) {
    return op == BinaryOp::and_ || op == BinaryOp::or_ || op == BinaryOp::xor_;
}

bool is_elem(const Type* t, Elementary e) {
    return t->is_elementary(e);
}

// Durations count too, so TIME arithmetic goes through the explicit table in binary() rather than
// through unify().
bool date_like(const Type* t) {
    return t->in(ANY_DATE | ANY_DURATION);
}

// The element of a conversion's name for a type (TOD for TOD, INT for a subrange of INT).
std::string conversion_name(const Type* t) {
    // value_type() strips a subrange to its base. Every string type is named plain STRING, since
    // the functions' names carry no length.
    const Type* v = value_type(t);
    if (v->kind == Type::Kind::elementary || v->kind == Type::Kind::string) {
        return v->kind == Type::Kind::string ? "STRING" : v->name;
    }
    // Empty means that no conversion function can be named; callers test for it before they build
    // a name.
    return {};
}

}  // namespace

// Tells whether an expression is built only of number literals without a type prefix, so that
// binary() can type the other operand first and pass that type here. It looks at the tree alone
// and can therefore run before expr(). For example, 1 + 2 is untyped, while INT#1 + 2 and 1 < 2
// are not.
bool Checker::untyped(const Expr& e) const {
    switch (e.kind) {
        case Expr::Kind::literal:
            return e.literal.type_prefix.empty() &&
                   (e.literal.kind == LiteralValue::Kind::integer ||
                    e.literal.kind == LiteralValue::Kind::real);
        case Expr::Kind::unary:
            return e.lhs && untyped(*e.lhs);  // NOT 16#FF takes the other operand's type too
        case Expr::Kind::binary:
            return !is_comparison(e.binary_op) && e.lhs && e.rhs && untyped(*e.lhs) &&
                   untyped(*e.rhs);
        default:
            return false;
    }
}

// Stays silent when either type is the error type, because that failure already has its message.
// The hint is looked up in the standard functions first, so only an existing one is named: with
// INT expected and DINT found it looks for DINT_TO_INT, source first.
void Checker::mismatch(SourceLoc loc, const Type* expected, const Type* found) {
    if (expected->is_error() || found->is_error()) return;
    std::string msg = "type mismatch: expected " + expected->name + ", found " + found->name;
    const std::string from = conversion_name(found), to = conversion_name(expected);
    if (!from.empty() && !to.empty() && from != to) {
        if (out_.std_functions->find(from + "_TO_" + to) != nullptr) {
            msg += "; convert explicitly with " + from + "_TO_" + to;
        }
    }
    diags_.error(loc, msg);
}

// Makes a typed node usable as the target type and returns false, leaving the node unchanged, when
// that could lose a value. It reports nothing itself: coerce() and unify() decide what to do. An
// error type on either side counts as converted, so one mistake does not produce a second message.
bool Checker::convert(Expr& e, const Type* target) {
    const Type* t = e.type;
    if (t == nullptr) return false;
    if (t->is_error() || target->is_error()) return true;
    if (t->resolved() == target->resolved()) return true;
    if (value_type(t) == value_type(target)) return true;  // a subrange and its base share storage
    // String lengths are not compared here, and the node keeps its own type without converted_from
    // being set.
    if (t->in(ANY_STRING) && target->in(ANY_STRING)) return true;
    if (!implicitly_convertible(t, target)) return false;
    // The old type must be saved before e.type is overwritten.
    e.converted_from = t;
    e.type = target;
    // The folded value has to follow the node's new type, since later folding and range checks
    // read it together with that type.
    if (e.constant && e.folded) e.folded = convert_constant(*e.folded, target);
    return true;
}

// Types an expression in a context that demands a given type. The target goes to expr() first, so
// literals can take it directly, and convert() then deals with whatever kept a type of its own.
void Checker::coerce(Expr& e, const Type* target) {
    expr(e, target);
    if (!convert(e, target)) {
        mismatch(e.loc, target, e.type);
        set_error(e);
        return;
    }
    const Type* r = target->resolved();
    // convert() accepts a subrange's base type without looking at the value, so a known constant
    // is checked here. With a target of 0..10 over DINT, 5 + 8 folds to a DINT of 13, passes
    // convert() and is refused at this point. A value that is not constant gets no message.
    if (r->kind == Type::Kind::subrange && e.constant && e.folded &&
        e.folded->kind == LiteralValue::Kind::integer && !integer_fits(*e.folded, r)) {
        diags_.error(e.loc, "value " + value_text(*e.folded) + " is outside the range " +
                                range_text(r) + " of " + target->name);
    }
}

// Dispatches on the node's kind and stores the outcome in e.type, which is never null afterwards.
// The expected type is only a hint for literals and ambiguous enumeration values; the result may
// differ from it, and a caller that needs exactly that type must go on to convert().
const Type* Checker::expr(Expr& e, const Type* expected) {
    // A context that already failed gives no guidance, so the expression is typed as if it stood
    // alone.
    if (expected != nullptr && expected->is_error()) expected = nullptr;
    const Type* t = nullptr;
    switch (e.kind) {
        case Expr::Kind::literal:
            t = literal(e, expected);
            break;
        case Expr::Kind::name:
            t = name(e, expected);
            break;
        case Expr::Kind::member:
            t = member(e);
            break;
        case Expr::Kind::index:
            t = index(e);
            break;
        case Expr::Kind::bit:
            // bit() takes the base's type as an argument because target() needs the base checked
            // by its own rules, while here an ordinary expr() is enough. A missing base becomes
            // the error type, which bit() passes on silently.
            t = bit(e, e.base ? expr(*e.base, nullptr) : types_.error());
            break;
        case Expr::Kind::unary:
            t = unary(e, expected);
            break;
        case Expr::Kind::binary:
            t = binary(e, expected);
            break;
        case Expr::Kind::call:
            t = call(e, expected, false);
            break;
        case Expr::Kind::typed_enum: {
            // Both early exits below leave this error type in place after their message.
            t = types_.error();
            const std::string tkey =
                e.type_name.key.empty() ? upper(e.type_name.text) : e.type_name.key;
            auto nt = named_types_.find(tkey);
            if (nt == named_types_.end() ||
                nt->second.type->resolved()->kind != Type::Kind::enumeration) {
                diags_.error(e.type_name.loc,
                             "'" + e.type_name.text + "' is not an enumeration type");
                break;
            }
            const Type* et = nt->second.type;
            const std::string vkey = e.name.key.empty() ? upper(e.name.text) : e.name.key;
            const EnumValue* v = et->enumerator(vkey);
            if (v == nullptr) {
                std::vector<std::string> names;
                for (const auto& x : et->resolved()->enumerators) names.push_back(x.name);
                auto& d = diags_.error(
                    e.name.loc, "enumeration " + et->name + " has no value '" + e.name.text + "'");
                d.suggestion = closest_name(e.name.text, names);
                break;
            }
            // Several enumerations may have a value of this name, so the symbol is picked by type.
            // The comparison uses the resolved type, because et may be another name for the
            // enumeration.
            for (Symbol* s : enum_values_[vkey]) {
                if (s->type == et->resolved()) e.symbol = s;
            }
            t = et;
            e.constant = true;
            e.folded = from_int(v->value);
            break;
        }
    }
    if (t == nullptr) t = types_.error();
    e.type = t;
    return t;
}

const Type* Checker::literal(Expr& e, const Type* expected) {
    const LiteralValue& v = e.literal;
    const Type* exp = expected ? expected->resolved() : nullptr;
    using K = LiteralValue::Kind;
    const Type* t = nullptr;
    if (!v.type_prefix.empty()) {
        // Elementary names are tried first and declared types only after them.
        t = types_.elementary_named(v.type_prefix);
        if (t == nullptr) {
            auto nt = named_types_.find(v.type_prefix);
            if (nt != named_types_.end()) t = nt->second.type;
        }
        if (t == nullptr) {
            diags_.error(e.loc, "unknown type '" + v.type_prefix + "' in a typed literal");
            return types_.error();
        }
        // An integer may be written for a bit-string, BOOL or real type as well, whereas the other
        // kinds need a type of their own group.
        const bool ok = (v.kind == K::integer && (t->is_integer() || t->in(ANY_BIT | ANY_REAL))) ||
                        (v.kind == K::real && t->in(ANY_REAL)) ||
                        (v.kind == K::boolean && t->in(ANY_BOOL)) ||
                        (v.kind == K::string && t->in(ANY_STRING)) ||
                        (v.kind == K::duration && t->in(ANY_DURATION));
        if (!ok) {
            diags_.error(e.loc, "a literal of this kind cannot be typed " + t->name);
            return types_.error();
        }
    } else {
        switch (v.kind) {
            case K::integer:
                if (exp != nullptr && (exp->is_integer() || exp->in(ANY_BIT | ANY_REAL))) {
                    // Takes expected rather than exp, so that messages show the type's name as it
                    // was declared.
                    t = expected;
                } else {
                    LiteralValue probe = v;
                    // With no numeric context the first of DINT, LINT and ULINT that holds the
                    // value is taken: 5 becomes DINT, 3000000000 exceeds 2147483647 and becomes
                    // LINT, and 10000000000000000000 exceeds LINT and becomes ULINT.
                    t = integer_fits(probe, types_.elementary(Elementary::DINT))
                            ? types_.elementary(Elementary::DINT)
                        : integer_fits(probe, types_.elementary(Elementary::LINT))
                            ? types_.elementary(Elementary::LINT)
                            : types_.elementary(Elementary::ULINT);
                }
                break;
            case K::real:
                t = exp != nullptr && exp->in(ANY_REAL) ? expected
                                                        : types_.elementary(Elementary::LREAL);
                break;
            case K::boolean:
                t = types_.elementary(Elementary::BOOL);
                break;
            case K::duration:
                t = types_.elementary(Elementary::TIME);
                break;
            case K::date:
                t = types_.elementary(Elementary::DATE);
                break;
            case K::time_of_day:
                t = types_.elementary(Elementary::TOD);
                break;
            case K::date_time:
                t = types_.elementary(Elementary::DT);
                break;
            case K::string:
                // A string context hands its own type to the literal, and that type's length is
                // what the size check below compares with.
                t = exp != nullptr && exp->in(ANY_STRING) ? expected
                                                          : types_.elementary(Elementary::STRING);
                break;
        }
    }
    LiteralValue value = v;
    if (v.kind == K::integer || (v.kind == K::boolean && !t->in(ANY_BOOL))) {
        // Must come before the range checks, as the stored magnitude does not stand for the
        // written number once it has overflowed.
        if (v.overflow) {
            diags_.error(e.loc, "integer literal is too large for 64 bits");
            return types_.error();
        }
        // An integer in a real context is stored as a real, so 3 for a REAL becomes 3.0 and
        // folding works on one representation. It skips the integer range check.
        if (t->in(ANY_REAL)) {
            value = from_real(to_real(v));
        } else if (!integer_fits(v, t)) {
            if (t->is(Type::Kind::subrange)) {
                diags_.error(e.loc, "literal " + value_text(v) + " is outside the range " +
                                        range_text(t) + " of " + t->name);
                return types_.error();
            }
            diags_.error(e.loc, "literal " + value_text(v) + " does not fit " + t->name + " (" +
                                    range_text(t) + ")");
            return types_.error();
        } else if (t->in(ANY_BOOL)) {
            // A typed BOOL#1 is written as an integer but kept as a boolean, so later folding
            // meets the same kind of value as for TRUE.
            value = from_bool(v.magnitude != 0);
        }
    } else if (v.kind == K::real && t->is_elementary(Elementary::REAL) && std::isfinite(v.real) &&
               std::fabs(v.real) > static_cast<double>(std::numeric_limits<float>::max())) {
        diags_.error(e.loc, "literal " + value_text(v) + " does not fit REAL");
        return types_.error();
    } else if (v.kind == K::duration && v.overflow) {
        diags_.error(e.loc, "duration literal is out of range");
        return types_.error();
    } else if (v.kind == K::string && v.text.size() > t->resolved()->string_length) {
        diags_.error(e.loc, "string literal of " + std::to_string(v.text.size()) +
                                " characters does not fit " + t->name);
        return types_.error();
    }
    // Every rejected literal has returned before this point, so a literal that failed its checks
    // is not marked constant here.
    e.constant = true;
    e.folded = value;
    return t;
}

// Searches the current scope, then enumeration values, then globals_scope_, and the first hit
// wins: a local variable hides an enumeration value of the same name, and that value hides an
// entry of globals_scope_. The key must already be in the form the tables use. Null means the name
// was found nowhere; the caller reports that.
Symbol* Checker::lookup(const std::string& key, const Type* expected, SourceLoc loc,
                        bool report_ambiguous) {
    if (scope_ != nullptr) {
        auto it = scope_->find(key);
        if (it != scope_->end()) return it->second;
    }
    auto ev = enum_values_.find(key);
    if (ev != enum_values_.end() && !ev->second.empty()) {
        if (ev->second.size() == 1) return ev->second[0];
        // A value name shared by several enumerations is settled by the context: if both Color and
        // Signal have Red, an expected type of Signal selects Signal's.
        if (expected != nullptr) {
            for (Symbol* s : ev->second) {
                if (s->type == expected->resolved()) return s;
            }
        }
        if (report_ambiguous) {
            std::string names;
            for (Symbol* s : ev->second)
                names += (names.empty() ? "" : " or ") + s->type->name + "#" + s->name;
            diags_.error(loc, "enumeration value '" + ev->second[0]->name +
                                  "' is ambiguous: write " + names);
        }
        // After an ambiguity the first candidate is still returned, so the caller goes on with a
        // usable symbol instead of also reporting the name as undeclared.
        return ev->second[0];
    }
    auto g = globals_scope_.find(key);
    if (g != globals_scope_.end()) return g->second;
    return nullptr;
}

// Reports an unknown name and adds the closest known one, with a note at its declaration.
// Candidates are the current scope's names and the enumeration values; entries of globals_scope_
// are not offered.
void Checker::undeclared(const Ident& id, const char* what) {
    auto& d = diags_.error(id.loc, std::string("undeclared ") + what + " '" + id.text + "'");
    // A one-letter name is as close to every other one-letter name: no suggestion for it.
    if (id.text.size() <= 1) return;
    // The same misspelling in the same scope gets the same answer: computed once, so that a
    // program full of one mistake stays linear.
    const std::string key = upper(id.text);
    // The scope is part of the key, because the same misspelling can have different neighbours in
    // another scope.
    auto cached = suggestions_.find({scope_, key});
    if (cached == suggestions_.end()) {
        std::vector<std::pair<std::string, const Symbol*>> candidates;
        if (scope_ != nullptr) {
            for (const auto& [k, s] : *scope_) candidates.emplace_back(s->name, s);
        }
        // One symbol per value name is enough here, even when several enumerations share the name.
        for (const auto& [k, list] : enum_values_) candidates.emplace_back(list[0]->name, list[0]);
        // Deterministic: closest_name keeps the first of equally close names.
        std::sort(candidates.begin(), candidates.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<std::string> names;
        names.reserve(candidates.size());
        for (const auto& c : candidates) names.push_back(c.first);
        Suggestion found;
        found.name = closest_name(id.text, names);
        // closest_name() returns only text, so the symbol is found again by name in order to point
        // at its declaration. An empty result leaves the symbol null.
        for (const auto& c : candidates) {
            if (!found.name.empty() && c.first == found.name) {
                found.symbol = c.second;
                break;
            }
        }
        // A result without a suggestion is cached as well, so a name that resembles nothing is not
        // searched for again.
        cached = suggestions_.emplace(std::make_pair(scope_, key), found).first;
    }
    d.suggestion = cached->second.name;
    const Symbol* s = cached->second.symbol;
    if (s != nullptr && s->loc.valid())
        d.notes.push_back({s->loc, "'" + s->name + "' declared here"});
}

// Resolves a plain name. Only variables and enumeration values yield a type; a name that stands
// for a POU or a type gets its own message instead of being called undeclared.
const Type* Checker::name(Expr& e, const Type* expected) {
    const std::string key = e.name.key.empty() ? upper(e.name.text) : e.name.key;
    Symbol* s = lookup(key, expected, e.name.loc);
    if (s == nullptr) {
        undeclared(e.name, "variable");
        return types_.error();
    }
    switch (s->kind) {
        case Symbol::Kind::variable:
            e.symbol = s;
            // target() types its expression through here too, so a variable that is only assigned
            // also counts as used. The linked global declaration is marked along with the local
            // symbol.
            s->used = true;
            if (s->global != nullptr) s->global->used = true;
            // A constant whose initial value is not known keeps its type but is treated as a
            // non-constant expression, so nothing is folded from it.
            if (s->constant && s->init_value) {
                e.constant = true;
                e.folded = s->init_value;
            }
            return s->type;
        case Symbol::Kind::enum_value:
            e.symbol = s;
            e.constant = true;
            e.folded = from_int(s->enum_value);
            return s->type;
        case Symbol::Kind::pou:
            diags_.error(e.name.loc, "'" + e.name.text + "' is a " +
                                         (s->pou->kind == PouDecl::Kind::function
                                              ? std::string("FUNCTION; call it with (...)")
                                              : std::string("POU type, not a variable")));
            return types_.error();
        default:
            diags_.error(e.name.loc, "'" + e.name.text + "' is a type, not a value");
            return types_.error();
    }
}

// Checks one bit access on a base whose type the caller has already determined. An error base
// returns silently because it was reported where it arose.
const Type* Checker::bit(Expr& e, const Type* base_type) {
    const Type* r = base_type->resolved();
    if (r->is_error()) return types_.error();
    if (!r->in(ANY_BITSTR)) {
        diags_.error(e.loc, "a bit (." + std::to_string(e.bit) +
                                ") is taken only of a BYTE, WORD, DWORD or LWORD, found " +
                                base_type->name);
        return types_.error();
    }
    // Bits count from 0, so a BYTE with 8 bits accepts 0 to 7 and refuses 8.
    if (e.bit >= r->bits) {
        diags_.error(e.loc, "bit " + std::to_string(e.bit) + " is outside " + base_type->name +
                                " (bits 0.." + std::to_string(r->bits - 1) + ")");
        return types_.error();
    }
    return types_.elementary(Elementary::BOOL);
}

// Resolves a structure's member or a block instance's input or output. Only the block case sets
// e.symbol, and target() relies on that to tell an input from an output when it refuses an
// assignment.
const Type* Checker::member(Expr& e) {
    const Type* bt = e.base ? expr(*e.base, nullptr) : types_.error();
    const Type* r = bt->resolved();
    if (r->is_error()) return types_.error();
    const std::string key = e.name.key.empty() ? upper(e.name.text) : e.name.key;
    if (r->kind == Type::Kind::structure) {
        // A structure member has no symbol of its own; target() finds the variable behind it with
        // root_symbol().
        if (const StructMember* m = r->member(key)) return m->type;
        std::vector<std::string> names;
        for (const auto& m : r->members) names.push_back(m.name);
        auto& d = diags_.error(e.name.loc, r->name + " has no member '" + e.name.text + "'");
        d.suggestion = closest_name(e.name.text, names);
        for (const auto& m : r->members) {
            if (m.name == d.suggestion)
                d.notes.push_back({m.loc, "'" + m.name + "' declared here"});
        }
        return types_.error();
    }
    if (r->kind == Type::Kind::function_block) {
        const Pou* p = r->pou;
        Symbol* v = p->find(key);
        if (v != nullptr && (v->section == VarSection::input || v->section == VarSection::output)) {
            e.symbol = v;
            return v->type;
        }
        // The name exists but is in neither the input nor the output section, so the message says
        // so rather than suggesting a similar name.
        if (v != nullptr) {
            diags_.error(e.name.loc, "'" + v->name + "' is internal to " + p->name +
                                         " and cannot be read from outside");
            return types_.error();
        }
        std::vector<std::string> names;
        // Suggestions are limited to what could really be accessed from outside the block.
        for (const Symbol* x : p->variables) {
            if (x->section == VarSection::input || x->section == VarSection::output)
                names.push_back(x->name);
        }
        auto& d =
            diags_.error(e.name.loc, p->name + " has no input or output '" + e.name.text + "'");
        d.suggestion = closest_name(e.name.text, names);
        // find() takes an upper-case key while the suggestion is in its declared spelling. An
        // empty suggestion is not looked up.
        if (Symbol* c = d.suggestion.empty() ? nullptr : p->find(upper(d.suggestion))) {
            if (c->loc.valid()) d.notes.push_back({c->loc, "'" + c->name + "' declared here"});
        }
        return types_.error();
    }
    diags_.error(e.name.loc, "a value of type " + bt->name + " has no members");
    return types_.error();
}

// Types the base and all indices, then checks kind, number and constant bounds. The indices come
// before the checks on the base, so mistakes inside them are reported even when the base is wrong.
// DINT is only the context for literals; any integer type is accepted.
const Type* Checker::index(Expr& e) {
    const Type* bt = e.base ? expr(*e.base, nullptr) : types_.error();
    const Type* r = bt->resolved();
    for (auto& i : e.indices) {
        const Type* it = expr(*i, types_.elementary(Elementary::DINT));
        if (!it->is_error() && !it->is_integer()) {
            diags_.error(i->loc, "an array index must be an integer, found " + it->name);
        }
    }
    if (r->is_error()) return types_.error();
    if (r->kind != Type::Kind::array) {
        diags_.error(e.loc, "a value of type " + bt->name + " cannot be indexed");
        return types_.error();
    }
    if (e.indices.size() != r->dims.size()) {
        diags_.error(e.loc, r->name + " needs " + std::to_string(r->dims.size()) + " index" +
                                (r->dims.size() == 1 ? "" : "es") + ", found " +
                                std::to_string(e.indices.size()));
        return types_.error();
    }
    for (std::size_t k = 0; k < e.indices.size(); ++k) {
        Expr& i = *e.indices[k];
        // The integer test is repeated because an index of another type was reported above without
        // stopping, and its constant must not be read as an integer.
        if (i.constant && i.folded && i.type->is_integer()) {
            // The comparison is made in 128 bits, so a large unsigned constant does not turn
            // negative before it meets the bounds. Both bounds are inclusive: for 1..10 both 0 and
            // 11 are refused.
            const Int128 v = to_int(*i.folded);
            if (v < r->dims[k].low || v > r->dims[k].high) {
                diags_.error(i.loc, "index " + int_text(v) + " is out of bounds " +
                                        std::to_string(r->dims[k].low) + ".." +
                                        std::to_string(r->dims[k].high));
            }
        }
    }
    // An index out of bounds does not make the result an error, since the element's type is known
    // and the surrounding expression can still be checked.
    return r->element;
}

// Handles a minus directly before an untyped integer literal as one value, and any other operand
// by typing it first and then checking the operator against its type.
const Type* Checker::unary(Expr& e, const Type* expected) {
    if (!e.lhs) return types_.error();
    Expr& a = *e.lhs;
    if (e.unary_op == UnaryOp::negate && a.kind == Expr::Kind::literal &&
        a.literal.type_prefix.empty() && a.literal.kind == LiteralValue::Kind::integer) {
        // -128 fits SINT although 128 does not: check the negated value.
        LiteralValue neg = a.literal;
        // A zero keeps its positive sign, so -0 is stored as plain 0.
        neg.negative = !neg.negative && neg.magnitude != 0;
        const Type* exp = expected ? expected->resolved() : nullptr;
        // As in literal(), a numeric context decides, otherwise the first type that fits:
        // -2147483648 is still a DINT, while -2147483649 becomes LINT.
        const Type* t = exp != nullptr && (exp->is_integer() || exp->in(ANY_BIT | ANY_REAL))
                            ? expected
                        : integer_fits(neg, types_.elementary(Elementary::DINT))
                            ? types_.elementary(Elementary::DINT)
                            : types_.elementary(Elementary::LINT);
        if (!t->in(ANY_REAL) && !integer_fits(neg, t)) {
            diags_.error(e.loc, "literal " + value_text(neg) + " does not fit " + t->name + " (" +
                                    range_text(t) + ")");
            return types_.error();
        }
        // literal() is bypassed on this path, so the operand's type and value have to be filled in
        // here. The operand keeps the number without the minus, such as 128, and the negated value
        // belongs to e.
        a.type = t;
        a.constant = true;
        a.folded = t->in(ANY_REAL) ? from_real(to_real(a.literal)) : a.literal;
        e.constant = true;
        e.folded = t->in(ANY_REAL) ? from_real(to_real(neg)) : neg;
        return t;
    }
    // The context passes through the operator, so a literal deeper in the operand can still take
    // its type from it.
    const Type* t = expr(a, expected);
    if (t->is_error()) return t;
    const Type* v = value_type(t);
    if (e.unary_op == UnaryOp::not_) {
        if (!v->in(ANY_BIT)) {
            diags_.error(e.loc, "NOT needs a BOOL or bit-string operand, found " + t->name);
            return types_.error();
        }
    } else if (!v->in(ANY_SIGNED | ANY_REAL | ANY_DURATION)) {
        diags_.error(e.loc, std::string("unary '") + (e.unary_op == UnaryOp::negate ? "-" : "+") +
                                "' needs a signed number or a TIME, found " + t->name);
        return types_.error();
    }
    if (a.constant && a.folded) {
        if (auto f = fold_unary(e.unary_op, *a.folded, v)) {
            e.constant = true;
            e.folded = f;
        }
    }
    // The result has the base type, not the subrange: negating a variable of 1..10 gives values
    // outside that range.
    return v;
}

const Type* Checker::common_integer(const Type* a, const Type* b) const {
    // A signed and an unsigned integer meet in the smallest signed type that holds both (INT
    // and UINT in DINT): both conversions are lossless.
    if (!a->in(ANY_INT) || !b->in(ANY_INT)) return nullptr;
    // Goes from small to large, so the first hit is the narrowest: SINT with USINT gives INT, and
    // DINT with UDINT gives LINT. A signed type with ULINT finds nothing, because no signed type
    // here holds all of ULINT, and the result is null.
    for (Elementary e : {Elementary::SINT, Elementary::INT, Elementary::DINT, Elementary::LINT}) {
        const Type* t = types_.elementary(e);
        if (implicitly_convertible(a, t) && implicitly_convertible(b, t)) return t;
    }
    return nullptr;
}

// Brings both operands to one type, converting whichever node needs it, and returns that type or
// null if there is none. Subranges are compared by their base type. A direct widening is tried
// before the common signed type, so INT with DINT converts only the INT side.
const Type* Checker::unify(Expr& a, Expr& b) {
    const Type* ta = value_type(a.type);
    const Type* tb = value_type(b.type);
    if (ta == tb) return ta;
    if (ta->in(ANY_STRING) && tb->in(ANY_STRING)) {
        const Type* s = types_.elementary(Elementary::STRING);
        convert(a, s);
        convert(b, s);
        return s;
    }
    if (implicitly_convertible(ta, tb)) {
        convert(a, tb);
        return tb;
    }
    if (implicitly_convertible(tb, ta)) {
        convert(b, ta);
        return ta;
    }
    if (const Type* c = common_integer(ta, tb)) {
        convert(a, c);
        convert(b, c);
        return c;
    }
    return nullptr;
}

// Types both operands, finds the type they are computed in (operand) and the type of the outcome
// (result), then folds if both are constant. Three routes lead there: power, date and duration
// arithmetic, and everything else through unify(). The operands must be typed before any of these,
// since the routes read their types.
const Type* Checker::binary(Expr& e, const Type* expected) {
    if (!e.lhs || !e.rhs) return types_.error();
    Expr& a = *e.lhs;
    Expr& b = *e.rhs;
    const BinaryOp op = e.binary_op;
    const bool cmp = is_comparison(op);
    // The context's type reaches the operands' literals only where it is their type too.
    const Type* down = nullptr;
    if (!cmp && expected != nullptr) {
        // With a REAL context, 1 / 2 has both literals typed REAL, so it is a real division and
        // not one of two DINTs.
        if (is_logical(op) ? expected->in(ANY_BIT) : expected->in(ANY_NUM | ANY_DURATION))
            down = expected;
    }
    // A literal base such as the 2 in 2 ** 3 must become a real, as the operator accepts no
    // integer base. The exponent is typed on its own and may stay an integer.
    if (op == BinaryOp::power) {
        expr(a,
             down != nullptr && down->in(ANY_REAL) ? down : types_.elementary(Elementary::LREAL));
        expr(b, nullptr);
    } else if (untyped(a) && !untyped(b)) {
        // The typed side goes first although it stands on the right: in 1 + x with x a LINT, the 1
        // can then become LINT at once.
        const Type* tb = expr(b, down);
        // A number next to a duration, as in 2 * T#1s, must not take the duration's type.
        // Otherwise value_type() is used, so that a literal beside a subrange of 0..3 may be 5.
        expr(a, tb->in(ANY_DURATION | ANY_DATE) ? nullptr : value_type(tb));
    } else {
        const Type* ta = expr(a, down);
        expr(b,
             untyped(b) && !untyped(a) && !ta->in(ANY_DURATION | ANY_DATE) ? value_type(ta) : down);
    }
    if (a.type->is_error() || b.type->is_error()) return types_.error();
    const Type* va = value_type(a.type);
    const Type* vb = value_type(b.type);

    const Type* result = nullptr;
    const Type* operand = nullptr;
    auto bad = [&]() {
        diags_.error(e.loc, std::string("operator '") + op_text(op) + "' is not defined for " +
                                a.type->name + " and " + b.type->name);
        return types_.error();
    };
    if (op == BinaryOp::power) {
        if (!va->in(ANY_REAL) || !vb->in(ANY_NUM)) {
            diags_.error(e.loc, "'**' needs a REAL or LREAL base and a number exponent, found " +
                                    a.type->name + " ** " + b.type->name);
            return types_.error();
        }
        // The result follows the base alone; the exponent is not converted.
        result = operand = va;
    } else if (!cmp && (date_like(va) || date_like(vb))) {
        using E = Elementary;
        const Type* time = types_.elementary(E::TIME);
        if (op == BinaryOp::add) {
            // The duration has to stand on the right: TOD + TIME gives TOD, but TIME + TOD is
            // refused. DATE is not accepted with a TIME at all.
            if (is_elem(vb, E::TIME) &&
                (is_elem(va, E::TIME) || is_elem(va, E::TOD) || is_elem(va, E::DT)))
                result = va;
        } else if (op == BinaryOp::sub) {
            if (is_elem(vb, E::TIME) &&
                (is_elem(va, E::TIME) || is_elem(va, E::TOD) || is_elem(va, E::DT)))
                result = va;
            else if (va == vb && va->in(ANY_DATE))
                result = time;
        } else if (op == BinaryOp::mul) {
            // A factor may stand on either side, while division below allows only a TIME divided
            // by a number.
            if (is_elem(va, E::TIME) && vb->in(ANY_NUM))
                result = time;
            else if (is_elem(vb, E::TIME) && va->in(ANY_NUM))
                result = time;
        } else if (op == BinaryOp::div) {
            if (is_elem(va, E::TIME) && vb->in(ANY_NUM)) result = time;
        }
        if (result == nullptr) return bad();
        operand = va;
    } else {
        operand = unify(a, b);
        if (operand == nullptr) {
            std::string msg = std::string("type mismatch in '") + op_text(op) +
                              "': " + a.type->name + " and " + b.type->name;
            const std::string fa = conversion_name(a.type), fb = conversion_name(b.type);
            if (!fa.empty() && !fb.empty() &&
                out_.std_functions->find(fb + "_TO_" + fa) != nullptr) {
                msg += "; convert one explicitly, e.g. with " + fb + "_TO_" + fa;
            }
            diags_.error(e.loc, msg);
            return types_.error();
        }
        // unify() only proves that the operands agree, not that the operator makes sense for them:
        // two BOOLs agree but cannot be added.
        uint32_t need = 0;
        const char* need_text = "";
        switch (op) {
            case BinaryOp::add:
            case BinaryOp::sub:
            case BinaryOp::mul:
            case BinaryOp::div:
                need = ANY_NUM;
                need_text = "numbers";
                break;
            case BinaryOp::mod:
                need = ANY_INT;
                need_text = "integers";
                break;
            case BinaryOp::and_:
            case BinaryOp::or_:
            case BinaryOp::xor_:
                need = ANY_BIT;
                need_text = "BOOL or bit-string operands";
                break;
            default:
                need = ANY_ELEMENTARY | ANY_DERIVED;
                need_text = "comparable operands";
                break;
        }
        const bool ok =
            operand->in(need) &&
            !(cmp && (operand->is(Type::Kind::array) || operand->is(Type::Kind::structure)));
        if (!ok) {
            diags_.error(e.loc, std::string("operator '") + op_text(op) + "' needs " + need_text +
                                    ", found " + operand->name);
            return types_.error();
        }
        result = cmp ? types_.elementary(Elementary::BOOL) : operand;
    }
    // Folding waits until the operands are converted, because convert() also updates their folded
    // values. When fold_binary() gives nothing, the expression keeps its type and is simply not
    // constant.
    if (a.constant && b.constant && a.folded && b.folded) {
        if (auto f = fold_binary(op, *a.folded, *b.folded, operand, result)) {
            // A constant result too large for its type is an error at once: 2147483647 + 1 in DINT
            // would need 2147483648.
            if (f->overflow) {
                diags_.error(
                    e.loc,
                    "the constant value of this expression is out of the range of " + result->name);
                return types_.error();
            }
            e.constant = true;
            e.folded = f;
        }
    }
    return result;
}

// Follows member, index and bit accesses down to the variable they start from, so a[i].b leads to
// a. Gives null when the chain does not end in a name, and also when that name was not resolved.
static const Symbol* root_symbol(const Expr& e) {
    const Expr* x = &e;
    while ((x->kind == Expr::Kind::member || x->kind == Expr::Kind::index ||
            x->kind == Expr::Kind::bit) &&
           x->base)
        x = x->base.get();
    return x->kind == Expr::Kind::name ? x->symbol : nullptr;
}

// Types the left side of an assignment and refuses what cannot be written. The expression is typed
// first, because the later checks read the symbols that expr() sets. Each refusal returns the
// error type, which keeps the callers' further checks quiet.
const Type* Checker::target(Expr& e) {
    if (e.kind == Expr::Kind::bit && e.base) {
        // The bit's variable is the one assigned: its own checks first.
        e.type = bit(e, target(*e.base));
        return e.type;
    }
    if (e.kind != Expr::Kind::name && e.kind != Expr::Kind::member && e.kind != Expr::Kind::index) {
        // Typed all the same, so that mistakes inside the expression are reported too.
        expr(e, nullptr);
        diags_.error(e.loc, "this expression cannot be assigned");
        return types_.error();
    }
    const Type* t = expr(e, nullptr);
    if (t->is_error()) return t;
    // Inputs and outputs of an instance can be read through member(), so writing them has to be
    // stopped here.
    if (e.kind == Expr::Kind::member && e.base && e.base->type &&
        e.base->type->is(Type::Kind::function_block) && e.symbol != nullptr) {
        const std::string inst =
            e.base->kind == Expr::Kind::name ? e.base->name.text : "the instance";
        if (e.symbol->section == VarSection::input) {
            diags_.error(e.loc, "cannot assign the input '" + e.symbol->name +
                                    "' of block instance '" + inst +
                                    "' from outside; pass it in the call: " + inst + "(" +
                                    e.symbol->name + " := ...)");
        } else {
            diags_.error(e.loc, "cannot assign the output '" + e.symbol->name +
                                    "' of block instance '" + inst + "'");
        }
        return types_.error();
    }
    const Symbol* root = root_symbol(e);
    if (root != nullptr) {
        // expr() accepts an enumeration value as an ordinary name, so only this check keeps it off
        // the left side.
        if (root->kind == Symbol::Kind::enum_value) {
            diags_.error(e.loc, "cannot assign to the enumeration value '" + root->name + "'");
            return types_.error();
        }
        if (root->kind != Symbol::Kind::variable) return types_.error();
        // Chooses the declaration the note points at. If the linked global is CONSTANT, assignment
        // is refused even when the local symbol is not marked so, and the note leads to the
        // global.
        const Symbol* decl =
            root->global != nullptr && root->global->constant ? root->global : root;
        if (root->constant || decl->constant) {
            auto& d =
                diags_.error(e.loc, "cannot assign to '" + root->name + "': it is a CONSTANT");
            if (decl->loc.valid())
                d.notes.push_back({decl->loc, "'" + decl->name + "' declared CONSTANT here"});
            return types_.error();
        }
        for (const auto& fc : for_controls_) {
            // Compares the symbol, not the text, with the control variables recorded in
            // for_controls_. Only the plain name is meant: an array element or member has another
            // kind and passes.
            if (fc.var == root && e.kind == Expr::Kind::name) {
                auto& d = diags_.error(e.loc, "the FOR control variable '" + root->name +
                                                  "' cannot be assigned in the loop's body");
                d.notes.push_back({fc.loc, "the FOR loop is here"});
                return types_.error();
            }
        }
    }
    // Strips every array level, so an array of arrays of block instances is refused just like a
    // single instance.
    const Type* inner = t->resolved();
    while (inner->kind == Type::Kind::array) inner = inner->element->resolved();
    if (inner->kind == Type::Kind::function_block) {
        diags_.error(e.loc, t->is(Type::Kind::array)
                                ? "an array of block instances cannot be assigned"
                                : "a block instance cannot be assigned");
        return types_.error();
    }
    return t;
}

}  // namespace tavorin::stc::sema
