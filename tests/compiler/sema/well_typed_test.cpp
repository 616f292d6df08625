// tests/compiler/sema/well_typed_test.cpp
// Programs that are correct check without a diagnostic, with the standard library: widening
// conversions, literals typed by their context, TIME arithmetic, every statement, calls of
// standard functions, user functions and blocks, derived types and a configuration.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace tavorin::stc::test {
namespace {

// Checks that valid Structured Text passes the parser and the checker in silence. Each row holds
// one source, which the parameterised test checks together with the standard library, expecting an
// empty diagnostic list, so a stray warning fails it as surely as an error. The programs are only
// checked and never run, so they prove what is accepted, not what is computed. A last test checks
// the library with no user source and looks up its blocks in the resulting program.
struct Program {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // characters that GoogleTest allows in names.
    const char* name;
    const char* source;
};

// Several rows depend on exact sizes and ranges. In DerivedTypes, HALF is 4 / 2 = 2, so M has 2 *
// 3 = 6 elements, and [1, 2, 3, 3(0)] supplies 3 + 3 = 6 values; ROW has four elements for 4(9).
// SINT := -128 and LINT := -9223372036854775808 pass only if the sign is counted before the range
// check, since the bare magnitudes do not fit. D := I + UI needs a common type that holds both INT
// and UINT. RED stands in two enumerations, and the target or selector decides which one is meant.
const Program kPrograms[] = {
    {"LosslessWidening", R"(
PROGRAM P
VAR
    S : SINT; I : INT; D : DINT; L : LINT;
    US : USINT; UI : UINT; UD : UDINT; UL : ULINT;
    B : BYTE; W : WORD; DW : DWORD; LW : LWORD;
    R : REAL; LR : LREAL;
END_VAR
I := S; D := I; L := D; L := S;
UI := US; UD := UI; UL := UD; I := US; D := UI; L := UD;
W := B; DW := W; LW := DW; LW := B;
R := S; R := I; R := US; R := UI;
LR := D; LR := UD; LR := R; LR := I;
D := I + S; LR := R * LR; R := I / S;
D := I + UI; L := D * UD; D := MAX(I, UI, S);
IF I < UI THEN L := UD; END_IF;
END_PROGRAM
)"},
    {"LiteralsTakeTheirContextsType", R"(
PROGRAM P
VAR
    S : SINT := -128; U : USINT := 255; B : BYTE := 16#FF; W : WORD;
    R : REAL := 1; LR : LREAL := 2.5E3; X : BOOL := TRUE; T : TIME := T#1.5s;
    UL : ULINT := 18446744073709551615; L : LINT := -9223372036854775808;
    STR : STRING(10) := 'abc';
END_VAR
W := W AND 16#0F0F;
W := W OR 1;
S := S + 1;
R := R * 2;
R := 2 * R;
X := S < 5;
X := 127 > S;
B := NOT B;
X := (W AND NOT 16#FF) = 0;
W := WORD#16#FF;
S := INT_TO_SINT(INT#-5);
END_PROGRAM
)"},
    {"TimeAndDateArithmetic", R"(
PROGRAM P
VAR
    T : TIME; D : DATE; TD : TOD; DTV : DT; N : INT; R : REAL; X : BOOL;
END_VAR
T := T + T#1s;
T := T - T#500ms;
T := T * 2;
T := T * N;
T := T / 4;
T := T * R;
TD := TD + T#1h;
TD := TOD#12:00:00 - T#30m;
T := TD - TOD#08:00:00;
DTV := DTV + T#1d;
T := DTV - DT#2024-03-01-00:00:00;
T := D - D#2024-01-01;
X := T > T#0s AND TD < TOD#23:00:00;
T := -T;
T := ADD_TIME(T, T#1s);
DTV := CONCAT_DATE_TOD(D, TD);
TD := DT_TO_TOD(DTV);
TD := DATE_AND_TIME_TO_TIME_OF_DAY(DTV);
D := DT_TO_DATE(DTV);
END_PROGRAM
)"},
    {"EveryStatement", R"(
PROGRAM P
VAR
    I, SUM : DINT; X : BOOL; K : INT;
END_VAR
IF X THEN SUM := 1; ELSIF SUM > 3 THEN SUM := 2; ELSE SUM := 3; END_IF;
CASE K OF
    1, 2: SUM := 0;
    3..5, 7: SUM := 1;
    -3..-1: SUM := 2;
ELSE
    SUM := 4;
END_CASE;
FOR I := 10 TO 1 BY -2 DO
    IF I = 4 THEN CONTINUE; END_IF;
    SUM := SUM + I;
    IF SUM > 100 THEN EXIT; END_IF;
END_FOR;
WHILE SUM > 0 DO SUM := SUM - 1; END_WHILE;
REPEAT SUM := SUM + 1; UNTIL SUM >= 10 END_REPEAT;
IF SUM = 10 THEN RETURN; END_IF;
;
END_PROGRAM
)"},
    {"StandardFunctions", R"(
PROGRAM P
VAR
    I : INT; D : DINT; R : REAL; LR : LREAL; B : BYTE; W : WORD; X : BOOL;
    S : STRING; S20 : STRING(20); T : TIME;
END_VAR
D := ADD(I, D, 3, 4);
I := MUL(I, 2);
I := SUB(I, 1); I := DIV(I, 2);
I := MAX(I, 5, -3); R := MIN(R, 1.5); I := LIMIT(0, I, 100);
I := SEL(X, 1, 2); D := MUX(I, D, 2, 3);
W := SHL(W, 2); B := ROR(B, I); W := ROL(W, 16#3);
X := GT(I, 3, 1); X := EQ(R, 1.0); X := NE(I, 2);
R := SQRT(R); LR := SIN(LR); R := EXPT(R, 2); R := ABS(R); I := ABS(I);
R := LN(R) + LOG(R) + EXP(R) + COS(R) + TAN(R) + ASIN(R) + ACOS(R) + ATAN(R);
D := TRUNC(R); I := TRUNC(R); R := INT_TO_REAL(I); D := REAL_TO_DINT(R);
W := INT_TO_WORD(I); T := DINT_TO_TIME(D); D := TIME_TO_DINT(T);
I := LEN(S); S := LEFT(S, 3); S := RIGHT(S20, 2); S := MID(S, 2, 1);
S := CONCAT(S, 'a', S20); S := INSERT(S, 'x', 2); S := DELETE(S, 1, 1);
S := REPLACE(S, 'y', 1, 2); I := FIND(S, 'b');
S20 := S; S := S20;
D := MOVE(D);
R := ADD(IN1 := R, IN2 := 1.0);
X := MAX(X, FALSE);
END_PROGRAM
)"},
    {"UserFunctionsFormalAndPositional", R"(
FUNCTION SCALE : REAL
VAR_INPUT
    X : INT;
    GAIN : REAL := 1.0;
END_VAR
VAR_OUTPUT
    CLIPPED : BOOL;
END_VAR
SCALE := X * GAIN;
CLIPPED := SCALE > 100.0;
IF CLIPPED THEN SCALE := 100.0; END_IF;
END_FUNCTION

FUNCTION SWAP : BOOL
VAR_IN_OUT
    A, B : INT;
END_VAR
VAR_TEMP
    T : INT;
END_VAR
T := A; A := B; B := T;
SWAP := TRUE;
END_FUNCTION

PROGRAM P
VAR
    R : REAL; C, OK : BOOL; I, J : INT;
END_VAR
R := SCALE(3, 2.0, C);
R := SCALE(X := I, GAIN := 0.5, CLIPPED => C);
R := SCALE(X := 5) + 1.0;
OK := SWAP(I, J);
SWAP(A := I, B := J);
R := SCALE(EN := OK, X := I, ENO => C);
END_PROGRAM
)"},
    {"StandardBlocksWithFormalInputsAndOutputs", R"(
PROGRAM P
VAR
    T1 : TON; TF : TOF; PULSE : TP; C : CTU; CD : CTD; UD : CTUD;
    EDGE : R_TRIG; FALL : F_TRIG; LATCH : SR; RESET_LATCH : RS;
    START, RUNNING, DONE, NOT_DONE : BOOL; COUNT : INT; ELAPSED : TIME;
    TIMERS : ARRAY[1..3] OF TON;
END_VAR
T1(IN := START, PT := T#5s, Q => RUNNING, ET => ELAPSED);
TF(IN := T1.Q, PT := T#100ms);
PULSE(IN := START, PT := T#1s);
EDGE(CLK := START);
FALL(CLK := START);
C(CU := EDGE.Q, R := FALSE, PV := 10, CV => COUNT);
CD(CD := FALL.Q, LD := START, PV := 5);
UD(CU := START, CD := DONE, R := FALSE, LD := FALSE, PV := 3);
LATCH(S1 := START, R := DONE, Q1 => RUNNING);
RESET_LATCH(S := START, R1 := DONE, NOT Q1 => NOT_DONE);
TIMERS[2](IN := START, PT := T#2s);
DONE := C.Q AND TIMERS[2].Q AND T1.ENO;
T1(EN := FALSE);
END_PROGRAM
)"},
    {"DerivedTypes", R"(
TYPE
    COLOR : (RED, GREEN := 5, BLUE);
    LIGHT : (OFF, RED, SHINE);
    PERCENT : INT (0..100) := 50;
    POINT : STRUCT
        X : REAL := 1.5;
        Y : REAL;
        TAG : STRING(8) := 'p';
    END_STRUCT;
    ROW : ARRAY[0..3] OF INT;
    LEVEL : DINT := 7;
    NAME : STRING(16);
END_TYPE

FUNCTION_BLOCK HOLD
VAR_INPUT
    V : INT;
END_VAR
VAR_OUTPUT
    LAST : INT;
END_VAR
LAST := V;
END_FUNCTION_BLOCK

PROGRAM P
VAR CONSTANT
    N : INT := 4;
    HALF : INT := N / 2;
END_VAR
VAR
    C : COLOR := COLOR#BLUE; C2 : COLOR; L : LIGHT := SHINE;
    PCT : PERCENT; PCT2 : INT (-10..10) := -5;
    PT : POINT; PTS : ARRAY[1..N] OF POINT := [(X := 1.0), (Y := 2.0)];
    M : ARRAY[1..2, 0..HALF] OF DINT := [1, 2, 3, 3(0)];
    R : ROW := [4(9)];
    LV : LEVEL; NM : NAME := 'tank';
    HOLDS : ARRAY[0..1] OF HOLD;
    H : HOLD := (V := 3);
    I : INT; D : DINT; X : BOOL;
END_VAR
C := GREEN;
C2 := COLOR#RED;
L := LIGHT#RED;
X := C = BLUE AND L <> OFF;
CASE C OF
    RED: I := 1;
    GREEN, BLUE: I := 2;
END_CASE;
PCT := 75;
I := PCT + 1;
PCT := I;
PT.X := PT.Y + 1.0;
PTS[2].Y := PT.X;
PTS[N].TAG := 'last';
M[1, HALF] := M[2, 0] + LV;
R[3] := R[0];
D := LV;
NM := 'pump';
HOLDS[1](V := I);
I := HOLDS[1].LAST + H.LAST;
FOR I := 1 TO N DO PTS[I].X := 0.0; END_FOR;
END_PROGRAM
)"},
    {"ConfigurationWithGlobalsAndTwoTasks", R"(
PROGRAM FAST_PART
VAR_EXTERNAL
    SHARED : INT;
END_VAR
VAR_EXTERNAL CONSTANT
    LIMIT : INT;
END_VAR
VAR
    LOCAL_LIMIT : ARRAY[0..LIMIT] OF BOOL;
END_VAR
SHARED := SHARED + 1;
END_PROGRAM

PROGRAM SLOW_PART
VAR_EXTERNAL
    SHARED : INT;
END_VAR
VAR_INPUT
    GAIN : INT;
END_VAR
VAR_OUTPUT
    SEEN : INT;
END_VAR
SEEN := SHARED * GAIN;
END_PROGRAM

CONFIGURATION PLANT
    VAR_GLOBAL CONSTANT
        LIMIT : INT := 3;
    END_VAR
    RESOURCE R1 ON PLC
        VAR_GLOBAL
            SHARED : INT;
            OUT : INT;
            LAMP AT %QX0.0 : BOOL;
            LEVEL AT %IW2 : UINT;
            M1 AT %MW0 : INT;
            M2 AT %MW1 : INT;
            M3 AT %MD1 : DINT;
        END_VAR
        TASK FAST(INTERVAL := T#10ms, PRIORITY := 0);
        TASK SLOW(INTERVAL := T#15ms, PRIORITY := 1);
        PROGRAM F WITH FAST : FAST_PART;
        PROGRAM S WITH SLOW : SLOW_PART;
    END_RESOURCE
END_CONFIGURATION
)"},
    {"LibraryBlocksUsableFromAProgram", R"(
PROGRAM P
VAR
    EVAL : PYTHON_EVAL;
    LOG : LOGGER;
    GO : BOOL;
END_VAR
EVAL(REQ := GO, SCRIPT := 'print(1)');
GO := EVAL.DONE;
END_PROGRAM
)"},
};

// Empty because the test needs no shared state; the class only ties the suite to its parameter
// type.
class WellTypedTest : public ::testing::TestWithParam<Program> {};

TEST_P(WellTypedTest, ChecksClean) {
    // The second argument brings in the standard library, which the rows need for names such as
    // TON, MAX and PYTHON_EVAL.
    auto c = check_text(GetParam().source, true);
    // Looks at the whole list and not at has_errors(), which would let warnings through. The
    // rendered text is printed on failure to show which line of the source was refused.
    EXPECT_EQ(c->diags->all().size(), 0u) << c->diags->render();
}

// The lambda names each test after its row, so a failure reads as
// Checker/WellTypedTest.ChecksClean/LosslessWidening and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Checker, WellTypedTest, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& p) { return p.param.name; });

// Keeps faults in the library apart from faults in the table above: if this test fails, the rows
// that use the library are likely to fail for the same reason.
TEST(StandardLibrary, ChecksCleanOnItsOwn) {
    // No user files are given, so whatever is reported comes from the library's own sources.
    auto c = check_files({}, true);
    EXPECT_EQ(c->diags->all().size(), 0u) << c->diags->render();
    // The library must bring no configuration of its own, or one would turn up beside that of the
    // user's program.
    EXPECT_TRUE(c->program.configurations.empty());
    // These blocks must be marked standard and have a body in Structured Text, which is why native
    // has to be false. A block added to the library is not covered until its name is put in this
    // list.
    for (const char* name :
         {"SR", "RS", "R_TRIG", "F_TRIG", "CTU", "CTD", "CTUD", "TP", "TON", "TOF"}) {
        const sema::Pou* p = c->program.find_pou(name);
        // ASSERT leaves the test here, because the next two checks read through the pointer. The
        // name is added to the message since all rounds of the loop share these lines.
        ASSERT_NE(p, nullptr) << name;
        EXPECT_TRUE(p->standard) << name;
        EXPECT_FALSE(p->native) << name;
    }
    // The opposite case to the loop: this library block must be marked native. Its standard flag
    // is not checked.
    const sema::Pou* eval = c->program.find_pou("PYTHON_EVAL");
    ASSERT_NE(eval, nullptr);
    EXPECT_TRUE(eval->native);
}

}  // namespace
}  // namespace tavorin::stc::test
