// The table of small ST programs and the values they must reach after N cycles. All programs of
// the table are instances of one configuration, so that one build covers them; each case names
// the cycle after which its values hold.
#include <algorithm>

#include "tests/compiler/codegen/harness.h"

namespace tv_codegen_test {
namespace {

// Turns rows of program text and expected values into three ST sources, builds them into a Module
// and compares variables by path after chosen cycles. cases() holds the rows, and batch_sources()
// wraps each into a program and a matching instance line. The four tests start from that same
// batch but each builds a Module of its own. Those that run code check ok(), call init() and then
// run(), with any forcing placed between init() and run(). The last test runs no cycle and looks
// at the paths and the description alone.
struct Case {
    // Must be unique, since it names a PROGRAM and an instance in sources shared by the whole
    // table. The P_ and I_ prefixes are what allow keywords such as IF, FOR and CASE to serve as
    // case names.
    const char* name;  // the program is P_<name>, its instance RES0.I_<name>
    // Pasted unchanged below the PROGRAM line, so one string may hold several blocks: MISC has a
    // VAR, a VAR_TEMP and a second VAR. Initial values given here apply once, before the first
    // cycle, except in VAR_TEMP: TT starts at 4 again in each cycle, so SEEN is 5 after two cycles
    // and not 6.
    const char* vars;  // VAR ... END_VAR blocks
    // Adjacent C++ literals join without a newline, so a long body is a single line of
    // programs.st. A space that ST needs between two pieces has to be inside one of the literals.
    const char* body;  // statements
    // Must be at least 1, because checking starts after the first cycle and a case with 0 would
    // never be compared. The number matters for bodies that change their own inputs: BITS copies
    // W.15 to R15 and then clears it, so R15 is TRUE after cycle 1 but would be FALSE after cycle
    // 2.
    int cycles;        // values checked after this many cycles
    // The variable is a path below the instance and may reach into blocks, arrays and structs, as
    // ACC.TOTAL, M[1,1] and PTS[0].TAG do. Enumerations are expected as their number and dates as
    // a TIME since their zero point: D#1970-01-02 is T#86400s, and TOD#12:30:15.25 is 45015.25 s,
    // written T#45015250ms.
    std::vector<std::pair<const char*, const char*>> expect;  // variable, literal
};

// Types, functions and blocks shared by the cases, several with values a case relies on. BLUE
// follows GREEN := 5 and so is 6. MKPT leaves TAG alone, so the result keeps the type's 'pt', and
// MKROW leaves element 2 at 0. FIRST_NEG returns at the first hit: [3, 2, -1, 4, -5] gives 2. CNT
// keeps V per instance but adds to the caller's TOTAL: with INC 1, 2 and 3, two cycles bring T to
// 12 and CS[2].V to 4.
const char* kTypesSource = R"(
TYPE
    COLOR : (RED, GREEN := 5, BLUE);
    LEVEL : INT := 50;
    PERCENT : INT (0..100);
    POINT : STRUCT
        X : INT := 1;
        Y : REAL := 2.5;
        TAG : STRING(8) := 'pt';
    END_STRUCT;
    ROW : ARRAY[1..3] OF INT;
END_TYPE

FUNCTION SQUARE : DINT
    VAR_INPUT X : DINT; END_VAR
    SQUARE := X * X;
END_FUNCTION

FUNCTION DIVMOD : INT
    VAR_INPUT A : INT; B : INT := 1; END_VAR
    VAR_OUTPUT R : INT; END_VAR
    R := A MOD B;
    DIVMOD := A / B;
END_FUNCTION

FUNCTION FIRST_NEG : INT
    VAR_INPUT A : ARRAY[0..4] OF INT; END_VAR
    VAR I : INT; END_VAR
    FOR I := 0 TO 4 DO
        IF A[I] < 0 THEN
            FIRST_NEG := I;
            RETURN;
        END_IF;
    END_FOR;
    FIRST_NEG := -1;
END_FUNCTION

FUNCTION BUMP : INT
    VAR_IN_OUT C : INT; END_VAR
    C := C + 1;
    BUMP := C;
END_FUNCTION

FUNCTION MKPT : POINT
    VAR_INPUT A : INT; END_VAR
    MKPT.X := A;
    MKPT.Y := INT_TO_REAL(A) * 2.0;
END_FUNCTION

FUNCTION MKROW : ROW
    VAR_INPUT A : INT; END_VAR
    MKROW[1] := A;
    MKROW[3] := A * 3;
END_FUNCTION

FUNCTION_BLOCK CNT
    VAR_INPUT INC : INT; END_VAR
    VAR_OUTPUT V : INT; END_VAR
    VAR_IN_OUT TOTAL : INT; END_VAR
    V := V + INC;
    TOTAL := TOTAL + INC;
END_FUNCTION_BLOCK

FUNCTION_BLOCK ACCUM
    VAR_INPUT STEP : INT; END_VAR
    VAR_OUTPUT TOTAL : INT; END_VAR
    TOTAL := TOTAL + STEP;
END_FUNCTION_BLOCK
)";

const std::vector<Case>& cases() {
    // In FOR, K runs to 127, the SINT maximum, and U to 254, so both loops must end without their
    // counter wrapping: 8 steps of 1 and 3 of 100 give CNT 308. A timer starts with ET 0 in the
    // cycle of its edge, so TON shows 80 ms at cycle 5 and is done at cycle 6. TOF loses its input
    // at cycle 3, reaches 40 ms at cycle 5, and at cycle 6 its 60 ms are held at PT, 50 ms.
    static const std::vector<Case> table = {
        // ---- statements
        {"IF",
         "VAR A : INT := 5; R1, R2, R3 : INT; END_VAR",
         "IF A > 10 THEN R1 := 1; ELSIF A > 3 THEN R1 := 2; ELSE R1 := 3; END_IF;"
         "IF A = 5 THEN R2 := 7; END_IF; IF A < 0 THEN R3 := 1; ELSE R3 := 9; END_IF;",
         1,
         {{"R1", "2"}, {"R2", "7"}, {"R3", "9"}}},
        {"CASE",
         "VAR S : INT := 4; C : COLOR := BLUE; R1, R2, R3 : INT; END_VAR",
         "CASE S OF 1: R1 := 10; 2, 4: R1 := 20; 5..9: R1 := 30; ELSE R1 := 40; END_CASE;"
         "CASE S + 3 OF 1: R2 := 1; 5..9: R2 := 2; END_CASE;"
         "CASE C OF RED: R3 := 1; GREEN: R3 := 2; BLUE: R3 := 3; END_CASE;",
         1,
         {{"R1", "20"}, {"R2", "2"}, {"R3", "3"}, {"C", "6"}}},
        {"FOR",
         "VAR I, SUM, DOWN, N : INT; K : SINT; CNT : DINT; U : USINT; END_VAR",
         "SUM := 0; FOR I := 1 TO 10 DO SUM := SUM + I; END_FOR;"
         "DOWN := 0; FOR I := 10 TO 1 BY -3 DO DOWN := DOWN * 10 + I; END_FOR;"
         "N := 0; FOR I := 5 TO 1 DO N := N + 1; END_FOR;"
         "CNT := 0; FOR K := 120 TO 127 DO CNT := CNT + 1; END_FOR;"
         "FOR U := 250 TO 255 BY 2 DO CNT := CNT + 100; END_FOR;",
         1,
         {{"SUM", "55"}, {"DOWN", "10741"}, {"N", "0"}, {"CNT", "308"}}},
        {"WHILE",
         "VAR I, J, K : INT; END_VAR",
         "I := 0; WHILE I < 7 DO I := I + 2; END_WHILE;"
         "J := 0; REPEAT J := J + 5; UNTIL J >= 12 END_REPEAT;"
         "K := 0; WHILE TRUE DO K := K + 1; IF K = 4 THEN EXIT; END_IF; END_WHILE;",
         1,
         {{"I", "8"}, {"J", "15"}, {"K", "4"}}},
        {"CONTINUE",
         "VAR I, ODD, OUTER : INT; J : INT; END_VAR",
         "ODD := 0; FOR I := 1 TO 9 DO IF I MOD 2 = 0 THEN CONTINUE; END_IF; ODD := ODD + I; "
         "END_FOR;"
         "OUTER := 0; FOR I := 1 TO 3 DO FOR J := 1 TO 10 DO IF J > 2 THEN EXIT; END_IF;"
         " OUTER := OUTER + 1; END_FOR; END_FOR;",
         1,
         {{"ODD", "25"}, {"OUTER", "6"}}},
        {"RETURN",
         "VAR A : INT := 1; B : INT; END_VAR",
         "B := 1; IF A = 1 THEN RETURN; END_IF; B := 2;",
         1,
         {{"B", "1"}}},
        {"STATE",
         "VAR N : UDINT; ACC : ACCUM; T : INT; END_VAR",
         "N := N + 1; ACC(STEP := 3, TOTAL => T);",
         4,
         {{"N", "4"}, {"T", "12"}, {"ACC.TOTAL", "12"}}},
        {"FORCE",
         "VAR C, X, Y, I, N : INT; END_VAR",
         "X := BUMP(C); Y := BUMP(C); FOR I := 1 TO 5 DO N := N + 1; END_FOR;",
         3,
         {{"C", "6"}, {"X", "5"}, {"Y", "6"}, {"N", "15"}}},
        {"NAMES",
         "VAR class, EOF, INT8_MAX, new, printf : INT; END_VAR",
         "class := 1; EOF := class + 1; INT8_MAX := EOF + 1; new := INT8_MAX + 1; printf := new + "
         "1;",
         1,
         {{"class", "1"}, {"EOF", "2"}, {"printf", "5"}}},
        {"MISC",
         "VAR P : POINT; CS : ARRAY[1..3] OF CNT; I, S, T, R, R2 : INT; OK : BOOL; E1 : BOOL := "
         "TRUE; E2 : BOOL; END_VAR"
         " VAR_TEMP TT : INT := 4; END_VAR VAR SEEN : INT; END_VAR",
         "P := MKPT(3); FOR I := 1 TO 3 DO CS[I](INC := I, TOTAL := T); END_FOR; S := CS[2].V;"
         "R := ADD(EN := OK, IN1 := 1, IN2 := 2, ENO => E1); R2 := ADD(EN := TRUE, IN1 := 1, IN2 "
         ":= 2, ENO => E2);"
         "TT := TT + 1; SEEN := TT;",
         2,
         {{"P.X", "3"},
          {"P.Y", "6"},
          {"P.TAG", "'pt'"},
          {"T", "12"},
          {"S", "4"},
          {"R", "0"},
          {"SEEN", "5"},
          {"CS[3].V", "6"}}},
        // ---- precedence
        {"PRECEDENCE",
         "VAR A, B, D, E : INT; C : REAL; F, G, H : BOOL; P : DINT; X : REAL; END_VAR",
         "A := 2 + 3 * 4; B := (2 + 3) * 4; C := -2.0 ** 2.0; D := 10 - 4 - 3; E := 100 / 10 / 5;"
         "F := TRUE OR FALSE AND FALSE; G := 1 + 1 = 2 AND 3 < 4; H := NOT FALSE XOR TRUE;"
         "P := 17 MOD 5 * 3; X := 2.0 ** 3.0 ** 2.0;",
         1,
         {{"A", "14"},
          {"B", "20"},
          {"C", "4"},
          {"D", "3"},
          {"E", "2"},
          {"F", "TRUE"},
          {"G", "TRUE"},
          {"H", "FALSE"},
          {"P", "6"},
          {"X", "64"}}},
        // ---- literals
        {"LITERALS",
         "VAR A : DINT; B : WORD; C : INT; D : LINT; E : BYTE; F : LREAL; G : TIME; H : TIME;"
         " I : STRING; J : BOOL; K : ULINT; L : TIME; M : SINT; N : DATE; O : TOD; Q : DT; END_VAR",
         "A := 1_000_000; B := 16#BEEF; C := INT#-5; D := LINT#-9223372036854775808; E := "
         "2#1010_0101;"
         "F := 1.5E3; G := T#1h2m3s4ms; H := TIME#-1.5s; I := 'it$'s $$5$N'; J := BOOL#1;"
         "K := 18446744073709551615; L := T#1d; M := -8#17; N := D#1970-01-02; O := "
         "TOD#12:30:15.25;"
         "Q := DT#1970-01-01-00:01:00;",
         1,
         {{"A", "1000000"},
          {"B", "48879"},
          {"C", "-5"},
          {"D", "-9223372036854775808"},
          {"E", "165"},
          {"F", "1500"},
          {"G", "T#1h2m3s4ms"},
          {"H", "T#-1.5s"},
          {"I", "'it's $5\n'"},
          {"J", "TRUE"},
          {"K", "18446744073709551615"},
          {"L", "T#24h"},
          {"M", "-15"},
          {"N", "T#86400s"},
          {"O", "T#45015250ms"},
          {"Q", "T#60s"}}},
        // ---- wrap-around and defined faults
        {"WRAP",
         "VAR A : INT := 32767; B : SINT := -128; C : USINT := 0; D : DINT; E : INT; F : INT;"
         " G : LINT := -9223372036854775807; H : UDINT := 4294967295; Z : INT; M : SINT; N : SINT;"
         " AB : DINT; MINDINT : DINT := -2147483648; DX : DINT := 2147483647; END_VAR",
         "A := A + 1; B := B - 1; C := C - 1; D := DX * 2; G := G - 2;"
         "E := -32768 / Z; F := 7 MOD Z; M := -128; N := M / -1; M := M MOD -1; H := H + 2;"
         "AB := ABS(MINDINT);",
         1,
         {{"A", "-32768"},
          {"B", "127"},
          {"C", "255"},
          {"D", "-2"},
          {"G", "9223372036854775807"},
          {"E", "0"},
          {"F", "0"},
          {"N", "-128"},
          {"M", "0"},
          {"H", "1"},
          {"AB", "-2147483648"}}},
        {"SHIFTS",
         "VAR A, B, C, D, E, F : BYTE; W : WORD; L : LWORD; END_VAR",
         "A := SHL(BYTE#1, 7); B := SHL(BYTE#1, 8); C := SHR(BYTE#16#80, 9); D := ROL(BYTE#16#81, "
         "9);"
         "E := ROR(BYTE#16#81, 1); F := NOT BYTE#16#0F; W := SHL(WORD#1, 15) OR WORD#1;"
         "L := ROL(LWORD#1, 64);",
         1,
         {{"A", "128"},
          {"B", "0"},
          {"C", "0"},
          {"D", "3"},
          {"E", "192"},
          {"F", "240"},
          {"W", "32769"},
          {"L", "1"}}},
        // ---- conversions and rounding
        {"CONVERT",
         "VAR A, B, C, D, E, F, G, H : DINT; I : SINT; J : UINT; K : BOOL; L : REAL; M : INT;"
         " N : TIME; O : DINT; P : STRING; Q : INT; R : LINT; S : USINT; END_VAR",
         "A := REAL_TO_DINT(2.5); B := REAL_TO_DINT(3.5); C := REAL_TO_DINT(-2.5); D := "
         "LREAL_TO_DINT(1.0E20);"
         "E := LREAL_TO_DINT(-1.0E20); F := TRUNC(-2.7); G := REAL_TO_DINT(-0.4); H := "
         "LREAL_TO_DINT(2.5000001);"
         "I := INT_TO_SINT(300); J := DINT_TO_UINT(-1); K := INT_TO_BOOL(2); L := INT_TO_REAL(7) / "
         "2.0;"
         "M := BOOL_TO_INT(TRUE); N := DINT_TO_TIME(1500); O := TIME_TO_DINT(T#2s); P := "
         "INT_TO_STRING(-42);"
         "Q := STRING_TO_INT('123'); R := LREAL_TO_LINT(SQRT(-1.0)); S := REAL_TO_USINT(-3.0);",
         1,
         {{"A", "2"},
          {"B", "4"},
          {"C", "-2"},
          {"D", "2147483647"},
          {"E", "-2147483648"},
          {"F", "-2"},
          {"G", "0"},
          {"H", "3"},
          {"I", "44"},
          {"J", "65535"},
          {"K", "TRUE"},
          {"L", "3.5"},
          {"M", "1"},
          {"N", "T#1.5s"},
          {"O", "2000"},
          {"P", "'-42'"},
          {"Q", "123"},
          {"R", "0"},
          {"S", "0"}}},
        {"IMPLICIT",
         "VAR A : SINT := -3; B : INT; C : DINT; D : LREAL; E : REAL; W : DWORD; BB : BYTE := "
         "16#F0; END_VAR",
         "B := A; C := B * 1000; D := C; E := B; W := BB;",
         1,
         {{"B", "-3"}, {"C", "-3000"}, {"D", "-3000"}, {"E", "-3"}, {"W", "240"}}},
        // ---- standard functions
        {"STDFUN",
         "VAR A, B, C, D, E, F, G : INT; H, I : BOOL; J : REAL; K : LREAL; L : DINT; M : INT; N : "
         "BOOL; END_VAR",
         "A := MAX(3, 9, 4); B := MIN(3, -9, 4); C := LIMIT(0, 120, 100); D := SEL(TRUE, 1, 2);"
         "E := MUX(2, 10, 20, 30); F := ADD(1, 2, 3, 4); G := MUL(2, 3, 4); H := GT(5, 4, 3);"
         "I := LT(1, 3, 2); J := EXPT(2.0, 10); K := ABS(-2.5); L := SQUARE(-12); M := MOVE(77);"
         "N := EQ(4, 4, 4);",
         1,
         {{"A", "9"},
          {"B", "-9"},
          {"C", "100"},
          {"D", "2"},
          {"E", "30"},
          {"F", "10"},
          {"G", "24"},
          {"H", "TRUE"},
          {"I", "FALSE"},
          {"J", "1024"},
          {"K", "2.5"},
          {"L", "144"},
          {"M", "77"},
          {"N", "TRUE"}}},
        // MOD, AND, OR, XOR and NOT called as functions agree with their operators
        {"OPCALLS",
         "VAR A : INT := -7; B : INT := 3; Z : INT; S : SINT := -128; W1 : WORD := 16#F0F0;"
         " W2 : WORD := 16#FF00; W3 : WORD := 16#3FFF; X, Y : BOOL := TRUE; M1, M2, M3, MO : INT;"
         " SM : SINT; D : DINT; R1, R2, R3, R4, RO : WORD; B1, B2, B3, B4 : BOOL; END_VAR",
         "M1 := MOD(A, B); MO := A MOD B; M2 := MOD(IN1 := 7, IN2 := -3); M3 := MOD(A, Z);"
         "SM := MOD(S, -1); D := MOD(A, DINT#5) + 1;"
         "R1 := AND(W1, W2, W3); RO := W1 AND W2 AND W3; R2 := OR(IN1 := W1, IN2 := W2, IN3 := "
         "WORD#1);"
         "R3 := XOR(W1, W2, W3); R4 := NOT(IN := W1);"
         "B1 := AND(X, Y, FALSE); B2 := OR(FALSE, FALSE, Y) AND X; B3 := XOR(X, Y, TRUE);"
         "B4 := NOT(IN := X);",
         1,
         {{"M1", "-1"},
          {"MO", "-1"},
          {"M2", "1"},
          {"M3", "0"},
          {"SM", "0"},
          {"D", "-1"},
          {"R1", "16#3000"},
          {"RO", "16#3000"},
          {"R2", "16#FFF1"},
          {"R3", "16#300F"},
          {"R4", "16#0F0F"},
          {"B1", "FALSE"},
          {"B2", "TRUE"},
          {"B3", "TRUE"},
          {"B4", "FALSE"}}},
        {"MATH",
         "VAR A, B, C, D : LREAL; E : REAL; END_VAR",
         "A := LN(EXP(1.0)); B := LOG(1000.0); C := SIN(0.0) + COS(0.0); D := ATAN(1.0) * 4.0; E "
         ":= SQRT(REAL#16.0);",
         1,
         {{"A", "1"}, {"B", "3"}, {"C", "1"}, {"D", "3.1415926535897931"}, {"E", "4"}}},
        {"STRINGS",
         "VAR S : STRING := 'Hello'; T : STRING(4); A, B, C, D, E, F : STRING; L, P, Q : INT; X : "
         "BOOL; END_VAR",
         "T := S; A := CONCAT(S, ', ', 'world'); B := LEFT(S, 2); C := RIGHT(S, 3); D := MID(S, 3, "
         "2);"
         "E := INSERT(S, 'XY', 2); F := DELETE(S, 2, 2); L := LEN(A); P := FIND(A, 'wor');"
         "Q := FIND(S, 'z'); X := S < 'Help'; S := REPLACE(S, 'LL', 2, 3);",
         1,
         {{"T", "'Hell'"},
          {"A", "'Hello, world'"},
          {"B", "'He'"},
          {"C", "'llo'"},
          {"D", "'ell'"},
          {"E", "'HeXYllo'"},
          {"F", "'Hlo'"},
          {"L", "12"},
          {"P", "8"},
          {"Q", "0"},
          {"X", "TRUE"},
          {"S", "'HeLLo'"}}},
        {"FUNCALLS",
         "VAR Q, R, Q2, R2, N, Q3 : INT; ARR : ARRAY[0..4] OF INT := [3, 2, -1, 4, -5]; J : INT "
         ":= 4; END_VAR",
         "Q := DIVMOD(A := 17, B := 5, R => R); Q2 := DIVMOD(B := 4, A := 9, R => R2); N := "
         "FIRST_NEG(ARR); Q3 := DIVMOD(A := 7, B := 4, R => ARR[J]);",
         1,
         {{"Q", "3"},
          {"R", "2"},
          {"Q2", "2"},
          {"R2", "1"},
          {"N", "2"},
          {"Q3", "1"},
          {"ARR[4]", "3"}}},
        {"TIMEMATH",
         "VAR A, B, C, D, E : TIME; F, G : BOOL; H : TOD; I : DT; J : TIME; END_VAR",
         "A := T#1s + T#1500ms; B := T#1s - T#1500ms; C := T#250ms * 4; D := T#1s / 4; E := T#10s "
         "* 0.25;"
         "F := T#999ms < T#1s; G := T#-1s < T#0s; H := TOD#23:00:00 + T#30m; I := "
         "DT#1970-01-02-00:00:00 - T#1h;"
         "J := TOD#12:00:00 - TOD#11:59:30;",
         1,
         {{"A", "T#2.5s"},
          {"B", "T#-500ms"},
          {"C", "T#1s"},
          {"D", "T#250ms"},
          {"E", "T#2.5s"},
          {"F", "TRUE"},
          {"G", "TRUE"},
          {"H", "T#84600s"},
          {"I", "T#82800s"},
          {"J", "T#30s"}}},
        // ---- arrays, structs, enumerations
        {"ARRAYS",
         "VAR A : ARRAY[1..5] OF INT := [2(7), 3]; M : ARRAY[1..2, 0..2] OF DINT; R : ROW; I : "
         "INT; S1 : INT; S2 : DINT;"
         " OOB : INT := 99; PTS : ARRAY[0..1] OF POINT; I6 : INT := 6; I0 : INT; END_VAR",
         "FOR I := 1 TO 2 DO M[I, I] := I * 10; END_FOR; S1 := A[1] + A[3] + A[5];"
         "OOB := A[I6]; A[I0] := 5; I := 9; A[I] := 1; R[2] := 4; S2 := M[2, 2] + M[1, 1];"
         "PTS[1].X := 42; PTS[0].Y := PTS[1].Y * 2.0;",
         1,
         {{"S1", "10"},
          {"OOB", "0"},
          {"A[1]", "7"},
          {"A[2]", "7"},
          {"A[3]", "3"},
          {"A[4]", "0"},
          {"M[1,1]", "10"},
          {"M[2,2]", "20"},
          {"M[1,2]", "0"},
          {"R[2]", "4"},
          {"S2", "30"},
          {"PTS[1].X", "42"},
          {"PTS[0].Y", "5"},
          {"PTS[0].TAG", "'pt'"}}},
        {"STRUCTS",
         "VAR P : POINT; Q : POINT := (X := 5, TAG := 'q'); L : LEVEL; PC : PERCENT; C : COLOR; "
         "END_VAR",
         "P.X := P.X + Q.X; Q := P; C := GREEN;",
         1,
         {{"P.X", "6"},
          {"P.Y", "2.5"},
          {"Q.X", "6"},
          {"Q.TAG", "'pt'"},
          {"L", "50"},
          {"PC", "0"},
          {"C", "5"}}},
        {"BITS",
         "VAR W : WORD := 16#8001; B : BYTE; D : DWORD; L : LWORD; A : ARRAY[0..1] OF WORD;"
         " I : INT := 1; R0, R15, R1, RL, RA, RK, RX, RS : BOOL; E : R_TRIG; END_VAR"
         " VAR CONSTANT K : BYTE := 16#40; END_VAR",
         "R0 := W.0; R15 := W.15; R1 := W.1; W.3 := TRUE; W.15 := FALSE; B.7 := TRUE; B.0 := "
         "B.7;"
         "D.31 := TRUE; L.63 := TRUE; L.0 := L.63 AND NOT W.0; RL := L.63; A[I].4 := TRUE;"
         "RA := A[I].4 AND NOT A[0].4; E(CLK := TRUE, Q => B.2); RK := K.6 AND NOT K.7;"
         "RX := (W OR WORD#16#0004).2; RS := SHL(W, 1).4;",
         1,
         {{"R0", "TRUE"},
          {"RK", "TRUE"},
          {"RX", "TRUE"},
          {"RS", "TRUE"},
          {"R15", "TRUE"},
          {"R1", "FALSE"},
          {"W", "16#0009"},
          {"B", "16#85"},
          {"D", "16#8000_0000"},
          {"L", "16#8000_0000_0000_0000"},
          {"RL", "TRUE"},
          {"A[1]", "16"},
          {"RA", "TRUE"}}},
        {"AGGREGATES",
         "VAR R : ROW; P : POINT; END_VAR",
         "R := MKROW(4); P := MKPT(-2);",
         1,
         {{"R[1]", "4"}, {"R[2]", "0"}, {"R[3]", "12"}, {"P.X", "-2"}, {"P.Y", "-4"}}},
        // ---- standard blocks on virtual time (20 ms per cycle)
        {"TON",
         "VAR T : TON; RUN : BOOL := TRUE; Q : BOOL; ET : TIME; END_VAR",
         "T(IN := RUN, PT := T#100ms, Q => Q, ET => ET);",
         5,
         {{"Q", "FALSE"}, {"ET", "T#80ms"}, {"T.ET", "T#80ms"}}},
        {"TON_DONE",
         "VAR T : TON; Q : BOOL; ET : TIME; END_VAR",
         "T(IN := TRUE, PT := T#100ms, Q => Q, ET => ET);",
         6,
         {{"Q", "TRUE"}, {"ET", "T#100ms"}}},
        {"TOF",
         "VAR T : TOF; N : INT; Q : BOOL; END_VAR",
         "N := N + 1; T(IN := N <= 2, PT := T#50ms, Q => Q);",
         5,
         {{"Q", "TRUE"}, {"T.ET", "T#40ms"}, {"T.PHASE", "1"}}},
        {"TOF_DONE",
         "VAR T : TOF; N : INT; Q : BOOL; END_VAR",
         "N := N + 1; T(IN := N <= 2, PT := T#50ms, Q => Q);",
         6,
         {{"Q", "FALSE"}, {"T.ET", "T#50ms"}, {"T.PHASE", "2"}}},
        {"TP",
         "VAR T : TP; N : INT; Q1, Q2 : BOOL; END_VAR",
         "N := N + 1; T(IN := N = 1 OR N = 3, PT := T#60ms); IF N = 3 THEN Q1 := T.Q; END_IF;"
         "IF N = 4 THEN Q2 := T.Q; END_IF;",
         5,
         {{"Q1", "TRUE"}, {"Q2", "FALSE"}, {"T.Q", "FALSE"}, {"T.ET", "T#0s"}}},
        {"COUNTERS",
         "VAR U : CTU; D : CTD; UD : CTUD; N : INT; E : R_TRIG; F : F_TRIG; RE, FE : INT; S : SR; "
         "R : RS; END_VAR",
         "N := N + 1; U(CU := N MOD 2 = 0, PV := 2); D(CD := N MOD 2 = 1, LD := N = 1, PV := 5);"
         "UD(CU := TRUE, CD := N > 3); E(CLK := N MOD 3 = 0); IF E.Q THEN RE := RE + 1; END_IF;"
         "F(CLK := N MOD 3 = 0); IF F.Q THEN FE := FE + 1; END_IF; S(S1 := N = 2, R := TRUE); R(S "
         ":= N = 2, R1 := TRUE);",
         7,
         {{"U.CV", "3"},
          {"U.Q", "TRUE"},
          {"D.CV", "2"},
          {"D.Q", "FALSE"},
          {"UD.CV", "0"},
          {"RE", "2"},
          {"FE", "2"},
          {"S.Q1", "FALSE"},
          {"R.Q1", "FALSE"}}},
        {"IFBLOCKS",
         "VAR B : IF_WORD_BOOL; W : IF_WORD_WORD; X, Y : BOOL; Z : WORD; END_VAR",
         "B(IN := 32768, OUT => X); W(IN := 32768, OUT => Z); B(IN := 32769, OUT => Y);",
         1,
         {{"X", "TRUE"}, {"Y", "FALSE"}, {"Z", "0"}}},
    };
    // The table is built on the first call and lives until the process ends, so callers may keep
    // references to its rows. Source generation and value checks thus walk the same rows in the
    // same order.
    return table;
}

// Builds the texts in a single pass over the table, so a program and the instance that runs it
// come from the same row and a new row needs no other edit. No case uses a global or another
// program's variables, which keeps the order of the rows free.
std::vector<std::pair<std::string, std::string>> batch_sources() {
    std::string programs, config;
    // The configuration is opened here and closed after the loop, with one task for all instances.
    // The timer rows count on cycles of this length: ET T#80ms at cycle 5 is four steps of 20 ms
    // after the start, so another interval would call for new expected values.
    config =
        "CONFIGURATION CFG\n  RESOURCE RES0 ON PLC\n    TASK MAIN (INTERVAL := T#20ms, PRIORITY := "
        "1);\n";
    // Both strings grow together, one program and one instance line per row.
    for (const Case& c : cases()) {
        // The leading std::string is needed because two C strings cannot be added. The newlines
        // keep the declarations and the body from running into the keywords around them.
        programs += std::string("PROGRAM P_") + c.name + "\n" + c.vars + "\n" + c.body +
                    "\nEND_PROGRAM\n\n";
        // For the row FOR this gives "PROGRAM I_FOR WITH MAIN : P_FOR;", which is where the path
        // RES0.I_FOR.SUM gets its middle part.
        config += std::string("    PROGRAM I_") + c.name + " WITH MAIN : P_" + c.name + ";\n";
    }
    // Follows the loop because the instance lines must stand inside the RESOURCE.
    config += "  END_RESOURCE\nEND_CONFIGURATION\n";
    // The file names are not free to change: log messages carry them, and the log test looks for
    // "programs.st:".
    return {{"types.st", kTypesSource}, {"programs.st", programs}, {"config.st", config}};
}

// Steps one module through the longest case and compares each row right after its own cycle.
// Programs go on running after their check, so the final state of the module is not what most rows
// describe.
TEST(CodegenTable, EveryCaseReachesItsValues) {
    Module m(batch_sources());
    // ASSERT ends the test on a failed build and prints the diagnostics. A mistake in one row
    // therefore stops all of them, as they share the build.
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    int max_cycles = 0;
    // Gives 7 at present, set by COUNTERS; a row with a larger count lengthens the run by itself.
    for (const Case& c : cases()) max_cycles = std::max(max_cycles, c.cycles);
    // Counts from 1 so that cycle equals the number of cycles already run when the rows are
    // compared.
    for (int cycle = 1; cycle <= max_cycles; ++cycle) {
        // One cycle at a time, since neighbouring rows look at neighbouring moments: TON expects Q
        // FALSE at cycle 5 and TON_DONE expects it TRUE at cycle 6.
        m.run(1);
        for (const Case& c : cases()) {
            // Equality and not "at least": STATE has N = 4 at cycle 4 but counts on to 7 by the
            // end of the loop.
            if (c.cycles != cycle) continue;
            // EXPECT lets the remaining variables and rows be compared after a mismatch, and the
            // streamed case name tells which row it was.
            for (const auto& [var, value] : c.expect)
                EXPECT_TRUE(m.is(std::string("RES0.I_") + c.name + "." + var, value))
                    << "case " << c.name;
        }
    }
}

// Counts messages by their text after several cycles, then starts a second run in the same module
// to see the once-per-place memory reset by init().
TEST(CodegenTable, IndexOutOfBoundsAndDivisionByZeroLogOncePerPlaceAndRun) {
    Module m(batch_sources());
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    // One cycle would reach all the faulting places; the further two are there to show that
    // repeats add nothing to the log.
    m.run(3);
    std::vector<std::string> log = m.log();
    // Counts the entries that contain the text. It looks at the copy taken above, so the second
    // run does not change its answers.
    auto count = [&](const std::string& what) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.find(what) != std::string::npos;
        });
    };
    // WRAP divides and takes MOD by zero once each, OPCALLS calls MOD with a zero divisor,
    // ARRAYS indexes out of bounds three times: six places, each logged once at level 1 although
    // every cycle repeats them.
    EXPECT_EQ(count("division by zero"), 3) << ::testing::PrintToString(log);
    // The three are the read A[I6] with 6 and the writes A[I0] with 0 and A[I] with 9, on an array
    // 1..5. The read yields 0, which is why OOB loses its 99, and the writes leave the elements as
    // they were.
    EXPECT_EQ(count("array index out of bounds"), 3) << ::testing::PrintToString(log);
    // An entry begins with its level as a digit, so the first character is enough to check it.
    for (const std::string& l : log) EXPECT_EQ(l[0], '1') << l;
    EXPECT_NE(count("programs.st:"), 0);
    // A new run logs each place again.
    m.init();
    // A single cycle suffices, because none of the faulting statements waits for a later one.
    m.run(1);
    // The entries of the first run are still in the log, as init() does not empty it. Six places
    // logged again bring the total from 6 to 12.
    EXPECT_EQ(m.log().size(), 2 * log.size());
}

// Forces variables before the first cycle and checks both sides of it: the forced value survives
// writes by assignment, bit assignment, loop counter and => output, while the statements around it
// still take effect.
TEST(CodegenTable, ForcingSkipsTheAssignmentWithItsRightHandSide) {
    Module m(batch_sources());
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    const std::string f = "RES0.I_FORCE.";
    // The C++ type has to match the width of the ST type: int16_t for INT, uint16_t for WORD and
    // uint8_t for BYTE.
    m.force<int16_t>(f + "X", 77);               // X := BUMP(C) is skipped with its call
    m.force<int16_t>(f + "I", 1);                // the FOR counts on its own copy: it still ends
    m.force<int16_t>("RES0.I_STATE.T", -1);      // an => output into a forced variable
    m.force<uint16_t>("RES0.I_BITS.W", 0x0100);  // W.3 := TRUE writes a forced word
    m.force<uint8_t>("RES0.I_BITS.B", 0x01);     // as does the => output into B.2
    // Three cycles, as in the FORCE row of the table, so the results can be set against the
    // unforced C = 6, X = 5 and Y = 6.
    m.run(3);
    // Unforced, the body would set bit 3 and clear bit 15 of 16#8001, giving 16#0009 after the
    // first cycle.
    EXPECT_TRUE(m.is("RES0.I_BITS.W", "16#0100"));
    EXPECT_TRUE(m.is("RES0.I_BITS.B", "16#01"));
    // R0 is not forced itself. It copies bit 0 of the forced 16#0100, where the declared 16#8001
    // would give TRUE, so readers see the forced value.
    EXPECT_TRUE(m.is("RES0.I_BITS.R0", "FALSE"));
    EXPECT_TRUE(m.is(f + "X", "77"));
    // Only the call for Y still runs, so C grows by 1 a cycle and reaches 3. Had BUMP been called
    // for X with just its result dropped, C would be 6.
    EXPECT_TRUE(m.is(f + "C", "3"));
    EXPECT_TRUE(m.is(f + "Y", "3"));
    EXPECT_TRUE(m.is(f + "N", "15"));
    EXPECT_TRUE(m.is(f + "I", "1"));
    EXPECT_TRUE(m.is("RES0.I_STATE.T", "-1"));
    // The block call itself is not skipped: ACC adds 3 in each cycle, and just the copy of its
    // output to T is held back.
    EXPECT_TRUE(m.is("RES0.I_STATE.ACC.TOTAL", "9"));
}

// Compares positions in the list of variable paths, then looks up what the description says about
// a few of the types. Distances are used instead of absolute positions so that new rows in the
// table do not disturb the test.
TEST(CodegenTable, AnInstanceHoldsEveryVariableInDeclarationOrder) {
    Module m(batch_sources());
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    const auto& paths = m.paths();
    // A path that is missing gives paths.size(). Two missing paths are then equal, which fails the
    // checks below, as each wants a distance of at least 1.
    auto at = [&](const std::string& p) {
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    // Block internals in place, EN and ENO first; array elements row by row; struct members.
    const std::string t = "RES0.I_TOF_DONE.T.";
    EXPECT_EQ(at(t + "ENO"), at(t + "EN") + 1);
    EXPECT_EQ(at(t + "IN"), at(t + "EN") + 2);
    // Pins the members between IN and T_START as well: a variable added to TOF ahead of T_START
    // moves this distance from 9.
    EXPECT_EQ(at(t + "T_START"), at(t + "EN") + 9);
    // The last index runs fastest. M is [1..2, 0..2], so its order is [1,0], [1,1], [1,2], [2,0]
    // and so on.
    EXPECT_EQ(at("RES0.I_ARRAYS.M[1,1]"), at("RES0.I_ARRAYS.M[1,0]") + 1);
    // The step to the next row: the second index goes back to its lower bound, which is 0 here and
    // not 1.
    EXPECT_EQ(at("RES0.I_ARRAYS.M[2,0]"), at("RES0.I_ARRAYS.M[1,2]") + 1);
    // POINT declares X, Y and TAG, so TAG lies two places after X.
    EXPECT_EQ(at("RES0.I_ARRAYS.PTS[0].TAG"), at("RES0.I_ARRAYS.PTS[0].X") + 2);
    for (const auto& v : m.description()["variables"]) {
        if (v["path"] == "RES0.I_STRUCTS.C") {
            // The type appears under the name used in the declaration and not as the integer that
            // holds it.
            EXPECT_EQ(v["declared_type"], "COLOR");
            // Index 1 is the position in the TYPE declaration, while the value is the assigned 5;
            // the two must not be mixed up.
            EXPECT_EQ(v["enum_values"][1]["name"], "GREEN");
            EXPECT_EQ(v["enum_values"][1]["value"], 5);
        }
        if (v["path"] == "RES0.I_STRUCTS.PC") {
            // The subrange bounds come as a pair, lower first, taken from PERCENT : INT (0..100).
            EXPECT_EQ(v["range"], nlohmann::json::array({0, 100}));
        }
        if (v["path"] == "RES0.I_STRINGS.T") {
            // The declared length of STRING(4), the limit that cuts 'Hello' to 'Hell' in the
            // STRINGS row.
            EXPECT_EQ(v["max_length"], 4);
        }
    }
}

}  // namespace
}  // namespace tv_codegen_test
