// Random well-typed expressions over the numeric types, printed as ST with the fewest
// parentheses the precedence allows (MOD as the operator or the function, at random), compiled into
// one program and run for one cycle; each result must equal what an independent evaluator here
// computes: wrapping integers on 128-bit arithmetic, truncating division, 0 for a zero divisor,
// round-half-even saturating conversions.
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "tests/compiler/codegen/harness.h"

namespace tv_codegen_test {
namespace {

// 128 bits hold every value of the 64-bit types, signed or unsigned, and their sums and
// differences, so eval can compute exactly first and wrap afterwards.
__extension__ typedef __int128 i128;
__extension__ typedef unsigned __int128 u128;

struct TypeDesc {
    const char* name;
    int bits;  // 0 for the reals
    bool is_signed;
};
// Types are passed around as indexes into this table. The order matters: the code below tests for
// REAL as index 8, so an entry added before it would break those tests.
const TypeDesc kTypes[] = {{"SINT", 8, true},    {"INT", 16, true},    {"DINT", 32, true},
                           {"LINT", 64, true},   {"USINT", 8, false},  {"UINT", 16, false},
                           {"UDINT", 32, false}, {"ULINT", 64, false}, {"REAL", 0, true},
                           {"LREAL", 0, true}};
constexpr int kTypeCount = sizeof kTypes / sizeof kTypes[0];
bool is_real(int t) {
    return kTypes[t].bits == 0;
}

// A value of type t: integers as their 128-bit value (already in range), reals as double
// (REAL values are floats widened exactly).
struct Value {
    i128 i = 0;
    double r = 0;
};

// Brings v into the range of integer type t, modulo 2 to its width. The C++ remainder takes the
// sign of v, so a negative one is moved up by m; for signed types the upper half is then moved
// down. For SINT, 128 becomes -128; for USINT, -1 becomes 255. It must not be called for a real
// type, whose bits are 0.
i128 wrap(i128 v, int t) {
    const int bits = kTypes[t].bits;
    const i128 m = static_cast<i128>(1) << bits;
    i128 u = v % m;
    if (u < 0) u += m;
    if (kTypes[t].is_signed && u >= m / 2) u -= m;
    return u;
}

// Clamps r to the range of integer type t, with NaN giving 0. The caller rounds first, because the
// final cast merely cuts off a fraction.
i128 saturate(double r, int t) {
    if (std::isnan(r)) return 0;
    const int bits = kTypes[t].bits;
    // hi is one past the maximum, so 128 for SINT. It is a power of two and therefore exact in
    // floating point, which the maximum of a 64-bit type is not in a double.
    const long double hi =
        kTypes[t].is_signed ? std::ldexp(1.0L, bits - 1) : std::ldexp(1.0L, bits);
    const long double lo = kTypes[t].is_signed ? -hi : 0.0L;
    const long double x = r;
    if (x >= hi) return (static_cast<i128>(1) << (kTypes[t].is_signed ? bits - 1 : bits)) - 1;
    if (x < lo) return kTypes[t].is_signed ? -(static_cast<i128>(1) << (bits - 1)) : 0;
    return static_cast<i128>(x);
}

std::string int_text(i128 v) {
    if (v == 0) return "0";
    const bool neg = v < 0;
    // Adding 1 before negating keeps the smallest i128 from overflowing. For -128 this is 127 + 1,
    // so the digits are those of 128.
    u128 u = neg ? static_cast<u128>(-(v + 1)) + 1 : static_cast<u128>(v);
    std::string s;
    while (u) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    return neg ? "-" + s : s;
}

// One node of an expression tree; type is the index of its result type. A var uses only var_index,
// unary_neg and convert use a alone, and the other kinds use both a and b. For convert the source
// type is that of a.
struct Node {
    enum Kind { var, unary_neg, add, sub, mul, div, mod, convert } kind = var;
    int type = 0;
    int var_index = 0;
    bool call_form = false;  // mod: MOD(a, b) rather than a MOD b
    std::unique_ptr<Node> a, b;
};

struct Generator {
    std::mt19937_64 rng;
    // Entry i is the variable printed as Vi, and eval reads its value from here, so entries may be
    // appended but not reordered or removed once a node refers to them.
    std::vector<std::pair<int, Value>> vars;  // type, initial value

    explicit Generator(uint64_t seed) : rng(seed) {}

    // Gives 0 to n - 1, so n must be positive.
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint64_t>(n)); }

    Value random_value(int t) {
        Value v;
        if (is_real(t)) {
            // Eighths up to a few thousand: exact in REAL and as decimal text.
            const double r = static_cast<double>(static_cast<int64_t>(rng() % 64001) - 32000) / 8.0;
            v.r = t == 8 ? static_cast<double>(static_cast<float>(r)) : r;
            // Extra zeros make division by zero frequent enough to produce infinities and NaN in
            // the real expressions.
            if (pick(8) == 0) v.r = 0;
            return v;
        }
        const int bits = kTypes[t].bits;
        i128 raw;
        // The four cases are equally likely, so half of the integers sit at the ends of the range,
        // where wrapping and saturation show.
        switch (pick(4)) {
            case 0:
                raw = pick(7) - 3;
                break;  // small, zero included
            case 1:
                raw = wrap(static_cast<i128>(rng()), t);
                break;  // anything
            case 2:
                raw = kTypes[t].is_signed ? -(static_cast<i128>(1) << (bits - 1)) : 0;
                break;  // MIN
            default:
                raw = kTypes[t].is_signed ? (static_cast<i128>(1) << (bits - 1)) - 1
                                          : (static_cast<i128>(1) << bits) - 1;  // MAX
        }
        // Needed for the small values on unsigned types: -3 becomes 253 for USINT. The other cases
        // are already in range.
        v.i = wrap(raw, t);
        return v;
    }

    // Builds a random tree whose result has type t. Of ten choices, two give a variable, one a
    // negation, one a conversion and six a binary operator. At depth 0 only a variable is
    // possible, which ends the recursion.
    std::unique_ptr<Node> make(int t, int depth) {
        auto n = std::make_unique<Node>();
        n->type = t;
        const int choice = depth <= 0 ? 0 : pick(10);
        if (choice <= 1) {
            n->kind = Node::var;
            // The index is the size before the push, so it has to be read first. Each leaf gets a
            // variable of its own.
            n->var_index = static_cast<int>(vars.size());
            vars.push_back({t, random_value(t)});
            return n;
        }
        // For an unsigned type this choice falls through to a binary operator.
        if (choice == 2 && kTypes[t].is_signed) {
            n->kind = Node::unary_neg;
            n->a = make(t, depth - 1);
            return n;
        }
        if (choice == 3) {
            n->kind = Node::convert;
            // Operands otherwise share the type of their parent, so a conversion is the one place
            // where the type may change within a tree.
            n->a = make(pick(kTypeCount), depth - 1);
            return n;
        }
        static const Node::Kind ops[] = {Node::add, Node::sub, Node::mul, Node::div, Node::mod};
        // MOD is for integers only. It must stay last in ops, because reals pick from the first
        // four.
        n->kind = ops[pick(is_real(t) ? 4 : 5)];
        n->a = make(t, depth - 1);
        n->b = make(t, depth - 1);
        n->call_form = n->kind == Node::mod && pick(2) == 0;
        return n;
    }
};

// A higher number binds tighter.
int precedence(const Node& n) {
    switch (n.kind) {
        case Node::add:
        case Node::sub:
            return 1;
        case Node::mul:
        case Node::div:
        case Node::mod:
            return 2;
        case Node::unary_neg:
            return 3;
        default:
            return 4;
    }
}

std::string print(const Node& n) {
    // Binary operators group from the left, so a right operand of equal precedence needs
    // parentheses: V0 - (V1 - V2) keeps them, while (V0 - V1) - V2 prints as V0 - V1 - V2.
    auto operand = [&](const Node& c, bool right) {
        const bool paren =
            precedence(c) < precedence(n) || (right && precedence(c) == precedence(n));
        return paren ? "(" + print(c) + ")" : print(c);
    };
    switch (n.kind) {
        case Node::var:
            return "V" + std::to_string(n.var_index);
        case Node::unary_neg: {
            // "- -x" is no ST: a negated negation or negative operand gets parentheses.
            const bool paren = precedence(*n.a) <= 3;
            return paren ? "-(" + print(*n.a) + ")" : "-" + print(*n.a);
        }
        case Node::convert:
            if (n.a->type == n.type) return print(*n.a);
            return std::string(kTypes[n.a->type].name) + "_TO_" + kTypes[n.type].name + "(" +
                   print(*n.a) + ")";
        case Node::mod:
            // The comma and the call's own parentheses separate the arguments, so they are printed
            // without going through operand.
            if (n.call_form) return "MOD(" + print(*n.a) + ", " + print(*n.b) + ")";
            break;
        default:
            break;
    }
    const char* op = n.kind == Node::add   ? " + "
                     : n.kind == Node::sub ? " - "
                     : n.kind == Node::mul ? " * "
                     : n.kind == Node::div ? " / "
                                           : " MOD ";
    return operand(*n.a, false) + op + operand(*n.b, true);
}

// Computes the value straight from the tree, without using the printed text. Integer results are
// wrapped at every node, as each operation in the program works in its own type and an overflow
// inside changes later divisions and conversions.
Value eval(const Node& n, const std::vector<std::pair<int, Value>>& vars) {
    const int t = n.type;
    const bool single = t == 8;
    // Rounds to float after each REAL operation, so no extra precision carries over into the next
    // one.
    auto real = [&](double x) {
        Value v;
        v.r = single ? static_cast<double>(static_cast<float>(x)) : x;
        return v;
    };
    // The initial value is still the current one, because the generated program assigns to the R
    // variables only.
    if (n.kind == Node::var) return vars[static_cast<std::size_t>(n.var_index)].second;
    if (n.kind == Node::convert) {
        const Value a = eval(*n.a, vars);
        const int f = n.a->type;
        Value v;
        if (is_real(t)) {
            if (is_real(f)) {
                v = real(a.r);
            } else if (single) {
                // Straight from the integer, as C++ converts: no rounding through double first.
                v.r = kTypes[f].is_signed
                          ? static_cast<double>(static_cast<float>(static_cast<int64_t>(a.i)))
                          : static_cast<double>(static_cast<float>(static_cast<uint64_t>(a.i)));
            } else {
                // ULINT values above INT64_MAX would turn negative if read as signed, hence the
                // two branches.
                v.r = kTypes[f].is_signed ? static_cast<double>(static_cast<int64_t>(a.i))
                                          : static_cast<double>(static_cast<uint64_t>(a.i));
            }
            if (single && is_real(f) && std::isfinite(a.r) &&
                std::fabs(a.r) > 3.4028234663852886e38)
                v.r = a.r > 0 ? INFINITY : -INFINITY;
        } else if (is_real(f)) {
            // nearbyint rounds halves to even in the default rounding mode, so 2.5 gives 2 and 3.5
            // gives 4. NaN passes through it and becomes 0 in saturate.
            v.i = saturate(std::nearbyint(a.r), t);
        } else {
            v.i = wrap(a.i, t);
        }
        return v;
    }
    const Value a = eval(*n.a, vars);
    if (n.kind == Node::unary_neg) {
        Value v;
        if (is_real(t)) return real(-a.r);
        // Negating the minimum wraps: for SINT, 128 comes back as -128. For unsigned types the
        // generator makes no negation.
        v.i = wrap(-a.i, t);
        return v;
    }
    const Value b = eval(*n.b, vars);
    if (is_real(t)) {
        if (single) {
            // The operands are floats held in doubles, so these casts lose nothing and the
            // operation itself runs in float.
            const float x = static_cast<float>(a.r), y = static_cast<float>(b.r);
            switch (n.kind) {
                case Node::add:
                    return real(static_cast<double>(x + y));
                case Node::sub:
                    return real(static_cast<double>(x - y));
                case Node::mul:
                    return real(static_cast<double>(x * y));
                default:
                    return real(static_cast<double>(x / y));
            }
        }
        switch (n.kind) {
            case Node::add:
                return real(a.r + b.r);
            case Node::sub:
                return real(a.r - b.r);
            case Node::mul:
                return real(a.r * b.r);
            default:
                return real(a.r / b.r);
        }
    }
    Value v;
    switch (n.kind) {
        case Node::add:
            v.i = wrap(a.i + b.i, t);
            break;
        case Node::sub:
            v.i = wrap(a.i - b.i, t);
            break;
        case Node::mul: {
            // The product of two 64-bit values can exceed 128 bits signed: wrap the factors first
            // through unsigned 128-bit arithmetic, which is modular.
            const u128 p = static_cast<u128>(a.i) * static_cast<u128>(b.i);
            // The low 64 bits are enough, as no type is wider and each smaller modulus divides 2
            // to the 64th. For SINT, -1 * 2 leaves 2 to the 64th less 2, which wrap turns into -2.
            v.i = wrap(static_cast<i128>(p & ((static_cast<u128>(1) << 64) - 1)), t);
            break;
        }
        case Node::div:
            // The zero test must come first, since C++ leaves division by zero undefined. The
            // minimum divided by -1 is exact in 128 bits and then wraps back to the minimum.
            v.i = b.i == 0 ? 0 : wrap(a.i / b.i, t);
            break;
        default:
            v.i = b.i == 0 ? 0 : wrap(a.i % b.i, t);
            break;
    }
    return v;
}

std::string literal(int t, const Value& v) {
    if (is_real(t)) {
        char buf[64];
        // 17 significant digits are enough to read back the same double.
        std::snprintf(buf, sizeof buf, "%.17g", v.r);
        std::string s = buf;
        // Without a point or an exponent, a whole number such as 5 would look like an integer
        // literal, so it becomes 5.0.
        if (s.find_first_of(".e") == std::string::npos) s += ".0";
        return std::string(kTypes[t].name) + "#" + s;
    }
    return std::string(kTypes[t].name) + "#" + int_text(v.i);
}

TEST(RandomExpressions, GeneratedCodeAgreesWithAnIndependentEvaluator) {
    const uint64_t seed = 20261226;
    Generator g(seed);
    std::vector<std::unique_ptr<Node>> exprs;
    // This loop has to finish before the declarations are written, because make fills g.vars as it
    // goes. Depths run from 1 to 4, so an expression has at most 16 leaves.
    for (int i = 0; i < 300; ++i) exprs.push_back(g.make(g.pick(kTypeCount), 1 + g.pick(4)));
    std::string src = "PROGRAM RANDOM_EXPRESSIONS\nVAR\n";
    for (std::size_t i = 0; i < g.vars.size(); ++i)
        src += "    V" + std::to_string(i) + " : " + kTypes[g.vars[i].first].name +
               " := " + literal(g.vars[i].first, g.vars[i].second) + ";\n";
    // Each result variable has the type of its expression, so the assignment adds no conversion of
    // its own.
    for (std::size_t i = 0; i < exprs.size(); ++i)
        src += "    R" + std::to_string(i) + " : " + kTypes[exprs[i]->type].name + ";\n";
    src += "END_VAR\n";
    for (std::size_t i = 0; i < exprs.size(); ++i)
        src += "R" + std::to_string(i) + " := " + print(*exprs[i]) + ";\n";
    src += "END_PROGRAM\n";

    Module m({{"random.st", src}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    m.run(1);
    for (std::size_t i = 0; i < exprs.size(); ++i) {
        const std::string path = "RES0.INSTANCE0.R" + std::to_string(i);
        const Value want = eval(*exprs[i], g.vars);
        const int t = exprs[i]->type;
        std::string expected;
        if (is_real(t)) {
            char buf[64];
            // Results are compared as text, so the format here has to match that of m.text. 9
            // digits tell any two floats apart and 17 any two doubles, so equal text means equal
            // values.
            std::snprintf(buf, sizeof buf, t == 8 ? "%.9g" : "%.17g", want.r);
            expected = buf;
        } else {
            expected = int_text(want.i);
        }
        const std::string got = m.text(path);
        // The sign of a NaN is not significant, and printf may show it, so both spellings are
        // accepted.
        const bool both_nan = std::isnan(want.r) && (got == "nan" || got == "-nan");
        EXPECT_TRUE(got == expected || both_nan)
            << "R" << i << " : " << kTypes[t].name << " := " << print(*exprs[i]) << "  gave " << got
            << ", expected " << expected << " (seed " << seed << ")";
    }
}

}  // namespace
}  // namespace tv_codegen_test
