// tests/compiler/sema/mistakes_test.cpp
// Typical mistakes in a program, each with the exact diagnostics the checker gives: position,
// message, suggestion and notes.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace tavorin::stc::test {
namespace {

// Feeds small ST programs to the parser and checker and compares the heads of the diagnostics, as
// text and in order, with a stored list. Each row of kMistakes becomes a test of its own through
// MistakeTest, which checks the text without the library files and insists that it parses. Two
// further tests load those files, because they are about names the library owns. Nothing is
// generated or run, so a row needs no more of a program than the mistake itself and what it refers
// to.
struct Mistake {
    // Becomes the last part of the test's name, so it must be unique in the table and made of
    // letters, digits and underscores; GoogleTest refuses other names when it registers the tests.
    const char* name;
    const char* source;
    // The complete list, notes included, each note following the error it belongs to. A line
    // missing from it fails the test as surely as a wrong one, so legal statements in a source are
    // checks too: LiteralOutOfRange assigns -128 to a SINT and has no entry for it. The order is
    // that of the report and not sorted by column: FunctionArgumentErrors has 17:16 ahead of 17:6.
    std::vector<std::string> expected;
};

// Several rows set a legal neighbour beside the mistake. %MD0 covers bytes 0 to 3, so %MW1 at
// bytes 2 and 3 overlaps it and %MW2 at byte 4 does not. An array of exactly 1000000 elements
// passes, while the five-dimensional one has more elements than 64 bits can count. A suggestion
// has a note when the name is declared in the text, as LEVEL is, and none for INT or LIMIT. An
// undeclared name gives one error and no type mismatch on top.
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
     {"test.st:5:6: error: undeclared variable 'Y'",
      "test.st:6:6: error: type mismatch: expected INT, found BOOL; convert explicitly with "
      "BOOL_TO_INT",
      "test.st:7:1: error: undeclared variable 'Z'"}},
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
    {"UnknownTypeSuggestsTheCloseOne",
     R"(TYPE
    MOTOR_STATE : (STOPPED, RUNNING);
END_TYPE
PROGRAM P
VAR
    S : MOTOR_STAT;
    I : INTT;
END_VAR
END_PROGRAM
)",
     {"test.st:6:9: error: unknown type 'MOTOR_STAT'; did you mean 'MOTOR_STATE'?",
      "test.st:2:5: note: 'MOTOR_STATE' declared here",
      "test.st:7:9: error: unknown type 'INTT'; did you mean 'INT'?"}},
    {"BlockInternalsAreNotVisibleFromOutside",
     R"(FUNCTION_BLOCK COUNTER
VAR_OUTPUT
    COUNT : INT;
END_VAR
VAR
    PREVIOUS : BOOL;
END_VAR
END_FUNCTION_BLOCK
PROGRAM P
VAR
    C : COUNTER;
    X : BOOL;
    I : INT;
END_VAR
X := C.PREVIOUS;
I := C.COUNTT;
C.COUNT := 1;
END_PROGRAM
)",
     {"test.st:15:8: error: 'PREVIOUS' is internal to COUNTER and cannot be read from outside",
      "test.st:16:8: error: COUNTER has no input or output 'COUNTT'; did you mean 'COUNT'?",
      "test.st:3:5: note: 'COUNT' declared here",
      "test.st:17:1: error: cannot assign the output 'COUNT' of block instance 'C'"}},
    {"BlockCalledInsideAnExpression",
     R"(FUNCTION_BLOCK B
VAR_OUTPUT
    Q : BOOL;
END_VAR
END_FUNCTION_BLOCK
PROGRAM P
VAR
    X : BOOL;
    INST : B;
END_VAR
X := INST();
B();
END_PROGRAM
)",
     {"test.st:11:6: error: block instance 'INST' cannot be called inside an expression; call it "
      "as a statement and read its outputs",
      "test.st:12:1: error: FUNCTION_BLOCK 'B' is a type: declare an instance (X : B;) and call "
      "that"}},
    {"FunctionArgumentErrors",
     R"(FUNCTION F : INT
VAR_INPUT
    A : INT;
    B : INT;
END_VAR
VAR_IN_OUT
    IO : INT;
END_VAR
F := A + B + IO;
END_FUNCTION
PROGRAM P
VAR
    I : INT;
    R : REAL;
END_VAR
I := F(1, 2, I, 4);
I := F(A := 1, 2);
I := F(A := R, IO := I);
I := F(A := 1, B := 2);
I := SIN(R, R);
I := ADD(R);
END_PROGRAM
)",
     {"test.st:16:17: error: too many arguments for FUNCTION F (it takes 3)",
      "test.st:17:16: error: a positional argument cannot follow formal ones",
      "test.st:17:6: error: the call of FUNCTION F needs its VAR_IN_OUT 'IO'",
      "test.st:18:13: error: type mismatch: expected INT, found REAL; convert explicitly with "
      "REAL_TO_INT",
      "test.st:19:6: error: the call of FUNCTION F needs its VAR_IN_OUT 'IO'",
      "test.st:20:6: error: SIN takes 1 argument, found 2",
      "test.st:21:6: error: ADD needs at least 2 arguments, found 1"}},
    {"AmbiguousEnumerationValueNeedsItsType",
     R"(TYPE
    COLOR : (RED, GREEN);
    ALARM : (NONE, RED);
END_TYPE
PROGRAM P
VAR
    C : COLOR;
    X : BOOL;
END_VAR
C := RED;
X := RED = RED;
C := ALARM#RED;
C := COLOR#BLUE;
END_PROGRAM
)",
     {"test.st:11:6: error: enumeration value 'RED' is ambiguous: write COLOR#RED or ALARM#RED",
      "test.st:11:12: error: enumeration value 'RED' is ambiguous: write COLOR#RED or ALARM#RED",
      "test.st:12:6: error: type mismatch: expected COLOR, found ALARM",
      "test.st:13:12: error: enumeration COLOR has no value 'BLUE'"}},
    {"RetainAndConstantWhereTheyDoNotApply",
     R"(FUNCTION_BLOCK B
VAR_TEMP RETAIN
    T : INT;
END_VAR
VAR_INPUT CONSTANT
    I : INT;
END_VAR
T := I;
END_FUNCTION_BLOCK
PROGRAM P
VAR RETAIN
    B1 : B;
END_VAR
B1();
END_PROGRAM
)",
     {"test.st:2:1: error: RETAIN is not allowed on VAR_TEMP",
      "test.st:5:1: error: CONSTANT is not allowed on VAR_INPUT"}},
    {"InputLocationsOverlapByKind",
     R"(PROGRAM P
VAR
    A AT %IX0.0 : BOOL;
    B AT %IX0.0 : BOOL;
    W AT %IW0 : WORD;
    Q AT %QX0.0 : BOOL;
    L AT %QL1 : LREAL;
    STR AT %MB0 : STRING;
END_VAR
END_PROGRAM
)",
     {"test.st:4:10: error: location %IX0.0 of 'B' overlaps %IX0.0 of 'A'",
      "test.st:3:5: note: 'A' is located at %IX0.0 here",
      "test.st:8:12: error: a STRING cannot be located"}},
    {"StringLiteralLongerThanTheString",
     R"(PROGRAM P
VAR
    S : STRING(3) := 'abcd';
    N : INT := 'x';
END_VAR
END_PROGRAM
)",
     {"test.st:3:22: error: string literal of 4 characters does not fit STRING(3)",
      "test.st:4:16: error: type mismatch: expected INT, found STRING; convert explicitly with "
      "STRING_TO_INT"}},
    {"ForControlVariableMustBeAnInteger",
     R"(PROGRAM P
VAR
    R : REAL;
    I : INT;
END_VAR
FOR R := 1 TO 10 DO
END_FOR;
FOR I := 1 TO 10 BY 0 DO
END_FOR;
FOR I := 1 TO 100000 DO
END_FOR;
END_PROGRAM
)",
     {"test.st:6:5: error: the FOR control variable must be an integer variable, found REAL",
      "test.st:8:21: error: a FOR step of 0 never ends the loop",
      "test.st:10:15: error: literal 100000 does not fit INT (-32768..32767)"}},
    {"TaskAndProgramErrorsInAConfiguration",
     R"(PROGRAM P
END_PROGRAM
FUNCTION_BLOCK B
END_FUNCTION_BLOCK
CONFIGURATION C
    RESOURCE R ON PLC
        TASK T1(INTERVAL := T#10ms, PRIORITY := -1);
        TASK T1(INTERVAL := T#20ms);
        TASK T2(INTERVAL := 10);
        PROGRAM I1 WITH T1 : B;
        PROGRAM I2 WITH T1 : PP;
        PROGRAM I3 : P;
    END_RESOURCE
END_CONFIGURATION
)",
     {"test.st:7:49: error: literal -1 does not fit UINT (0..65535)",
      "test.st:8:14: error: duplicate declaration of 'T1'",
      "test.st:7:14: note: previous declaration of 'T1' here",
      "test.st:9:29: error: type mismatch: expected TIME, found DINT; convert explicitly with "
      "DINT_TO_TIME",
      "test.st:10:30: error: 'B' is not a PROGRAM",
      "test.st:11:30: error: unknown PROGRAM 'PP'; did you mean 'P'?",
      "test.st:12:17: error: program instance 'I3' needs a task: PROGRAM I3 WITH <task> : P"}},
    {"ExternalOfAnotherType",
     R"(PROGRAM P
VAR_EXTERNAL
    SPEED : REAL;
END_VAR
END_PROGRAM
CONFIGURATION C
    VAR_GLOBAL
        SPEED : INT;
    END_VAR
    RESOURCE R ON PLC
        TASK T(INTERVAL := T#10ms);
        PROGRAM I WITH T : P;
    END_RESOURCE
END_CONFIGURATION
)",
     {"test.st:3:5: error: VAR_EXTERNAL 'SPEED' is declared REAL but the VAR_GLOBAL is INT",
      "test.st:8:9: note: 'SPEED' declared here"}},
    {"RecursiveInstantiation",
     R"(FUNCTION_BLOCK A
VAR
    INNER : B;
END_VAR
END_FUNCTION_BLOCK
FUNCTION_BLOCK B
VAR
    OUTER : A;
END_VAR
END_FUNCTION_BLOCK
PROGRAM P
END_PROGRAM
)",
     {"test.st:1:16: error: 'A' uses itself (recursion is not allowed)"}},
    {"ContinueOutsideALoopAndEveryStatementStillChecked",
     R"(PROGRAM P
VAR
    X : INT;
END_VAR
IF TRUE THEN
    CONTINUE;
END_IF;
WHILE X DO
END_WHILE;
END_PROGRAM
)",
     {"test.st:6:5: error: CONTINUE outside a loop",
      "test.st:8:7: error: type mismatch: expected BOOL, found INT; convert explicitly with "
      "INT_TO_BOOL"}},
    {"ProgramConnectionsAreCheckedLikeBlockArguments",
     R"(PROGRAM P
VAR_INPUT
    GAIN : INT;
END_VAR
VAR_OUTPUT
    DONE : BOOL;
END_VAR
VAR_IN_OUT
    IO : INT;
END_VAR
END_PROGRAM
CONFIGURATION C
    VAR_GLOBAL
        G : DINT;
        L : INT;
    END_VAR
    VAR_GLOBAL CONSTANT
        LIMIT : BOOL;
    END_VAR
    RESOURCE R ON PLC
        TASK T(INTERVAL := T#10ms);
        PROGRAM I WITH T : P(GAIN := G, GAIM := 3, DONE => LIMIT);
        PROGRAM J WITH T : P(GAIN => L, DONE => L, GAIN := 1, GAIN := 2, 5);
        PROGRAM K WITH T : P(IO := L);
    END_RESOURCE
END_CONFIGURATION
)",
     {"test.st:22:38: error: type mismatch: expected INT, found DINT; convert explicitly with "
      "DINT_TO_INT",
      "test.st:22:41: error: PROGRAM P has no input 'GAIM'; did you mean 'GAIN'?",
      "test.st:3:5: note: 'GAIN' declared here",
      "test.st:22:60: error: cannot assign to 'LIMIT': it is a CONSTANT",
      "test.st:18:9: note: 'LIMIT' declared CONSTANT here",
      "test.st:23:30: error: 'GAIN' is an input of PROGRAM P: write GAIN := ...",
      "test.st:23:49: error: type mismatch: expected INT, found BOOL; convert explicitly with "
      "BOOL_TO_INT",
      "test.st:23:63: error: 'GAIN' is given twice",
      "test.st:23:74: error: a program connection needs the parameter's name",
      "test.st:24:30: error: the VAR_IN_OUT 'IO' of PROGRAM P cannot be connected; share it "
      "through a VAR_GLOBAL and VAR_EXTERNAL"}},
    {"BitAccessNeedsABitStringAndABitInsideIt",
     R"(FUNCTION_BLOCK B
VAR_IN_OUT
    IO : BOOL;
END_VAR
END_FUNCTION_BLOCK
PROGRAM P
VAR
    W : WORD;
    I : INT;
    X : BOOL;
    F : B;
END_VAR
VAR CONSTANT
    K : BYTE := 1;
END_VAR
X := W.16;
X := I.0;
K.1 := TRUE;
W.2 := 5;
F(IO := W.1);
X := W.15 OR K.0;
END_PROGRAM
)",
     {"test.st:16:6: error: bit 16 is outside WORD (bits 0..15)",
      "test.st:17:6: error: a bit (.0) is taken only of a BYTE, WORD, DWORD or LWORD, found INT",
      "test.st:18:1: error: cannot assign to 'K': it is a CONSTANT",
      "test.st:14:5: note: 'K' declared CONSTANT here",
      "test.st:19:8: error: literal 5 does not fit BOOL (0..1)",
      "test.st:20:9: error: VAR_IN_OUT 'IO' needs a variable; a bit of one cannot be passed"}},
    {"OperatorsCalledAsFunctionsTakeTheirArguments",
     R"(PROGRAM P
VAR
    A : INT;
    W : WORD;
    R : REAL;
END_VAR
A := MOD(A);
A := MOD(A, 2, 3);
W := AND(W);
W := XOR(IN1 := W, IN3 := W);
R := MOD(R, 2.0);
W := NOT(IN := W, IN2 := W);
W := OR(W, WORD#1) AND NOT(W);
END_PROGRAM
)",
     {"test.st:7:6: error: MOD takes 2 arguments, found 1",
      "test.st:8:6: error: MOD takes 2 arguments, found 3",
      "test.st:9:6: error: AND needs at least 2 arguments, found 1",
      "test.st:10:6: error: missing input IN2 of XOR",
      "test.st:11:6: error: MOD needs ANY_INT arguments, found REAL",
      "test.st:12:19: error: standard function NOT has no input 'IN2'; did you mean 'IN'?"}},
    {"NoInitialValueForExternalsAndInOuts",
     R"(FUNCTION_BLOCK B
VAR_IN_OUT
    IO : INT := 1;
END_VAR
VAR_EXTERNAL
    G : INT := 2;
END_VAR
IO := G;
END_FUNCTION_BLOCK
PROGRAM P
VAR_GLOBAL
    G : INT;
END_VAR
END_PROGRAM
)",
     {"test.st:3:17: error: a VAR_IN_OUT has no initial value of its own",
      "test.st:6:16: error: a VAR_EXTERNAL takes its initial value from its VAR_GLOBAL"}},
    {"EnumerationBaseTypeIsInt",
     R"(TYPE
    STATUS : INT (OK := 0, FAULT := -1);
    WIDE : DINT (A := 1, B := 2);
    DUP : (X, Y, X);
END_TYPE
)",
     {"test.st:3:12: error: an enumeration is stored as INT: its base type must be INT, not DINT",
      "test.st:4:18: error: duplicate enumeration value 'X'",
      "test.st:4:12: note: previous declaration here"}},
    {"BlockInstancesAreNotAssigned",
     R"(FUNCTION_BLOCK B
END_FUNCTION_BLOCK
PROGRAM P
VAR
    X, Y : B;
    XS, YS : ARRAY[1..2] OF B;
END_VAR
X := Y;
XS := YS;
END_PROGRAM
)",
     {"test.st:8:1: error: a block instance cannot be assigned",
      "test.st:9:1: error: an array of block instances cannot be assigned"}},
    {"ArrayTooLargeAndConstantOverflowIsNoCrash",
     R"(PROGRAM P
VAR
    A : ARRAY[0..2000000, 0..2000000, 0..2000000, 0..2000000, 0..2000000] OF BOOL;
    B : ARRAY[1..1000000] OF BOOL;
    T : TIME := T#10d * 9223372036854775807;
    U : TIME := T#20000d + T#20000d;
END_VAR
END_PROGRAM
)",
     {"test.st:3:9: error: an array of more than 1000000 elements is larger than a program may "
      "hold",
      "test.st:5:17: error: the constant value of this expression is out of the range of TIME",
      "test.st:6:17: error: the constant value of this expression is out of the range of TIME"}},
};

// Has no members because the cases share nothing: a test takes its row from GetParam() and builds
// its own Checked, so one failing row leaves the others untouched.
class MistakeTest : public ::testing::TestWithParam<Mistake> {};

// The path of a row: parse and check the source, make sure the parser had no complaint, then
// compare the heads of the diagnostics with the list.
TEST_P(MistakeTest, ReportsExactDiagnostics) {
    // A reference is enough, as GoogleTest keeps the parameter alive while the test runs.
    const Mistake& m = GetParam();
    // The library files stay out, so blocks such as TON are unknown here and the rows do not
    // depend on their content. Standard functions are known all the same: LIMT still gets the
    // suggestion LIMIT, and SIN and ADD have their arguments counted. The text is registered as
    // test.st, the name each expected line begins with.
    auto c = check_text(m.source);
    // The flag is taken after parsing and before sema::check, so it stays false for the errors a
    // row is meant to cause. A typing slip in a source ends the test here with the parser's
    // message, instead of showing up as a puzzling difference between the lists.
    ASSERT_FALSE(c->syntax_errors) << c->diags->render();
    // lines() keeps the rendered lines of the form file:line:column: severity: text and drops the
    // quoted source and carets, so their layout is not part of the comparison. Warnings pass that
    // filter as well, and an unexpected one fails the row. The full rendering is printed on a
    // mismatch.
    EXPECT_EQ(c->lines(), m.expected) << c->diags->render();
}

// ValuesIn copies the rows, and the lambda puts the row's name in place of a running number, so a
// test can be picked by name, for example
// Checker/MistakeTest.ReportsExactDiagnostics/LiteralOutOfRange. Inserting a row does not rename
// the ones after it.
INSTANTIATE_TEST_SUITE_P(Checker, MistakeTest, ::testing::ValuesIn(kMistakes),
                         [](const ::testing::TestParamInfo<Mistake>& p) { return p.param.name; });

// check_files parses the given text before it adds the library, so by order of reading the
// library's TON would be the second declaration. The error must fall on the user's block
// nevertheless, with the library's as the earlier one, since that is the one the user can rename.
TEST(LibraryNames, AUserBlockNamedLikeALibraryOneIsTheDuplicate) {
    // The second argument loads the .st files of the standard library; without them there would be
    // no other TON to collide with.
    auto c = check_text("FUNCTION_BLOCK TON\nEND_FUNCTION_BLOCK\n", true);
    const auto lines = c->lines();
    // ASSERT guards the two indexed reads below. The exact count also means that the library files
    // bring no diagnostics of their own into the list.
    ASSERT_EQ(lines.size(), 2u) << c->diags->render();
    // Column 16 is the block's name: FUNCTION_BLOCK takes 14 characters and the space one more.
    EXPECT_EQ(lines[0], "test.st:1:16: error: duplicate declaration of 'TON'");
    // rfind with start 0 returns 0 just when the line begins with the prefix. The line and column
    // inside timers.st are left open, so that edits to that file do not break the test. The
    // <builtin>/ part is what the fixture puts before the library's file names.
    EXPECT_EQ(lines[1].rfind("<builtin>/timers.st:", 0), 0u) << lines[1];
}

// Uses the runtime's time variable from an ordinary program while the library is loaded, and
// expects the checker to treat the name as if it did not exist.
TEST(LibraryNames, TheCycleTimeIsReservedToTheLibrary) {
    auto c =
        check_text("PROGRAM P\nVAR T : TIME; END_VAR\nT := __CURRENT_TIME;\nEND_PROGRAM\n", true);
    const auto lines = c->lines();
    // One error and no more: the failed lookup must not lead to a second message about the type
    // assigned to T.
    ASSERT_EQ(lines.size(), 1u) << c->diags->render();
    // The whole line is compared, so a "did you mean" ending would fail the test.
    EXPECT_EQ(lines[0], "test.st:3:6: error: undeclared variable '__CURRENT_TIME'");
}

}  // namespace
}  // namespace tavorin::stc::test
