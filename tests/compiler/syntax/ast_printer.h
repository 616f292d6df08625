// A compact text form of the syntax tree for the parser's tests: expressions fully
// parenthesised, statements and declarations one per line with their parts.
#pragma once

#include <string>

#include "compiler/syntax/ast.h"

namespace tavorin::stc::testing {

// Turns a syntax tree back into one fixed text, so that parser tests can compare whole trees as
// strings. Expressions, initialisers, types and declarations return strings that are joined into
// larger ones; statements and variable blocks append to a shared output string and take an indent
// level. The compilation unit's overload drives them all. The overloads call each other
// recursively, so these declarations must come before the first definition. Optional parts are
// null pointers or empty optionals and are tested before use, while required parts are
// dereferenced without a test.
inline std::string print(const Expr& e);
inline std::string print(const Initializer& i);
inline std::string print(const TypeSpec& t);

// Prints the decoded value and not the source spelling, so 16#FF and 255 come out alike. The type
// prefix is kept for integers, reals, booleans and strings; the time and date kinds write their
// own fixed prefix.
inline std::string print_literal(const LiteralValue& v) {
    std::string prefix = v.type_prefix.empty() ? "" : v.type_prefix + "#";
    switch (v.kind) {
        case LiteralValue::Kind::integer:
            // The sign is stored apart from the magnitude and goes after the prefix: prefix INT,
            // negative, magnitude 5 gives INT#-5.
            return prefix + (v.negative ? "-" : "") + std::to_string(v.magnitude);
        case LiteralValue::Kind::real: {
            // %g writes at most six significant digits, so 32 bytes are ample. Reals that differ
            // only beyond the sixth digit print the same.
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "%g", v.real);
            // The trailing r tells a real from an integer: 1.0 prints as 1r and 2.5E3 as 2500r,
            // where %g alone would give 1 and 2500.
            return prefix + buffer + "r";
        }
        case LiteralValue::Kind::boolean:
            return prefix + (v.magnitude ? "TRUE" : "FALSE");
        case LiteralValue::Kind::string:
            // The text is already decoded and is not escaped again, so the source 'a$'b' prints as
            // 'a'b'.
            return prefix + "'" + v.text + "'";
        case LiteralValue::Kind::duration:
            // Normalised to seconds, so T#1h30m prints as T#5400s. Nanoseconds follow only when
            // they are not zero: T#1.5s gives T#1s500000000ns.
            return "T#" + std::to_string(v.seconds) + "s" +
                   (v.nanoseconds ? std::to_string(v.nanoseconds) + "ns" : "");
        case LiteralValue::Kind::date:
            // Dates, times of day and date-times show the stored count of seconds as a plain
            // number, without turning it back into a calendar form. Nanoseconds are not printed
            // for these three.
            return "D#" + std::to_string(v.seconds);
        case LiteralValue::Kind::time_of_day:
            return "TOD#" + std::to_string(v.seconds);
        case LiteralValue::Kind::date_time:
            return "DT#" + std::to_string(v.seconds);
    }
    // Reached only by a kind that has no case above. The switch has no default, which lets a
    // compiler warn when a new enumerator is left out.
    return "?";
}

// Gives one fixed spelling for each operator, whatever case the source used for words such as mod
// or xOr.
inline const char* binary_text(BinaryOp op) {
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
    return "?";
}

// Serves both calls and the connections of a program in a resource. No arguments give "()".
inline std::string print_args(const std::vector<Argument>& args) {
    std::string out = "(";
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i) out += ", ";
        const Argument& a = args[i];
        // NOT goes before the name, as in the source: a negated output Q1 bound to X prints as NOT
        // Q1 => X.
        if (a.negated) out += "NOT ";
        // A positional argument has no name and prints as its value alone. For a named one, the
        // output flag chooses between the two arrows.
        if (a.name) out += a.name->text + (a.output ? " => " : " := ");
        out += print(*a.value);
    }
    return out + ")";
}

// Only unary and binary nodes add parentheses, and they always do, so the text shows how the
// parser grouped operands: a + b * 2 prints as (a + (b * 2)). Parentheses written in the source
// leave no other trace here.
inline std::string print(const Expr& e) {
    switch (e.kind) {
        case Expr::Kind::literal:
            return print_literal(e.literal);
        case Expr::Kind::name:
            return e.name.text;
        case Expr::Kind::member:
            return print(*e.base) + "." + e.name.text;
        case Expr::Kind::bit:
            // Prints the bit number after a dot, so bit 3 of W reads W.3, in the same form as a
            // member access.
            return print(*e.base) + "." + std::to_string(e.bit);
        case Expr::Kind::index: {
            std::string out = print(*e.base) + "[";
            for (std::size_t i = 0; i < e.indices.size(); ++i) {
                out += (i ? ", " : "") + print(*e.indices[i]);
            }
            return out + "]";
        }
        case Expr::Kind::unary: {
            // NOT carries its own space, while the signs stand against their operand: (NOT x), but
            // (-x).
            const char* op = e.unary_op == UnaryOp::negate ? "-"
                             : e.unary_op == UnaryOp::plus ? "+"
                                                           : "NOT ";
            // The first piece must be a std::string, because adding two character pointers does
            // not compile.
            return std::string("(") + op + print(*e.lhs) + ")";
        }
        case Expr::Kind::binary:
            return "(" + print(*e.lhs) + " " + binary_text(e.binary_op) + " " + print(*e.rhs) + ")";
        case Expr::Kind::call:
            return print(*e.callee) + print_args(e.args);
        case Expr::Kind::typed_enum:
            // Printed without spaces, as COLOR#RED, just as a literal prints its type prefix.
            return e.type_name.text + "#" + e.name.text;
    }
    return "?";
}

inline std::string print(const Initializer& i) {
    switch (i.kind) {
        case Initializer::Kind::expr:
            return print(*i.expr);
        case Initializer::Kind::array: {
            std::string out = "[";
            for (std::size_t n = 0; n < i.items.size(); ++n) {
                if (n) out += ", ";
                const ArrayInitItem& item = i.items[n];
                // A repeated item keeps its count and is not expanded, so [1, 3(0)] stays as it
                // is. The value inside may be absent, which gives 3(); an item without a count
                // must have a value.
                if (item.repeat) {
                    out += print(*item.repeat) + "(" + (item.value ? print(*item.value) : "") + ")";
                } else {
                    out += print(*item.value);
                }
            }
            return out + "]";
        }
        // Uses round brackets, so a structure cannot be mistaken for an array initialiser: (X :=
        // 1r, Y := 2r).
        case Initializer::Kind::structure: {
            std::string out = "(";
            for (std::size_t n = 0; n < i.members.size(); ++n) {
                out += (n ? ", " : "") + i.members[n].member.text +
                       " := " + print(*i.members[n].value);
            }
            return out + ")";
        }
    }
    return "?";
}

// Must be defined before the TypeSpec overload, which calls it for structure members and has no
// earlier declaration to rely on. Names declared together stay together, as in A, B2 : INT, and
// the caller adds the semicolon.
inline std::string print(const VarDecl& d) {
    std::string out;
    for (std::size_t i = 0; i < d.names.size(); ++i) out += (i ? ", " : "") + d.names[i].text;
    if (d.at) out += " AT " + d.at->text;
    out += " : " + print(*d.type);
    if (d.init) out += " := " + print(*d.init);
    return out;
}

inline std::string print(const TypeSpec& t) {
    switch (t.kind) {
        case TypeSpec::Kind::named:
            return t.name.text;
        case TypeSpec::Kind::string:
            // Without a length only STRING is printed, so a test can tell an omitted length from a
            // written one.
            return t.string_length ? "STRING(" + print(*t.string_length) + ")" : "STRING";
        case TypeSpec::Kind::array: {
            std::string out = "ARRAY[";
            for (std::size_t i = 0; i < t.dims.size(); ++i) {
                // Bounds are expressions and are printed unevaluated: 0..HALF stays 0..HALF, and a
                // bound such as N - 1 appears as (N - 1).
                out += (i ? ", " : "") + print(*t.dims[i].low) + ".." + print(*t.dims[i].high);
            }
            return out + "] OF " + print(*t.element);
        }
        case TypeSpec::Kind::structure: {
            std::string out = "STRUCT ";
            // Members stay on one line, each followed by "; ", so a type can be embedded in a
            // declaration: STRUCT X : REAL; END_STRUCT.
            for (const VarDecl& m : t.members) out += print(m) + "; ";
            return out + "END_STRUCT";
        }
        case TypeSpec::Kind::enumeration: {
            std::string out = t.name.text + "(";
            for (std::size_t i = 0; i < t.enumerators.size(); ++i) {
                out += (i ? ", " : "") + t.enumerators[i].name.text;
                // Only values written in the source are shown: GREEN := 5, BLUE prints no number
                // for BLUE.
                if (t.enumerators[i].value) out += " := " + print(*t.enumerators[i].value);
            }
            return out + ")";
        }
        case TypeSpec::Kind::subrange:
            return t.name.text + "(" + print(*t.low) + ".." + print(*t.high) + ")";
    }
    return "?";
}

// Statements contain lists and lists contain statements, so one of the two has to be declared
// ahead.
inline void print(const StmtList& list, std::string& out, int indent);

// Appends whole lines to the output, each ending in a line break. Nested bodies are printed one
// level deeper, and the closing keyword returns to the level of the opening one.
inline void print(const Stmt& s, std::string& out, int indent) {
    // Two spaces a level. The indent must not be negative, since the cast would turn it into an
    // enormous length.
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    switch (s.kind) {
        case Stmt::Kind::assign:
            out += pad + print(*s.target) + " := " + print(*s.value) + ";\n";
            return;
        case Stmt::Kind::call:
            out += pad + print(*s.call) + ";\n";
            return;
        case Stmt::Kind::if_:
            // All conditions of one IF sit in a single list: index 0 prints IF, the later ones
            // ELSIF, and one END_IF closes them. A nested IF in an ELSE part therefore looks
            // different from an ELSIF.
            for (std::size_t i = 0; i < s.branches.size(); ++i) {
                out += pad + (i ? "ELSIF " : "IF ") + print(*s.branches[i].condition) + " THEN\n";
                print(s.branches[i].body, out, indent + 1);
            }
            // The flag is tested and not the body, so an ELSE with no statements still shows up.
            if (s.has_else) {
                out += pad + "ELSE\n";
                print(s.else_body, out, indent + 1);
            }
            out += pad + "END_IF;\n";
            return;
        case Stmt::Kind::case_:
            out += pad + "CASE " + print(*s.selector) + " OF\n";
            for (const CaseBranch& b : s.cases) {
                out += pad;
                for (std::size_t i = 0; i < b.labels.size(); ++i) {
                    out += (i ? ", " : "") + print(*b.labels[i].low);
                    // A single label has no upper bound; a range has both: the labels 3..5, 7
                    // print as "3..5, 7:".
                    if (b.labels[i].high) out += ".." + print(*b.labels[i].high);
                }
                out += ":\n";
                print(b.body, out, indent + 1);
            }
            if (s.has_else) {
                out += pad + "ELSE\n";
                print(s.else_body, out, indent + 1);
            }
            out += pad + "END_CASE;\n";
            return;
        case Stmt::Kind::for_:
            // A missing BY is left out and not shown as a step of 1, so the text tells whether the
            // source had one.
            out += pad + "FOR " + print(*s.control) + " := " + print(*s.from) + " TO " +
                   print(*s.to) + (s.by ? " BY " + print(*s.by) : "") + " DO\n";
            print(s.body, out, indent + 1);
            out += pad + "END_FOR;\n";
            return;
        case Stmt::Kind::while_:
            out += pad + "WHILE " + print(*s.condition) + " DO\n";
            print(s.body, out, indent + 1);
            out += pad + "END_WHILE;\n";
            return;
        case Stmt::Kind::repeat:
            out += pad + "REPEAT\n";
            print(s.body, out, indent + 1);
            // The condition is printed after the body, on the closing line, because REPEAT tests
            // it at the end.
            out += pad + "UNTIL " + print(*s.condition) + " END_REPEAT;\n";
            return;
        case Stmt::Kind::exit:
            out += pad + "EXIT;\n";
            return;
        case Stmt::Kind::continue_:
            out += pad + "CONTINUE;\n";
            return;
        case Stmt::Kind::return_:
            out += pad + "RETURN;\n";
            return;
        case Stmt::Kind::empty:
            // An empty statement is a node of its own and gets a line, so a stray semicolon is
            // visible in the text.
            out += pad + ";\n";
            return;
    }
}

inline void print(const StmtList& list, std::string& out, int indent) {
    for (const StmtPtr& s : list) print(*s, out, indent);
}

inline const char* section_text(VarSection s) {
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
    return "?";
}

// Puts the qualifiers in a fixed order after the section keyword, CONSTANT before RETAIN or
// NON_RETAIN, whatever the order in the source.
inline void print(const VarBlock& b, std::string& out, int indent) {
    const std::string pad(static_cast<std::size_t>(indent) * 2, ' ');
    out += pad + section_text(b.section);
    if (b.constant) out += " CONSTANT";
    // When the mode is neither of these two, nothing is printed.
    if (b.retain == RetainMode::retain) out += " RETAIN";
    if (b.retain == RetainMode::non_retain) out += " NON_RETAIN";
    out += "\n";
    for (const VarDecl& d : b.decls) out += pad + "  " + print(d) + ";\n";
    out += pad + "END_VAR\n";
}

// Prints all types first, then functions, blocks and programs, then configurations. Order within
// each group is kept, but the order between groups in the source is lost.
inline std::string print(const CompilationUnit& u) {
    std::string out;
    for (const TypeDecl& t : u.types) {
        out += "TYPE " + t.name.text + " : " + print(*t.type);
        if (t.init) out += " := " + print(*t.init);
        out += ";\n";
    }
    for (const PouDecl& p : u.pous) {
        out += p.kind == PouDecl::Kind::function         ? "FUNCTION "
               : p.kind == PouDecl::Kind::function_block ? "FUNCTION_BLOCK "
                                                         : "PROGRAM ";
        out += p.name.text;
        if (p.return_type) out += " : " + print(*p.return_type);
        for (const std::string& pragma : p.pragmas) out += " {" + pragma + "}";
        out += "\n";
        for (const VarBlock& b : p.vars) print(b, out, 1);
        print(p.body, out, 1);
        // The same END closes all three kinds; the first line of the unit tells them apart.
        out += "END\n";
    }
    for (const ConfigurationDecl& c : u.configurations) {
        out += "CONFIGURATION " + c.name.text + "\n";
        for (const VarBlock& b : c.globals) print(b, out, 1);
        for (const ResourceDecl& r : c.resources) {
            out += "  RESOURCE " + r.name.text + " ON " + r.on.text + "\n";
            for (const VarBlock& b : r.globals) print(b, out, 2);
            for (const TaskDecl& t : r.tasks) {
                out += "    TASK " + t.name.text + "(";
                if (t.interval) out += "INTERVAL := " + print(*t.interval);
                // The separator depends on whether an interval came first: PRIORITY alone gives
                // (PRIORITY := 1), both give (INTERVAL := T#1s, PRIORITY := 1).
                if (t.priority)
                    out +=
                        std::string(t.interval ? ", " : "") + "PRIORITY := " + print(*t.priority);
                if (t.single) out += ", SINGLE := " + print(*t.single);
                out += ");\n";
            }
            for (const ProgramConfig& p : r.programs) {
                out += "    PROGRAM " + p.instance.text + (p.task ? " WITH " + p.task->text : "") +
                       " : " + p.program.text;
                // Tested first because print_args would write "()" for a program without
                // connections.
                if (!p.connections.empty()) out += print_args(p.connections);
                out += ";\n";
            }
            out += "  END_RESOURCE\n";
        }
        out += "END_CONFIGURATION\n";
    }
    return out;
}

}  // namespace tavorin::stc::testing
