// tests/compiler/sema/mistakes_test.cpp
// Typical mistakes in a program, each with the exact diagnostics the checker gives: position,
// message, suggestion and notes.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace tavorin::stc::test {
namespace {

struct Mistake {
    const char* name;
    const char* source;
    std::vector<std::string> expected;
};

const Mistake kMistakes[] = {
    {"UndeclaredNameSuggestsTheCloseOne",
     R"(PROGRAM P
VAR
    LEVEL : INT;
    X : INT;
END_VAR
X := LEVL + 1;
END_PROGRAM
)",
     {"test.st:6:6: error: undeclared variable 'LEVL'; did you mean 'LEVEL'?",
      "test.st:3:5: note: 'LEVEL' declared here"}},
    {"TypeMismatchNamesBothTypesAndTheConversion",
     R"(PROGRAM P
VAR
    R : REAL;
    D : DINT;
END_VAR
R := D;
END_PROGRAM
)",
     {"test.st:6:6: error: type mismatch: expected REAL, found DINT; convert explicitly with "
      "DINT_TO_REAL"}},
    {"NarrowingIntegerAssignment",
     R"(PROGRAM P
VAR
    I : INT;
    D : DINT;
END_VAR
I := D;
END_PROGRAM
)",
     {"test.st:6:6: error: type mismatch: expected INT, found DINT; convert explicitly with "
      "DINT_TO_INT"}},
    {"MixedOperandsWithoutLosslessConversion",
     R"(PROGRAM P
VAR
    R : REAL;
    D : DINT;
END_VAR
R := R + D;
END_PROGRAM
)",
     {"test.st:6:6: error: type mismatch in '+': REAL and DINT; convert one explicitly, e.g. with "
      "DINT_TO_REAL"}},
    {"LiteralOutOfRange",
     R"(PROGRAM P
VAR
    S : SINT;
END_VAR
S := 300;
S := -129;
S := -128;
END_PROGRAM
)",
     {"test.st:5:6: error: literal 300 does not fit SINT (-128..127)",
      "test.st:6:6: error: literal -129 does not fit SINT (-128..127)"}},
    {"UnknownBlockInputSuggestsAndPointsAtTheDeclaration",
     R"(FUNCTION_BLOCK PUMP
VAR_INPUT
    SPEED : INT;
END_VAR
VAR_OUTPUT
    RUNNING : BOOL;
END_VAR
RUNNING := SPEED > 0;
END_FUNCTION_BLOCK

PROGRAM P
VAR
    M : PUMP;
END_VAR
M(SPED := 3);
END_PROGRAM
)",
     {"test.st:15:3: error: 'M' (PUMP) has no input 'SPED'; did you mean 'SPEED'?",
      "test.st:3:5: note: 'SPEED' declared here"}},
    {"AssigningABlockInputFromOutside",
     R"(FUNCTION_BLOCK PUMP
VAR_INPUT
    SPEED : INT;
END_VAR
END_FUNCTION_BLOCK

PROGRAM P
VAR
    M : PUMP;
END_VAR
M.SPEED := 3;
END_PROGRAM
)",
     {"test.st:11:1: error: cannot assign the input 'SPEED' of block instance 'M' from outside; "
      "pass it in the call: M(SPEED := ...)"}},
    {"AssigningAConstant",
     R"(PROGRAM P
VAR CONSTANT
    LIMIT : INT := 10;
END_VAR
LIMIT := 5;
END_PROGRAM
)",
     {"test.st:5:1: error: cannot assign to 'LIMIT': it is a CONSTANT",
      "test.st:3:5: note: 'LIMIT' declared CONSTANT here"}},
    {"TaskIntervalNotWholeMilliseconds",
     R"(PROGRAM P
END_PROGRAM

CONFIGURATION C
    RESOURCE R ON PLC
        TASK FAST(INTERVAL := T#1500us, PRIORITY := 1);
        PROGRAM I WITH FAST : P;
    END_RESOURCE
END_CONFIGURATION
)",
     {"test.st:6:31: error: task interval T#1500us of 'FAST' is not a whole number of "
      "milliseconds"}},
    {"LocatedSizeDoesNotMatchTheType",
     R"(PROGRAM P
VAR
    B AT %QW0 : BOOL;
    W AT %IX0.1 : WORD;
END_VAR
END_PROGRAM
)",
     {"test.st:3:10: error: location %QW0 does not match the type BOOL (1 bit) of 'B': use %QX",
      "test.st:4:10: error: location %IX0.1 does not match the type WORD (16 bits) of 'W': use "
      "%IW"}},
    {"MemoryLocationsOverlap",
     R"(PROGRAM P
VAR
    A AT %MD0 : DINT;
    B AT %MW1 : INT;
    C AT %MW2 : INT;
END_VAR
END_PROGRAM
)",
     {"test.st:4:10: error: location %MW1 of 'B' overlaps %MD0 of 'A'",
      "test.st:3:5: note: 'A' is located at %MD0 here"}},
    {"ForControlAssignedInTheBody",
     R"(PROGRAM P
VAR
    I : INT;
END_VAR
FOR I := 1 TO 10 DO
    I := 5;
END_FOR;
END_PROGRAM
)",
     {"test.st:6:5: error: the FOR control variable 'I' cannot be assigned in the loop's body",
      "test.st:5:1: note: the FOR loop is here"}},
    {"DuplicateCaseLabel",
     R"(PROGRAM P
VAR
    X : INT;
END_VAR
CASE X OF
    1: X := 0;
    2, 1: X := 1;
    5..9: X := 2;
    7: X := 3;
END_CASE;
END_PROGRAM
)",
     {"test.st:7:8: error: duplicate CASE label 1", "test.st:6:5: note: previous label here",
      "test.st:9:5: error: CASE label 7 overlaps another label",
      "test.st:8:5: note: previous label here"}},
    {"ExitOutsideALoop",
     R"(PROGRAM P
EXIT;
END_PROGRAM
)",
     {"test.st:2:1: error: EXIT outside a loop"}},
    {"UndeclaredFunctionSuggestsAStandardOne",
     R"(PROGRAM P
VAR
    R : REAL;
END_VAR
R := LIMT(0.0, R, 1.0);
END_PROGRAM
)",
     {"test.st:5:6: error: undeclared function 'LIMT'; did you mean 'LIMIT'?"}},
    {"ConditionMustBeBool",
     R"(PROGRAM P
VAR
    X : INT;
END_VAR
IF X THEN
    X := 1;
END_IF;
END_PROGRAM
)",
     {"test.st:5:4: error: type mismatch: expected BOOL, found INT; convert explicitly with "
      "INT_TO_BOOL"}},
    {"ArrayDeclarationErrors",
     R"(PROGRAM P
VAR
    N : INT := 3;
    A : ARRAY[1..N] OF INT;
    B : ARRAY[5..1] OF INT;
    C : ARRAY[1..3] OF INT := [1, 2, 3, 4];
    S : STRING(200);
END_VAR
END_PROGRAM
)",
     {"test.st:4:18: error: an array bound must be a constant expression",
      "test.st:5:15: error: array bounds 5..1 are not in order",
      "test.st:6:31: error: array initialiser has 4 values but ARRAY[1..3] OF INT has 3 elements",
      "test.st:7:16: error: STRING length 200 is out of range 1..126"}},
    {"SubrangeInitialValueOutsideTheRange",
     R"(PROGRAM P
VAR
    S : INT (0..100) := 200;
END_VAR
END_PROGRAM
)",
     {"test.st:3:25: error: literal 200 is outside the range 0..100 of INT(0..100)"}},
    {"ExternalWithoutGlobal",
     R"(PROGRAM P
VAR_EXTERNAL
    SPEED : INT;
END_VAR
END_PROGRAM
)",
     {"test.st:3:5: error: no VAR_GLOBAL 'SPEED' for this VAR_EXTERNAL"}},
    {"SeveralProgramsNeedAConfiguration",
     R"(PROGRAM A
END_PROGRAM
PROGRAM B
END_PROGRAM
)",
     {"test.st:3:9: error: several PROGRAMs and no CONFIGURATION: declare a CONFIGURATION that "
      "says which programs run in which task",
      "test.st:1:9: note: PROGRAM 'A' declared here"}},
    {"ProgramWithAnUnknownTask",
     R"(PROGRAM P
END_PROGRAM

CONFIGURATION C
    RESOURCE R ON PLC
        TASK MAIN(INTERVAL := T#10ms);
        PROGRAM I WITH MAN : P;
    END_RESOURCE
END_CONFIGURATION
)",
     {"test.st:7:24: error: unknown task 'MAN' in resource 'R'; did you mean 'MAIN'?",
      "test.st:6:14: note: 'MAIN' declared here"}},
    {"CaseSelectorMustBeIntegerOrEnumeration",
     R"(PROGRAM P
VAR
    R : REAL;
END_VAR
CASE R OF
    1: R := 0.0;
END_CASE;
END_PROGRAM
)",
     {"test.st:5:6: error: a CASE selector must be an integer or an enumeration, found REAL"}},
    {"EveryErrorOfARunIsReported",
     R"(PROGRAM P
VAR
    X : INT;
END_VAR
X := Y;
X := TRUE;
Z := 1;
END_PROGRAM
)",
     {"test.st:5:6: error: undeclared variable 'Y'; did you mean 'X'?",
      "test.st:3:5: note: 'X' declared here",
      "test.st:6:6: error: type mismatch: expected INT, found BOOL; convert explicitly with "
      "BOOL_TO_INT",
      "test.st:7:1: error: undeclared variable 'Z'; did you mean 'X'?",
      "test.st:3:5: note: 'X' declared here"}},
    {"DuplicateDeclaration",
     R"(PROGRAM P
VAR
    X : INT;
    X : BOOL;
END_VAR
END_PROGRAM
)",
     {"test.st:4:5: error: duplicate declaration of 'X'",
      "test.st:3:5: note: previous declaration of 'X' here"}},
};

class MistakeTest : public ::testing::TestWithParam<Mistake> {};

TEST_P(MistakeTest, ReportsExactDiagnostics) {
    const Mistake& m = GetParam();
    auto c = check_text(m.source);
    ASSERT_FALSE(c->syntax_errors) << c->diags->render();
    EXPECT_EQ(c->lines(), m.expected) << c->diags->render();
}

INSTANTIATE_TEST_SUITE_P(Checker, MistakeTest, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake>& p) { return p.param.name; });

}  // namespace
}  // namespace tavorin::stc::test
