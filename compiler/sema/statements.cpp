// compiler/sema/statements.cpp
// Statements: assignments, calls, IF, CASE (integer and enumeration selectors, labels constant
// and not overlapping), FOR (an integer control variable the body does not assign), WHILE,
// REPEAT, EXIT and CONTINUE (only in loops), RETURN; unreachable statements are warned about.
#include <algorithm>

#include "compiler/sema/checker_impl.h"

namespace tavorin::stc::sema {

// Checks statement lists recursively: statements() walks one list, statement() dispatches on the
// kind, and the bodies nested in IF, CASE and loops come back to statements(). Expressions are
// typed on the way, against an expected type where the statement supplies one, and problems go to
// diags_ while the walk carries on. loops_ holds the loop nesting depth and for_controls_ the
// control variables of the enclosing FOR loops; both grow just around a loop body and shrink back
// after it. Reachability is tracked per list, so a RETURN inside an IF does not end the list
// around it.
void Checker::statements(StmtList& list) {
    bool ended = false;
    bool warned = false;
    for (auto& s : list) {
        if (!s) continue;
        // One warning per list, and none for an empty statement, so an extra semicolon after
        // RETURN stays quiet. Unreachable statements are still checked below.
        if (ended && !warned && s->kind != Stmt::Kind::empty) {
            diags_.warning(s->loc, "statement is unreachable");
            warned = true;
        }
        statement(*s);
        if (s->kind == Stmt::Kind::return_ || s->kind == Stmt::Kind::exit ||
            s->kind == Stmt::Kind::continue_) {
            ended = true;
        }
    }
}

void Checker::condition(Expr& e) {
    coerce(e, types_.elementary(Elementary::BOOL));
}

void Checker::statement(Stmt& s) {
    switch (s.kind) {
        case Stmt::Kind::assign: {
            if (!s.target || !s.value) return;
            // The target goes first because its type is what the value is coerced to. If it has no
            // usable type, the value is still checked, with no type expected.
            const Type* t = target(*s.target);
            if (t->is_error()) {
                expr(*s.value, nullptr);
                return;
            }
            coerce(*s.value, t);
            return;
        }
        case Stmt::Kind::call:
            if (s.call) {
                if (s.call->kind == Expr::Kind::call) {
                    // A block call's type is the block's, a function call's its result (discarded).
                    s.call->type = call(*s.call, nullptr, true);
                } else {
                    expr(*s.call, nullptr);
                    diags_.error(s.call->loc, "an expression is not a statement");
                }
            }
            return;
        case Stmt::Kind::if_:
            for (auto& b : s.branches) {
                if (b.condition) condition(*b.condition);
                statements(b.body);
            }
            statements(s.else_body);
            return;
        case Stmt::Kind::case_:
            case_statement(s);
            return;
        case Stmt::Kind::for_:
            for_statement(s);
            return;
        case Stmt::Kind::while_:
            if (s.condition) condition(*s.condition);
            // A depth rather than a flag: a WHILE inside a FOR takes it 1, 2, 1, so an EXIT after
            // the inner loop is still accepted.
            ++loops_;
            statements(s.body);
            --loops_;
            return;
        case Stmt::Kind::repeat:
            ++loops_;
            statements(s.body);
            --loops_;
            if (s.condition) condition(*s.condition);
            return;
        case Stmt::Kind::exit:
            if (loops_ == 0) diags_.error(s.loc, "EXIT outside a loop");
            return;
        case Stmt::Kind::continue_:
            if (loops_ == 0) diags_.error(s.loc, "CONTINUE outside a loop");
            return;
        case Stmt::Kind::return_:
        case Stmt::Kind::empty:
            return;
    }
}

void Checker::for_statement(Stmt& s) {
    // Stays the error type unless the control variable passes every test below; the bounds are
    // then checked without an expected type.
    const Type* ct = types_.error();
    const Symbol* control = nullptr;
    if (s.control) {
        Expr& c = *s.control;
        if (c.kind != Expr::Kind::name) {
            expr(c, nullptr);
            diags_.error(c.loc, "the FOR control variable must be a plain variable");
        } else {
            const Type* t = target(c);
            if (!t->is_error()) {
                if (!t->in(ANY_INT)) {
                    diags_.error(
                        c.loc,
                        "the FOR control variable must be an integer variable, found " + t->name);
                } else if (c.symbol != nullptr && (c.symbol->section == VarSection::in_out ||
                                                   c.symbol->section == VarSection::external)) {
                    diags_.error(c.loc, "the FOR control variable must be a local variable");
                } else {
                    ct = t;
                    control = c.symbol;
                }
            }
        }
    }
    // Start, end and step all take the control variable's type. They are checked before the
    // variable joins for_controls_, which covers the body only.
    for (ExprPtr* part : {&s.from, &s.to, &s.by}) {
        if (!*part) continue;
        if (ct->is_error())
            expr(**part, nullptr);
        else
            coerce(**part, ct);
    }
    // Only a constant step can be judged here; one computed at run time passes. The integer test
    // comes before to_int reads the folded value.
    if (s.by && s.by->constant && s.by->folded && s.by->type->is_integer() &&
        to_int(*s.by->folded) == 0) {
        diags_.error(s.by->loc, "a FOR step of 0 never ends the loop");
    }
    if (control != nullptr) for_controls_.push_back({control, s.loc});
    ++loops_;
    statements(s.body);
    --loops_;
    // Needs the same condition as the push, or an enclosing loop's entry would be removed.
    if (control != nullptr) for_controls_.pop_back();
}

void Checker::case_statement(Stmt& s) {
    const Type* st = types_.error();
    if (s.selector) {
        st = expr(*s.selector, nullptr);
        if (!st->is_error() && !st->is_integer() && !st->is(Type::Kind::enumeration)) {
            diags_.error(s.selector->loc,
                         "a CASE selector must be an integer or an enumeration, found " + st->name);
            st = types_.error();
        }
    }
    // A label already accepted, with both ends inclusive; a single value has low equal to high.
    // The list spans all branches of the CASE.
    struct Seen {
        Int128 low, high;
        SourceLoc loc;
    };
    std::vector<Seen> seen;
    for (auto& branch : s.cases) {
        for (auto& label : branch.labels) {
            std::optional<Int128> lo, hi;
            SourceLoc loc;
            for (int part = 0; part < 2; ++part) {
                ExprPtr& x = part == 0 ? label.low : label.high;
                if (!x) continue;
                if (part == 0) loc = x->loc;
                // With no usable selector type the labels are still checked as expressions, but lo
                // stays empty, so no range test follows.
                if (st->is_error()) {
                    expr(*x, nullptr);
                    continue;
                }
                coerce(*x, st);
                if (x->type->is_error()) continue;
                if (!x->constant || !x->folded) {
                    diags_.error(x->loc, "a CASE label must be a constant");
                    continue;
                }
                (part == 0 ? lo : hi) = to_int(*x->folded);
            }
            if (!lo) continue;
            // The upper end was written but gave no value. Without this, 1..x with a bad x would
            // be recorded as the single label 1.
            if (label.high && !hi) continue;
            if (!hi) hi = lo;
            if (label.high && label.low) {
                // Stretches the location over the whole range: for 10..20 with the low end at
                // offset 100 and the high end at 104, the length is 104 + 2 - 100 = 6.
                loc.length = label.high->loc.offset + label.high->loc.length - loc.offset;
            }
            if (*lo > *hi) {
                diags_.error(loc,
                             "CASE range " + int_text(*lo) + ".." + int_text(*hi) + " is empty");
                continue;
            }
            for (const auto& o : seen) {
                // Inclusive ranges overlap when each starts no later than the other ends: 5..7
                // meets 1..5 (5 <= 5, 1 <= 7) but not 1..4 (5 <= 4 fails).
                if (*lo <= o.high && o.low <= *hi) {
                    const std::string text =
                        *lo == *hi ? int_text(*lo) : int_text(*lo) + ".." + int_text(*hi);
                    auto& d =
                        diags_.error(loc, (*lo == *hi && o.low == o.high
                                               ? "duplicate CASE label " + text
                                               : "CASE label " + text + " overlaps another label"));
                    d.notes.push_back({o.loc, "previous label here"});
                    // One message per label, against the earliest clash. The label is still
                    // recorded, so later ones are compared with it too.
                    break;
                }
            }
            seen.push_back({*lo, *hi, loc});
        }
        statements(branch.body);
    }
    statements(s.else_body);
}

}  // namespace tavorin::stc::sema
