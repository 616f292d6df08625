// tests/compiler/sema/model_test.cpp
// The checked model the code generator reads: instance layout of blocks, the implicit
// configuration, task timing, the order of POUs, and the annotations on expressions (implicit
// conversions, resolved overloads, folded constants).
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace tavorin::stc::test {
namespace {

using sema::Elementary;

// Flattens symbols to their names, so one comparison checks membership and order together and a
// failure prints both lists. Every pointer is dereferenced, so the list must hold no null entry.
std::vector<std::string> names(const std::vector<sema::Symbol*>& syms) {
    std::vector<std::string> out;
    for (const auto* s : syms) out.push_back(s->name);
    return out;
}

// The result refers into the checked program, so the Checked object must outlive it. The lookup is
// dereferenced at once: pass only the name of a POU that the text declares. Statements are indexed
// from 0 in source order.
const StmtList& body(const Checked& c, const char* pou) {
    return *c.program.find_pou(pou)->body;
}

TEST(Model, BlockHoldsEnAndEnoFirstThenItsVariablesAsWritten) {
    auto c = check_text(R"(
FUNCTION_BLOCK VALVE
VAR
    STATE : INT;
END_VAR
VAR_INPUT
    OPEN : BOOL;
END_VAR
VAR_OUTPUT
    IS_OPEN : BOOL;
END_VAR
VAR_INPUT
    LIMIT : INT := 10;
END_VAR
IS_OPEN := OPEN;
END_FUNCTION_BLOCK
PROGRAM P
VAR
    V : VALVE;
END_VAR
V(OPEN := TRUE);
END_PROGRAM
)");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    const sema::Pou* v = c->program.find_pou("VALVE");
    ASSERT_NE(v, nullptr);
    // Sections do not regroup the layout. STATE stays ahead of OPEN although it is not a
    // parameter, and LIMIT, from the second VAR_INPUT section, lands after the output IS_OPEN.
    EXPECT_EQ(names(v->variables),
              (std::vector<std::string>{"EN", "ENO", "STATE", "OPEN", "IS_OPEN", "LIMIT"}));
    // The per-direction list merges both VAR_INPUT sections and still starts with the implicit EN.
    EXPECT_EQ(names(v->inputs), (std::vector<std::string>{"EN", "OPEN", "LIMIT"}));
    EXPECT_EQ(names(v->outputs), (std::vector<std::string>{"ENO", "IS_OPEN"}));
    ASSERT_TRUE(v->variables[0]->init_value.has_value());
    // EN starts as 1, that is TRUE, so a call such as V(OPEN := TRUE) that leaves EN out still
    // finds the block enabled.
    EXPECT_EQ(v->variables[0]->init_value->magnitude, 1u);
    EXPECT_TRUE(v->variables[1]->implicit);
    ASSERT_TRUE(v->variables[5]->init_value.has_value());
    EXPECT_EQ(v->variables[5]->init_value->magnitude, 10u);
    // A block comes before the program that instantiates it.
    auto& pous = c->program.pous;
    // Gives a POU's position in the list as an iterator difference, so a smaller number means it
    // stands earlier.
    auto at = [&](const char* n) {
        return std::find(pous.begin(), pous.end(), c->program.find_pou(n)) - pous.begin();
    };
    EXPECT_LT(at("VALVE"), at("P"));
}

TEST(Model, ProgramWithoutConfigurationRunsAsInstance0OfRes0Every20ms) {
    auto c = check_text("PROGRAM MAIN\nVAR X : INT; END_VAR\nX := X + 1;\nEND_PROGRAM\n");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    // ASSERT rather than EXPECT, because it leaves the test on failure and the next line indexes
    // element 0.
    ASSERT_EQ(c->program.configurations.size(), 1u);
    const sema::Configuration& cfg = *c->program.configurations[0];
    EXPECT_TRUE(cfg.implicit);
    ASSERT_EQ(cfg.resources.size(), 1u);
    const sema::Resource& res = *cfg.resources[0];
    EXPECT_EQ(res.name, "RES0");
    ASSERT_EQ(res.tasks.size(), 1u);
    EXPECT_EQ(res.tasks[0]->name, "TASK0");
    // The interval is kept in nanoseconds: 20 ms is 20 * 1,000,000.
    EXPECT_EQ(res.tasks[0]->interval_ns, 20'000'000u);
    ASSERT_EQ(res.programs.size(), 1u);
    EXPECT_EQ(res.programs[0]->name, "INSTANCE0");
    EXPECT_EQ(res.programs[0]->program, c->program.find_pou("MAIN"));
    // Pointers are compared, not names: the program instance must be bound to the very task object
    // that the resource lists.
    EXPECT_EQ(res.programs[0]->task, res.tasks[0]);
    // With a single task the common tick is simply that task's interval.
    EXPECT_EQ(c->program.common_ticktime_ns, 20'000'000u);
}

TEST(Model, ConfigurationTasksPrioritiesGlobalsAndTickAsGcd) {
    auto c = check_text(R"(
PROGRAM A
VAR_EXTERNAL
    G : INT;
END_VAR
G := G + 1;
END_PROGRAM
CONFIGURATION CELL
    VAR_GLOBAL
        G : INT := 4;
    END_VAR
    RESOURCE R ON PLC
        VAR_GLOBAL RETAIN
            KEEP : UDINT;
        END_VAR
        TASK T10(INTERVAL := T#10ms, PRIORITY := 2);
        TASK T15(INTERVAL := T#15ms, PRIORITY := 1);
        PROGRAM I1 WITH T10 : A;
        PROGRAM I2 WITH T15 : A;
    END_RESOURCE
END_CONFIGURATION
)");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    ASSERT_EQ(c->program.configurations.size(), 1u);
    const sema::Configuration& cfg = *c->program.configurations[0];
    EXPECT_FALSE(cfg.implicit);
    EXPECT_EQ(cfg.name, "CELL");
    ASSERT_EQ(cfg.globals.size(), 1u);
    // The owner tag separates a configuration's global from a resource's; both kinds are declared
    // with VAR_GLOBAL.
    EXPECT_EQ(cfg.globals[0]->owner, sema::Symbol::Owner::configuration);
    const sema::Resource& res = *cfg.resources[0];
    ASSERT_EQ(res.globals.size(), 1u);
    EXPECT_TRUE(res.globals[0]->retain);
    // A resource global also points back to its resource. The address comparison works because res
    // is a reference to the stored object, not a copy.
    EXPECT_EQ(res.globals[0]->owner_resource, &res);
    // Tasks keep their source order and are not sorted by priority: index 1 is T15, although its
    // priority 1 is the smaller number.
    EXPECT_EQ(res.tasks[1]->priority, 1);
    EXPECT_EQ(res.programs[1]->task, res.tasks[1]);
    // The greatest common divisor of 10 ms and 15 ms is 5 ms, so T10 falls due on every second
    // tick and T15 on every third.
    EXPECT_EQ(c->program.common_ticktime_ns, 5'000'000u);
    const sema::Symbol* ext = c->program.find_pou("A")->find("G");
    ASSERT_NE(ext, nullptr);
    // The VAR_EXTERNAL entry is a symbol of its own in A, linked to the configuration's G by
    // pointer. The initial value 4 is declared only on that global.
    EXPECT_EQ(ext->global, cfg.globals[0]);
}

TEST(Model, ImplicitConversionIsRecordedOnTheConvertedOperand) {
    auto c = check_text(R"(
PROGRAM P
VAR
    I : INT; R : LREAL; D : DINT;
END_VAR
R := R + I;
D := I;
END_PROGRAM
)");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    const StmtList& b = body(*c, "P");
    const Expr& sum = *b[0]->value;
    EXPECT_TRUE(sum.type->is_elementary(Elementary::LREAL));
    // The left operand is LREAL already, so nothing is recorded; a null converted_from means that
    // no conversion takes place.
    EXPECT_EQ(sum.lhs->converted_from, nullptr);
    // On a converted operand, converted_from holds the type it had before and type holds the one
    // it is used as, here INT and then LREAL.
    ASSERT_NE(sum.rhs->converted_from, nullptr);
    EXPECT_TRUE(sum.rhs->converted_from->is_elementary(Elementary::INT));
    EXPECT_TRUE(sum.rhs->type->is_elementary(Elementary::LREAL));
    const Expr& widened = *b[1]->value;
    ASSERT_NE(widened.converted_from, nullptr);
    EXPECT_TRUE(widened.converted_from->is_elementary(Elementary::INT));
    EXPECT_TRUE(widened.type->is_elementary(Elementary::DINT));
}

TEST(Model, CallsResolveToAnOverloadAndBindArgumentsToParameters) {
    auto c = check_text(R"(
PROGRAM P
VAR
    I : INT; D : DINT; X : BOOL; T : TON; R : REAL;
END_VAR
D := ADD(I, D, 1);
X := LT(I, 5);
R := INT_TO_REAL(I);
T(PT := T#1s, IN := X);
END_PROGRAM
)",
                        true);
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    const StmtList& b = body(*c, "P");
    const sema::CallInfo* add = b[0]->value->resolved_call;
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->kind, sema::CallInfo::Kind::std_function);
    EXPECT_EQ(add->std->op, sema::StdFunction::Op::add);
    // One operand type serves the whole call: INT, DINT and the literal 1 meet at DINT, so only
    // arguments of another type need converting.
    EXPECT_TRUE(add->operand->is_elementary(Elementary::DINT));
    ASSERT_EQ(add->args.size(), 3u);
    EXPECT_NE(add->args[0].value->converted_from, nullptr);  // I widened to DINT
    const sema::CallInfo* lt = b[1]->value->resolved_call;
    // For a comparison the operand type differs from the result type: the values are compared as
    // INT while the call yields BOOL.
    EXPECT_TRUE(lt->operand->is_elementary(Elementary::INT));
    EXPECT_TRUE(lt->result->is_elementary(Elementary::BOOL));
    const sema::CallInfo* conv = b[2]->value->resolved_call;
    // A conversion function is one general operation, with the source and target types carried
    // beside it.
    EXPECT_EQ(conv->std->op, sema::StdFunction::Op::convert);
    EXPECT_EQ(conv->std->from, Elementary::INT);
    EXPECT_EQ(conv->std->to, Elementary::REAL);
    // A block invocation is a statement, so its expression is found in call, not in value. TON is
    // not declared in the text, yet it is looked up like a user block.
    EXPECT_EQ(b[3]->call->type, c->program.find_pou("TON")->instance_type);
    const sema::CallInfo* ton = b[3]->call->resolved_call;
    ASSERT_NE(ton, nullptr);
    EXPECT_EQ(ton->kind, sema::CallInfo::Kind::block);
    EXPECT_EQ(ton->pou, c->program.find_pou("TON"));
    // Only the arguments written in the call are bound; TON's outputs and EN get no entry.
    ASSERT_EQ(ton->args.size(), 2u);
    EXPECT_EQ(ton->args[0].param->name, "IN");  // parameter order, not call order
    EXPECT_EQ(ton->args[1].param->name, "PT");
}

TEST(Model, ConstantsFoldThroughNamesEnumerationsAndOperators) {
    auto c = check_text(R"(
TYPE MODE : (IDLE, RUN := 10, STOP); END_TYPE
PROGRAM P
VAR CONSTANT
    N : INT := 6;
END_VAR
VAR
    A : ARRAY[0..N * 2 - 1] OF BOOL;
    M : MODE;
    I : INT;
    S : STRING(N + 1);
    B : BYTE := 16#F0 OR 16#0F;
END_VAR
I := STOP;
END_PROGRAM
)");
    // I := STOP assigns an enumeration to an INT: an error; the declarations fold.
    const auto lines = c->lines();
    // Exactly one diagnostic also proves that every declaration above the faulty assignment was
    // accepted.
    ASSERT_EQ(lines.size(), 1u) << c->diags->render();
    EXPECT_NE(lines[0].find("expected INT, found MODE"), std::string::npos) << lines[0];
    const sema::Pou* p = c->program.find_pou("P");
    const sema::Type* a = p->find("A")->type->resolved();
    ASSERT_EQ(a->kind, sema::Type::Kind::array);
    // With N = 6 the upper bound N * 2 - 1 folds to 12 - 1 = 11.
    EXPECT_EQ(a->dims[0].high, 11);
    const sema::Type* mode = p->find("M")->type->resolved();
    ASSERT_EQ(mode->enumerators.size(), 3u);
    // An enumerator without a value continues from the one before: IDLE is 0, RUN is set to 10,
    // STOP becomes 11.
    EXPECT_EQ(mode->enumerators[2].value, 11);
    // M has no initializer and takes 0, the value of the first enumerator.
    EXPECT_EQ(p->find("M")->init_value->magnitude, 0u);
    // The length N + 1 folds to 6 + 1 = 7.
    EXPECT_EQ(p->find("S")->type->resolved()->string_length, 7u);
    EXPECT_EQ(p->find("S")->type->type_code(), STRING_ENUM);
    EXPECT_EQ(p->find("B")->init_value->magnitude, 0xFFu);
    // An enumeration shares INT's type code, yet the checker still refuses to assign it to an INT,
    // as the diagnostic above shows.
    EXPECT_EQ(mode->type_code(), INT_ENUM);
}

TEST(Model, LocatedVariablesKeepTheirAddress) {
    auto c = check_text(R"(
PROGRAM P
VAR
    LAMP AT %QX1.3 : BOOL;
    SPEED AT %IW4 : INT;
    TOTAL AT %MD2 : UDINT;
END_VAR
END_PROGRAM
)");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    const sema::Pou* p = c->program.find_pou("P");
    const auto& lamp = p->find("LAMP")->at;
    ASSERT_TRUE(lamp.has_value());
    EXPECT_EQ(lamp->area, 'Q');
    EXPECT_EQ(lamp->size, 'X');
    // The dotted parts become separate numbers in written order, so %QX1.3 gives 1 and then 3.
    EXPECT_EQ(lamp->address, (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(p->find("TOTAL")->at->text, "%MD2");
}

TEST(Model, FormalArgumentsOfExtensibleFunctionsContinueTheNumbering) {
    auto c = check_text(R"(
PROGRAM P
VAR
    A, B, C, K : INT; X, OK : BOOL;
END_VAR
A := ADD(IN3 := C, IN1 := A, IN2 := B);
B := MUX(K := K, IN0 := A, IN1 := B, IN2 := C);
C := SEL(G := X, IN0 := 1, IN1 := 2, EN := X, ENO => OK);
END_PROGRAM
)");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    const StmtList& b = body(*c, "P");
    const sema::CallInfo* add = b[0]->value->resolved_call;
    ASSERT_EQ(add->args.size(), 3u);
    // Arguments are sorted by formal position, not by call order. std_index counts from 0, so IN1
    // is 0 and IN3, written first, ends up last.
    EXPECT_EQ(add->args[0].std_index, 0);
    EXPECT_EQ(add->args[0].value->symbol->name, "A");
    EXPECT_EQ(add->args[2].value->symbol->name, "C");
    const sema::CallInfo* mux = b[1]->value->resolved_call;
    ASSERT_EQ(mux->args.size(), 4u);
    // K occupies position 0 of MUX, which moves the numbered inputs up by one: IN0 is 1, IN1 is 2
    // and IN2 is 3.
    EXPECT_EQ(mux->args[3].std_index, 3);
    EXPECT_EQ(mux->args[3].value->symbol->name, "C");
    const sema::CallInfo* sel = b[2]->value->resolved_call;
    ASSERT_EQ(sel->args.size(), 5u);
    // EN and ENO follow G, IN0 and IN1 in the list and are told apart by flags.
    EXPECT_TRUE(sel->args[3].en);
    EXPECT_TRUE(sel->args[4].eno);
    // The operand type describes the values selected between, here INT, and not the BOOL selector
    // G.
    EXPECT_TRUE(sel->operand->is_elementary(Elementary::INT));
}

TEST(Model, PousFollowTheirDependenciesInTheOrderTheyAreMet) {
    auto c = check_text(R"(
PROGRAM P
VAR
    I : INT;
    B : HOLDER;
END_VAR
I := ZED(I) + ALPHA(I);
B();
END_PROGRAM
FUNCTION_BLOCK HOLDER
VAR
    X : INT;
END_VAR
X := ALPHA(X);
END_FUNCTION_BLOCK
FUNCTION ALPHA : INT
VAR_INPUT V : INT; END_VAR
ALPHA := V;
END_FUNCTION
FUNCTION ZED : INT
VAR_INPUT V : INT; END_VAR
ZED := V;
END_FUNCTION
)");
    ASSERT_FALSE(c->diags->has_errors()) << c->diags->render();
    std::vector<std::string> order;
    for (const sema::Pou* p : c->program.pous) order.push_back(p->name);
    // This matches a depth-first walk from P that takes declarations before the body. B leads to
    // HOLDER, which first needs ALPHA; the body then adds ZED, finds ALPHA already placed, and P
    // closes the list.
    EXPECT_EQ(order, (std::vector<std::string>{"ALPHA", "HOLDER", "ZED", "P"}));
}

}  // namespace
}  // namespace tavorin::stc::test
