// compiler/sema/std_functions.cpp
// The standard functions of IEC 61131-3 as a table: each entry's parameters with their generic
// classes, whether it is extensible and how its result type follows from the operands.
#include <algorithm>

#include "compiler/sema/symbols.h"

namespace tavorin::stc::sema {

namespace {

using Op = StdFunction::Op;
using Result = StdFunction::Result;

// Builds the table of standard functions once, in the constructor, and answers lookups by name
// from it. Small helpers make the three kinds of parameter, and lambdas in the constructor turn
// them into entries of the common shapes. The conversions are generated from the list of type
// names, the rest is written out, and then the long spellings of the date types are added as
// copies. The name index comes last, when the table is complete; find() and names() only read.
StdParam gen(std::string name, uint32_t classes) {
    return StdParam{std::move(name), StdParam::Kind::generic, classes, Elementary::BOOL};
}
// Limited to a class of types but independent of the operand type T. The trailing BOOL only fills
// the field that fixed parameters use.
StdParam other(std::string name, uint32_t classes) {
    return StdParam{std::move(name), StdParam::Kind::other, classes, Elementary::BOOL};
}
StdParam fixed(std::string name, Elementary e) {
    return StdParam{std::move(name), StdParam::Kind::fixed, 0, e};
}

// Indexed by the numeric value of Elementary, so the order must match that enum. The strings also
// become parts of function names, as in INT_TO_REAL.
const char* const kElementaryNames[kElementaryCount] = {
    "REAL", "LREAL", "SINT", "INT",   "DINT",  "LINT", "USINT",  "UINT", "UDINT", "ULINT",
    "TIME", "BYTE",  "WORD", "DWORD", "LWORD", "BOOL", "STRING", "DATE", "TOD",   "DT",
};

}  // namespace

StdFunctions::StdFunctions() {
    auto add = [this](std::string name, Op op, std::vector<StdParam> params, Result result,
                      Elementary result_type = Elementary::BOOL, bool extensible = false) {
        StdFunction f;
        f.name = std::move(name);
        f.op = op;
        // Taken before params is moved from on the next line. For an extensible function it counts
        // the repeating parameter once: ADD needs 2 arguments, MUX 3 (K, IN0, IN1).
        f.min_args = static_cast<uint32_t>(params.size());
        f.params = std::move(params);
        f.result = result;
        f.result_type = result_type;
        f.extensible = extensible;
        table_.push_back(std::move(f));
    };
    auto unary = [&](const char* name, Op op, uint32_t classes) {
        add(name, op, {gen("IN", classes)}, Result::operand);
    };
    // The last parameter given is the one that repeats, so IN2 continues as IN3, IN4 and so on.
    auto extensible = [&](const char* name, Op op, uint32_t classes, Result result) {
        add(name, op, {gen("IN1", classes), gen("IN2", classes)}, result, Elementary::BOOL, true);
    };
    auto binary = [&](const char* name, Op op, uint32_t classes) {
        add(name, op, {gen("IN1", classes), gen("IN2", classes)}, Result::operand);
    };
    auto fixed2 = [&](const char* name, Op op, Elementary a, Elementary b, Elementary r) {
        add(name, op, {fixed("IN1", a), fixed("IN2", b)}, Result::fixed, r);
    };

    // Type conversions between every pair of elementary types.
    for (int i = 0; i < kElementaryCount; ++i) {
        for (int j = 0; j < kElementaryCount; ++j) {
            // No conversion from a type to itself: INT_TO_INT does not exist.
            if (i == j) continue;
            // Filled in by hand because add() does not set from and to, which the alias pass below
            // reads again.
            StdFunction f;
            f.name = std::string(kElementaryNames[i]) + "_TO_" + kElementaryNames[j];
            f.op = Op::convert;
            f.from = static_cast<Elementary>(i);
            f.to = static_cast<Elementary>(j);
            f.params = {fixed("IN", f.from)};
            f.min_args = 1;
            f.result = Result::fixed;
            f.result_type = f.to;
            table_.push_back(std::move(f));
        }
    }
    // The result type comes from the context of the call, so none is named here.
    add("TRUNC", Op::trunc, {gen("IN", ANY_REAL)}, Result::integer);

    // Arithmetic.
    extensible("ADD", Op::add, ANY_NUM, Result::operand);
    extensible("MUL", Op::mul, ANY_NUM, Result::operand);
    binary("SUB", Op::sub, ANY_NUM);
    binary("DIV", Op::div, ANY_NUM);
    binary("MOD", Op::mod, ANY_INT);
    // The exponent has its own type and does not affect the result: a REAL base with an INT
    // exponent gives REAL.
    add("EXPT", Op::expt, {gen("IN1", ANY_REAL), other("IN2", ANY_NUM)}, Result::operand);
    unary("MOVE", Op::move, ANY);
    unary("ABS", Op::abs, ANY_NUM);
    unary("SQRT", Op::sqrt, ANY_REAL);
    unary("LN", Op::ln, ANY_REAL);
    unary("LOG", Op::log, ANY_REAL);
    unary("EXP", Op::exp, ANY_REAL);
    unary("SIN", Op::sin, ANY_REAL);
    unary("COS", Op::cos, ANY_REAL);
    unary("TAN", Op::tan, ANY_REAL);
    unary("ASIN", Op::asin, ANY_REAL);
    unary("ACOS", Op::acos, ANY_REAL);
    unary("ATAN", Op::atan, ANY_REAL);

    // Bit strings.
    for (auto [name, op] : {std::pair{"SHL", Op::shl}, std::pair{"SHR", Op::shr},
                            std::pair{"ROL", Op::rol}, std::pair{"ROR", Op::ror}}) {
        // The count N may be of any integer type; the result keeps the type of IN, so shifting a
        // WORD by an INT gives a WORD.
        add(name, op, {gen("IN", ANY_BIT), other("N", ANY_INT)}, Result::operand);
    }
    extensible("AND", Op::and_, ANY_BIT, Result::operand);
    extensible("OR", Op::or_, ANY_BIT, Result::operand);
    extensible("XOR", Op::xor_, ANY_BIT, Result::operand);
    unary("NOT", Op::not_, ANY_BIT);

    // Selection.
    add("SEL", Op::sel, {fixed("G", Elementary::BOOL), gen("IN0", ANY), gen("IN1", ANY)},
        Result::operand);
    extensible("MAX", Op::max, ANY_ELEMENTARY, Result::operand);
    extensible("MIN", Op::min, ANY_ELEMENTARY, Result::operand);
    add("LIMIT", Op::limit,
        {gen("MN", ANY_ELEMENTARY), gen("IN", ANY_ELEMENTARY), gen("MX", ANY_ELEMENTARY)},
        Result::operand);
    // K only selects and plays no part in the operand type, which IN0, IN1 and the repeated inputs
    // share. BOOL is passed only to reach the extensible argument; Result::operand does not use
    // it.
    add("MUX", Op::mux, {other("K", ANY_INT), gen("IN0", ANY), gen("IN1", ANY)}, Result::operand,
        Elementary::BOOL, true);

    // Comparison (extensible: GT(a, b, c) is a > b AND b > c).
    extensible("GT", Op::gt, ANY_ELEMENTARY | ANY_DERIVED, Result::boolean);
    extensible("GE", Op::ge, ANY_ELEMENTARY | ANY_DERIVED, Result::boolean);
    extensible("EQ", Op::eq, ANY_ELEMENTARY | ANY_DERIVED, Result::boolean);
    extensible("LE", Op::le, ANY_ELEMENTARY | ANY_DERIVED, Result::boolean);
    extensible("LT", Op::lt, ANY_ELEMENTARY | ANY_DERIVED, Result::boolean);
    // Takes exactly two operands, unlike the other comparisons, so it is added directly instead of
    // through extensible().
    add("NE", Op::ne,
        {gen("IN1", ANY_ELEMENTARY | ANY_DERIVED), gen("IN2", ANY_ELEMENTARY | ANY_DERIVED)},
        Result::boolean);

    // Strings.
    add("LEN", Op::len, {gen("IN", ANY_STRING)}, Result::fixed, Elementary::INT);
    add("LEFT", Op::left, {gen("IN", ANY_STRING), other("L", ANY_INT)}, Result::operand);
    add("RIGHT", Op::right, {gen("IN", ANY_STRING), other("L", ANY_INT)}, Result::operand);
    add("MID", Op::mid, {gen("IN", ANY_STRING), other("L", ANY_INT), other("P", ANY_INT)},
        Result::operand);
    add("CONCAT", Op::concat, {gen("IN1", ANY_STRING), gen("IN2", ANY_STRING)}, Result::fixed,
        Elementary::STRING, true);
    add("INSERT", Op::insert, {gen("IN1", ANY_STRING), gen("IN2", ANY_STRING), other("P", ANY_INT)},
        Result::operand);
    add("DELETE", Op::delete_, {gen("IN", ANY_STRING), other("L", ANY_INT), other("P", ANY_INT)},
        Result::operand);
    add("REPLACE", Op::replace,
        {gen("IN1", ANY_STRING), gen("IN2", ANY_STRING), other("L", ANY_INT), other("P", ANY_INT)},
        Result::operand);
    add("FIND", Op::find, {gen("IN1", ANY_STRING), gen("IN2", ANY_STRING)}, Result::fixed,
        Elementary::INT);

    // Time and date arithmetic.
    using E = Elementary;
    fixed2("ADD_TIME", Op::add_time, E::TIME, E::TIME, E::TIME);
    fixed2("SUB_TIME", Op::sub_time, E::TIME, E::TIME, E::TIME);
    // The factor is a plain number of any numeric type, so fixed2, which pins both operands, does
    // not fit.
    add("MUL_TIME", Op::mul_time, {fixed("IN1", E::TIME), other("IN2", ANY_NUM)}, Result::fixed,
        E::TIME);
    add("DIV_TIME", Op::div_time, {fixed("IN1", E::TIME), other("IN2", ANY_NUM)}, Result::fixed,
        E::TIME);
    fixed2("ADD_TOD_TIME", Op::add_tod_time, E::TOD, E::TIME, E::TOD);
    fixed2("ADD_DT_TIME", Op::add_dt_time, E::DT, E::TIME, E::DT);
    // The difference of two points in time is a duration, hence TIME; taking a TIME from a TOD or
    // DT keeps the type of the first operand.
    fixed2("SUB_DATE_DATE", Op::sub_date_date, E::DATE, E::DATE, E::TIME);
    fixed2("SUB_TOD_TIME", Op::sub_tod_time, E::TOD, E::TIME, E::TOD);
    fixed2("SUB_TOD_TOD", Op::sub_tod_tod, E::TOD, E::TOD, E::TIME);
    fixed2("SUB_DT_TIME", Op::sub_dt_time, E::DT, E::TIME, E::DT);
    fixed2("SUB_DT_DT", Op::sub_dt_dt, E::DT, E::DT, E::TIME);
    fixed2("CONCAT_DATE_TOD", Op::concat_date_tod, E::DATE, E::TOD, E::DT);
    // The long spellings of the conversions of the date types (TIME_OF_DAY_TO_DATE_AND_TIME...).
    auto spellings = [](Elementary e) -> std::vector<std::string> {
        const std::string n = kElementaryNames[static_cast<int>(e)];
        // The short name goes first, then the long one; types other than TOD and DT have a single
        // spelling.
        if (e == Elementary::TOD) return {n, "TIME_OF_DAY"};
        if (e == Elementary::DT) return {n, "DATE_AND_TIME"};
        return {n};
    };
    // Fixed before the loop appends, so the aliases are not visited and expanded again.
    const std::size_t count = table_.size();
    for (std::size_t k = 0; k < count; ++k) {
        if (table_[k].op != Op::convert) continue;
        for (const auto& a : spellings(table_[k].from)) {
            for (const auto& b : spellings(table_[k].to)) {
                const std::string alias = a + "_TO_" + b;
                // The pair of short names is the entry itself. TOD_TO_DT has 2 x 2 = 4 spellings,
                // so three copies are added; INT_TO_TOD gets one, INT_TO_TIME_OF_DAY.
                if (alias == table_[k].name) continue;
                // A full copy under another name: op, from and to stay the same, so both spellings
                // mean the same conversion.
                StdFunction f = table_[k];
                f.name = alias;
                table_.push_back(std::move(f));
            }
        }
    }
    // The index points into table_. A deque keeps its elements in place when it grows at the end,
    // whereas a vector could move them and leave these pointers dangling.
    for (const auto& f : table_) index_.emplace(f.name, &f);
}

// An exact match on the upper-cased name; the pointer belongs to the table and lives as long as it
// does.
const StdFunction* StdFunctions::find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : it->second;
}

// Table order, with the long spellings at the end.
std::vector<std::string> StdFunctions::names() const {
    std::vector<std::string> out;
    out.reserve(table_.size());
    for (const auto& f : table_) out.push_back(f.name);
    return out;
}

}  // namespace tavorin::stc::sema
