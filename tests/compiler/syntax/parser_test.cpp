// The parser: the precedence table, the shape of every statement and declaration, pragmas,
// syntax errors with their exact rendered diagnostics, recovery, and the nesting limits.
#include "compiler/syntax/parser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/compiler/syntax/ast_printer.h"

namespace tavorin::stc {
namespace {

// Holds what one parse needs and produces, so that a test can build it from ST text and then look
// at the diagnostics, the tree or its printed form.
struct Parsed {
    // Must be declared before diags, whose initialiser uses it, since members are built in the
    // order they are declared.
    SourceManager sources;
    Diagnostics diags{sources};
    CompilationUnit unit;

    explicit Parsed(std::string text) {
        // The text is registered under the name "t.st", which is why the expected diagnostics
        // begin with it. Faults go to diags and do not stop the construction, so broken programs
        // can be inspected in the same way.
        unit = parse(sources, sources.add("t.st", std::move(text)), diags);
    }
    // One string stands for the whole tree, so a test can compare its shape without walking the
    // nodes.
    std::string printed() const { return testing::print(unit); }
};

// The right-hand side of `x := <text>;` in a program, fully parenthesised.
std::string expression(const std::string& text) {
    // The text is placed in a minimal program because the parser takes whole units, not bare
    // expressions.
    Parsed p("PROGRAM P\nx := " + text + ";\nEND_PROGRAM\n");
    EXPECT_EQ(p.diags.render(), "") << text;
    // The expectation above does not stop the function, so the shape is checked before anything is
    // indexed. The placeholder matches no expected grouping, and the caller's comparison fails
    // instead of reading past the end.
    if (p.unit.pous.size() != 1 || p.unit.pous[0].body.size() != 1) return "<no statement>";
    const Stmt& s = *p.unit.pous[0].body[0];
    if (s.kind != Stmt::Kind::assign) return "<not an assignment>";
    return testing::print(*s.value);
}

// From loosest to tightest the rows give OR, XOR, AND, equality, ordering, addition,
// multiplication, power and the unary operators. Operators of one level group from the left, even
// power: a ** b ** c is ((a ** b) ** c). Unary minus binds tighter than power, so -a ** 2 squares
// the negated a.
TEST(Parser, PrecedenceOfTheThirdEdition) {
    const struct {
        const char* text;
        // The printer puts parentheses round each operation and marks reals with an r. A minus
        // before a plain number becomes part of the literal, so "- 1.5" prints as -1.5r, but
        // before a typed literal it stays an operation: (-INT#5). Source spelling is not kept: &
        // prints as AND and 16#FF as 255.
        const char* grouped;
    } cases[] = {
        {"a OR b XOR c AND d", "(a OR (b XOR (c AND d)))"},
        {"a AND b OR c", "((a AND b) OR c)"},
        {"a XOR b OR c XOR d", "((a XOR b) OR (c XOR d))"},
        {"a & b = c", "(a AND (b = c))"},
        {"a = b <> c", "((a = b) <> c)"},
        {"a < b = c > d", "((a < b) = (c > d))"},
        {"a <= b + 1", "(a <= (b + 1))"},
        {"a + b < c * d", "((a + b) < (c * d))"},
        {"a - b - c", "((a - b) - c)"},
        {"a + b * c - d", "((a + (b * c)) - d)"},
        {"a / b * c MOD d", "(((a / b) * c) MOD d)"},
        {"a * b ** c", "(a * (b ** c))"},
        {"a ** b ** c", "((a ** b) ** c)"},
        {"-a ** 2", "((-a) ** 2)"},
        {"-2 ** 2", "(-2 ** 2)"},
        {"2 ** -1", "(2 ** -1)"},
        {"NOT a AND b", "((NOT a) AND b)"},
        {"NOT a = b", "((NOT a) = b)"},
        {"NOT (a AND b)", "(NOT (a AND b))"},
        {"(a + b) * c", "((a + b) * c)"},
        {"((a))", "a"},
        {"- - x", "(-(-x))"},
        {"-x.y[1]", "(-x.y[1])"},
        {"2 - -3", "(2 - -3)"},
        {"-32768", "-32768"},
        {"- 1.5", "-1.5r"},
        {"-INT#5", "(-INT#5)"},
        {"INT#5 + 16#FF", "(INT#5 + 255)"},
        {"f(a, b) + g(x := 1, y => z, NOT q => r)", "(f(a, b) + g(x := 1, y => z, NOT q => r))"},
        {"fb.Q AND arr[i + 1, j].x", "(fb.Q AND arr[(i + 1), j].x)"},
        {"fbs[2](IN := TRUE).Q", "fbs[2](IN := TRUE).Q"},
        {"COLOR#RED = c", "(COLOR#RED = c)"},
        {"T#1s + t", "(T#1s + t)"},
        {"'a' = s", "('a' = s)"},
        // MOD, AND, OR, XOR where an operand starts are the functions; after one, the operators.
        {"MOD(a, b) + a MOD (b)", "(MOD(a, b) + (a MOD b))"},
        {"AND(IN1 := a, IN2 := b, IN3 := c) OR (d)", "(AND(IN1 := a, IN2 := b, IN3 := c) OR d)"},
        {"XOR(a, b) AND OR(c, d)", "(XOR(a, b) AND OR(c, d))"},
        {"NOT (a) AND NOT(IN := b)", "((NOT a) AND NOT(IN := b))"},
        {"w.3 AND arr[1].x.15", "(w.3 AND arr[1].x.15)"},
    };
    for (const auto& c : cases) EXPECT_EQ(expression(c.text), c.grouped) << c.text;
}

// The source is printed back from the tree and compared whole, so a lost, added or reordered
// statement shows up as a text difference.
TEST(Parser, EveryStatementKind) {
    Parsed p(R"(PROGRAM P
    x := 1;
    a.b[i, j] := f(x, 2);
    fb(IN := x > 0, PT := T#5s, Q => done, NOT ET => late);
    f();
    IF a THEN x := 1; ELSIF b THEN x := 2; ELSIF c THEN ; ELSE x := 3; END_IF;
    IF a THEN END_IF;
    CASE sel OF
        1: x := 1;
        2, 3, 5..7: x := 2; y := 3;
        -1: ;
        RED, COLOR#GREEN: x := 4;
    ELSE
        x := 0;
    END_CASE;
    CASE c OF 1: ; END_CASE;
    FOR i := 10 TO 0 BY -2 DO EXIT; END_FOR;
    FOR i := 0 TO n DO CONTINUE; END_FOR;
    WHILE x < 10 DO x := x + 1; END_WHILE;
    REPEAT x := x - 1; UNTIL x = 0 END_REPEAT;
    RETURN;
    ;
END_PROGRAM
)");
    EXPECT_EQ(p.diags.render(), "");
    // Layout and grouping come from the printer, not the source. An empty statement is a node of
    // its own and prints as ';', whereas the IF with nothing after THEN has an empty body and
    // prints no line.
    EXPECT_EQ(p.printed(), R"(PROGRAM P
  x := 1;
  a.b[i, j] := f(x, 2);
  fb(IN := (x > 0), PT := T#5s, Q => done, NOT ET => late);
  f();
  IF a THEN
    x := 1;
  ELSIF b THEN
    x := 2;
  ELSIF c THEN
    ;
  ELSE
    x := 3;
  END_IF;
  IF a THEN
  END_IF;
  CASE sel OF
  1:
    x := 1;
  2, 3, 5..7:
    x := 2;
    y := 3;
  -1:
    ;
  RED, COLOR#GREEN:
    x := 4;
  ELSE
    x := 0;
  END_CASE;
  CASE c OF
  1:
    ;
  END_CASE;
  FOR i := 10 TO 0 BY -2 DO
    EXIT;
  END_FOR;
  FOR i := 0 TO n DO
    CONTINUE;
  END_FOR;
  WHILE (x < 10) DO
    x := (x + 1);
  END_WHILE;
  REPEAT
    x := (x - 1);
  UNTIL (x = 0) END_REPEAT;
  RETURN;
  ;
END
)");
    // Index 2 is the call of fb, the third statement of the program.
    const Stmt& call = *p.unit.pous[0].body[2];
    ASSERT_EQ(call.kind, Stmt::Kind::call);
    // Argument 2 is Q => done, where the arrow marks an output; argument 3, NOT ET => late, adds
    // the negation. The flags are read directly so that the check does not rest on the printer
    // alone.
    EXPECT_TRUE(call.call->args[2].output);
    EXPECT_TRUE(call.call->args[3].negated);
    EXPECT_EQ(call.call->args[0].name->key, "IN");
}

// The sample goes through type declarations, the three kinds of program unit, the variable blocks
// and two configurations, one with a RESOURCE and one without.
TEST(Parser, EveryDeclarationKind) {
    Parsed p(R"(TYPE
    LEVEL : INT := 50;
    NAME : STRING(20) := 'pump';
    LONG_NAME : STRING[100];
    TEXT : STRING;
    GRID : ARRAY[1..3, 0..N - 1] OF REAL := [3(0.0), 1.5, 2(), [1, 2]];
    POINT : STRUCT
        X : REAL := 1.5;
        Y, Z : INT;
        TAGS : ARRAY[0..1] OF STRING(8);
    END_STRUCT;
    COLOR : (RED, GREEN := 5, BLUE) := GREEN;
    CODE : INT (OK := 0, FAULT := -1);
    PERCENT : INT (0..100);
    SIGNED : DINT (-10..+10) := -5;
    FBS : ARRAY[1..4] OF TON;
END_TYPE

FUNCTION SCALE : REAL {inline}
    VAR_INPUT raw : INT; lo, hi : REAL := 1.0; END_VAR
    VAR_TEMP t : REAL; END_VAR
    SCALE := lo + (hi - lo) * INT_TO_REAL(raw) / 100.0;
END_FUNCTION

{native "x.h"}
FUNCTION_BLOCK MOTOR
    VAR_INPUT start : BOOL; END_VAR
    VAR_OUTPUT running : BOOL; END_VAR
    VAR_IN_OUT shared : INT; END_VAR
    VAR pos : POINT := (X := 2.0, Y := 3); END_VAR
END_FUNCTION_BLOCK

PROGRAM MAIN
    VAR CONSTANT LIMIT : INT := 10; END_VAR
    VAR RETAIN count : UDINT; END_VAR
    VAR NON_RETAIN CONSTANT scratch : INT; END_VAR
    VAR
        in0 AT %IX0.3 : BOOL;
        out AT %QW4 : WORD := 16#FF;
        mem AT %MD2 : DINT;
        m : MOTOR;
        inline_enum : (A, B);
        matrix : ARRAY[1..2, 1..2] OF INT := [1, 2, 3, 4];
        pts : ARRAY[1..3] OF POINT := [(X := 1.0, Y := 2), 2((X := 3.0))];
        timer : TON := (PT := T#5s);
        n : INT := (1 + 2) * 3;
    END_VAR
    VAR_EXTERNAL g : INT; END_VAR
    VAR_GLOBAL gg : BOOL; END_VAR
END_PROGRAM

CONFIGURATION PLANT
    VAR_GLOBAL g : INT := 3; END_VAR
    RESOURCE RES0 ON PLC
        VAR_GLOBAL CONSTANT r : BOOL; END_VAR
        TASK FAST(INTERVAL := T#10ms, PRIORITY := 0);
        TASK SLOW(PRIORITY := 2, INTERVAL := T#1s);
        PROGRAM main1 WITH FAST : MAIN;
        PROGRAM main2 WITH SLOW : MAIN (shared := g, running => flag);
        PROGRAM main3 : MAIN;
    END_RESOURCE
END_CONFIGURATION

CONFIGURATION SMALL
    TASK T0(INTERVAL := T#20ms);
    PROGRAM I0 WITH T0 : MAIN;
END_CONFIGURATION
)");
    EXPECT_EQ(p.diags.render(), "");
    EXPECT_EQ(p.printed(), R"(TYPE LEVEL : INT := 50;
TYPE NAME : STRING(20) := 'pump';
TYPE LONG_NAME : STRING(100);
TYPE TEXT : STRING;
TYPE GRID : ARRAY[1..3, 0..(N - 1)] OF REAL := [3(0r), 1.5r, 2(), [1, 2]];
TYPE POINT : STRUCT X : REAL := 1.5r; Y, Z : INT; TAGS : ARRAY[0..1] OF STRING(8); END_STRUCT;
TYPE COLOR : (RED, GREEN := 5, BLUE) := GREEN;
TYPE CODE : INT(OK := 0, FAULT := -1);
TYPE PERCENT : INT(0..100);
TYPE SIGNED : DINT(-10..(+10)) := -5;
TYPE FBS : ARRAY[1..4] OF TON;
FUNCTION SCALE : REAL {inline}
  VAR_INPUT
    raw : INT;
    lo, hi : REAL := 1r;
  END_VAR
  VAR_TEMP
    t : REAL;
  END_VAR
  SCALE := (lo + (((hi - lo) * INT_TO_REAL(raw)) / 100r));
END
FUNCTION_BLOCK MOTOR {native "x.h"}
  VAR_INPUT
    start : BOOL;
  END_VAR
  VAR_OUTPUT
    running : BOOL;
  END_VAR
  VAR_IN_OUT
    shared : INT;
  END_VAR
  VAR
    pos : POINT := (X := 2r, Y := 3);
  END_VAR
END
PROGRAM MAIN
  VAR CONSTANT
    LIMIT : INT := 10;
  END_VAR
  VAR RETAIN
    count : UDINT;
  END_VAR
  VAR CONSTANT NON_RETAIN
    scratch : INT;
  END_VAR
  VAR
    in0 AT %IX0.3 : BOOL;
    out AT %QW4 : WORD := 255;
    mem AT %MD2 : DINT;
    m : MOTOR;
    inline_enum : (A, B);
    matrix : ARRAY[1..2, 1..2] OF INT := [1, 2, 3, 4];
    pts : ARRAY[1..3] OF POINT := [(X := 1r, Y := 2), 2((X := 3r))];
    timer : TON := (PT := T#5s);
    n : INT := ((1 + 2) * 3);
  END_VAR
  VAR_EXTERNAL
    g : INT;
  END_VAR
  VAR_GLOBAL
    gg : BOOL;
  END_VAR
END
CONFIGURATION PLANT
  VAR_GLOBAL
    g : INT := 3;
  END_VAR
  RESOURCE RES0 ON PLC
    VAR_GLOBAL CONSTANT
      r : BOOL;
    END_VAR
    TASK FAST(INTERVAL := T#0s10000000ns, PRIORITY := 0);
    TASK SLOW(INTERVAL := T#1s, PRIORITY := 2);
    PROGRAM main1 WITH FAST : MAIN;
    PROGRAM main2 WITH SLOW : MAIN(shared := g, running => flag);
    PROGRAM main3 : MAIN;
  END_RESOURCE
END_CONFIGURATION
CONFIGURATION SMALL
  RESOURCE RES0 ON 
    TASK T0(INTERVAL := T#0s20000000ns);
    PROGRAM I0 WITH T0 : MAIN;
  END_RESOURCE
END_CONFIGURATION
)");
    // Units are numbered without the TYPE block, so SCALE, MOTOR and MAIN are 0, 1 and 2. Block 3
    // of MAIN is the first VAR without a qualifier, after the CONSTANT, RETAIN and NON_RETAIN
    // ones.
    const VarDecl& in0 = p.unit.pous[2].vars[3].decls[0];
    // Only a variable with an AT clause has a location, so its presence is asserted before it is
    // dereferenced.
    ASSERT_TRUE(in0.at);
    EXPECT_EQ(in0.at->area, 'I');
    EXPECT_EQ(in0.at->size, 'X');
    // The numbers of %IX0.3 are kept as a list in the order written, without the dot.
    EXPECT_EQ(in0.at->address, (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(p.unit.pous[0].kind, PouDecl::Kind::function);
    EXPECT_EQ(p.unit.pous[1].kind, PouDecl::Kind::function_block);
    EXPECT_EQ(p.unit.pous[2].name.key, "MAIN");
}

TEST(Parser, PragmasBelongToThePouTheyMark) {
    Parsed p(
        "{a}\nFUNCTION_BLOCK F {b}\n{c}\nVAR x : INT; END_VAR\n{inside}\nx := 1;\n"
        "END_FUNCTION_BLOCK\n{d} PROGRAM P END_PROGRAM\nPROGRAM Q END_PROGRAM\n");
    EXPECT_EQ(p.diags.render(), "");
    // Asserted because the lines below index the three units.
    ASSERT_EQ(p.unit.pous.size(), 3u);
    EXPECT_EQ(p.unit.pous[0].pragmas, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.unit.pous[1].pragmas, (std::vector<std::string>{"d"}));
    EXPECT_TRUE(p.unit.pous[2].pragmas.empty());
}

TEST(Parser, PositionsOfNodes) {
    Parsed p("PROGRAM P\n  count := count + 1;\n  IF a THEN b := 2; END_IF;\nEND_PROGRAM\n");
    ASSERT_EQ(p.diags.render(), "");
    const PouDecl& pou = p.unit.pous[0];
    EXPECT_EQ(pou.loc.line, 1u);
    // The end location is that of END_PROGRAM, on the fourth line.
    EXPECT_EQ(pou.end_loc.line, 4u);
    EXPECT_EQ(pou.name.loc.column, 9u);
    const Stmt& assign = *pou.body[0];
    EXPECT_EQ(assign.loc.line, 2u);
    EXPECT_EQ(assign.loc.column, 3u);
    // The span runs from the target to the end of the value and leaves out the semicolon: 5 + 4 +
    // 9 = 18 characters.
    EXPECT_EQ(assign.loc.length, 18u);  // count := count + 1
    // A binary expression is located at its left operand, not at its operator. It starts at column
    // 12, while the + stands at column 18 and the right operand at column 20.
    EXPECT_EQ(assign.value->loc.column, 12u);
    EXPECT_EQ(assign.value->loc.length, 9u);  // count + 1
    EXPECT_EQ(assign.value->rhs->loc.column, 20u);
    const Stmt& if_ = *pou.body[1];
    EXPECT_EQ(if_.loc.column, 3u);
    // The IF condition and its body form branch 0; the assignment inside it keeps its own column,
    // counted from the start of the line.
    EXPECT_EQ(if_.branches[0].body[0]->loc.column, 13u);
}

// Each mistake, the whole of what is reported, and the tree that is still built.
TEST(Parser, SyntaxErrorsAreReportedWhereTheyStand) {
    const struct {
        // Used only to name the case when a comparison fails.
        const char* name;
        const char* text;
        // Compared as a whole, so a second error caused by the first would fail the case. Two
        // errors are expected where there are two faults, as in the bad literals, or where an open
        // comment swallows END_PROGRAM as well. The string left open ends with its line and hides
        // its missing semicolon, so it counts once.
        const char* rendered;
    } cases[] = {
        {"missing semicolon", "PROGRAM P\n  x := 1\n  y := 2;\nEND_PROGRAM\n",
         "t.st:2:9: error: expected ';' after the assignment, found 'y'\n"
         "    2 |   x := 1\n"
         "      |         ^\n"},
        {"missing semicolon before END_IF",
         "PROGRAM P\n  IF a THEN\n    x := 1\n  END_IF;\nEND_PROGRAM\n",
         "t.st:3:11: error: expected ';' after the assignment, found 'END_IF'\n"
         "    3 |     x := 1\n"
         "      |           ^\n"},
        {"missing semicolon after END_IF",
         "PROGRAM P\n  IF a THEN x := 1; END_IF\n  y := 2;\nEND_PROGRAM\n",
         "t.st:2:27: error: expected ';' after 'END_IF', found 'y'\n"
         "    2 |   IF a THEN x := 1; END_IF\n"
         "      |                           ^\n"},
        {"missing END_IF", "PROGRAM P\n  IF a THEN\n    x := 1;\nEND_PROGRAM\n",
         "t.st:2:3: error: expected 'END_IF' to close this 'IF', found 'END_PROGRAM'\n"
         "    2 |   IF a THEN\n"
         "      |   ^~\n"
         "t.st:4:1: note: 'IF' still open here\n"},
        {"missing END_IF inside a loop",
         "PROGRAM P\n  WHILE a DO\n    IF b THEN x := 1;\n  END_WHILE;\nEND_PROGRAM\n",
         "t.st:3:5: error: expected 'END_IF' to close this 'IF', found 'END_WHILE'\n"
         "    3 |     IF b THEN x := 1;\n"
         "      |     ^~\n"
         "t.st:4:3: note: 'IF' still open here\n"},
        {"missing END_VAR", "PROGRAM P\n  VAR\n    x : INT;\n  x := 1;\nEND_PROGRAM\n",
         "t.st:2:3: error: expected 'END_VAR' to close this 'VAR', found 'x'\n"
         "    2 |   VAR\n"
         "      |   ^~~\n"
         "t.st:4:3: note: 'VAR' still open here\n"},
        {"missing END_VAR before another block",
         "PROGRAM P\n  VAR_INPUT\n    x : INT;\n  VAR\n    y : INT;\n  END_VAR\nEND_PROGRAM\n",
         "t.st:2:3: error: expected 'END_VAR' to close this 'VAR_INPUT', found 'VAR'\n"
         "    2 |   VAR_INPUT\n"
         "      |   ^~~~~~~~~\n"
         "t.st:4:3: note: 'VAR_INPUT' still open here\n"},
        {"missing END_PROGRAM", "PROGRAM P\n  x := 1;\n",
         "t.st:1:1: error: expected 'END_PROGRAM' to close this 'PROGRAM', found the end of the "
         "file\n"
         "    1 | PROGRAM P\n"
         "      | ^~~~~~~\n"
         "t.st:3:1: note: 'PROGRAM' still open here\n"},
        {"'=' for ':='", "PROGRAM P\n  x = 1;\nEND_PROGRAM\n",
         "t.st:2:5: error: expected ':=' to assign, found '='\n"
         "    2 |   x = 1;\n"
         "      |     ^\n"},
        {"two operators in a row", "PROGRAM P\n  x := a + * b;\nEND_PROGRAM\n",
         "t.st:2:12: error: expected an expression, found '*'\n"
         "    2 |   x := a + * b;\n"
         "      |            ^\n"},
        {"a bit number written with a base", "PROGRAM P\n  x := w.2#11;\nEND_PROGRAM\n",
         "t.st:2:10: error: expected a member's name or a bit number after '.', found '2#11'\n"
         "    2 |   x := w.2#11;\n"
         "      |          ^~~~\n"},
        {"a bit number beyond 64 bits", "PROGRAM P\n  x := w.99999999999999999999;\nEND_PROGRAM\n",
         "t.st:2:10: error: bit 99999999999999999999 is outside every bit string\n"
         "    2 |   x := w.99999999999999999999;\n"
         "      |          ^~~~~~~~~~~~~~~~~~~~\n"},
        {"'!=' for '<>'", "PROGRAM P\n  x := a != b;\nEND_PROGRAM\n",
         "t.st:2:10: error: '!=' is not an operator of ST: inequality is written '<>'\n"
         "    2 |   x := a != b;\n"
         "      |          ^~\n"},
        {"missing THEN", "PROGRAM P\n  IF a > 1\n    x := 1;\n  END_IF;\nEND_PROGRAM\n",
         "t.st:2:11: error: expected 'THEN' after the IF condition, found 'x'\n"
         "    2 |   IF a > 1\n"
         "      |           ^\n"},
        {"missing DO", "PROGRAM P\n  FOR i := 1 TO 10\n    x := i;\n  END_FOR;\nEND_PROGRAM\n",
         "t.st:2:19: error: expected 'DO' after the FOR end value, found 'x'\n"
         "    2 |   FOR i := 1 TO 10\n"
         "      |                   ^\n"},
        {"unclosed parenthesis", "PROGRAM P\n  x := (a + b;\nEND_PROGRAM\n",
         "t.st:2:14: error: expected ')' to close the '(', found ';'\n"
         "    2 |   x := (a + b;\n"
         "      |              ^\n"
         "t.st:2:8: note: the '(' opened here\n"},
        {"stray closer", "PROGRAM P\n  x := 1;\n  END_WHILE;\n  y := 2;\nEND_PROGRAM\n",
         "t.st:3:3: error: 'END_WHILE' closes no open 'WHILE'\n"
         "    3 |   END_WHILE;\n"
         "      |   ^~~~~~~~~\n"},
        {"misspelt keyword",
         "PROGRAM P\n  IF a THEN x := 1; END_IF;\n  ELSEIF b THEN x := 2;\nEND_PROGRAM\n",
         "t.st:3:9: error: expected ':=' or a call after 'ELSEIF', found 'b'; did you mean "
         "'ELSIF'?\n"
         "    3 |   ELSEIF b THEN x := 2;\n"
         "      |         ^\n"},
        {"statement without effect", "PROGRAM P\n  fb.Q;\nEND_PROGRAM\n",
         "t.st:2:7: error: expected ':=' or a call after 'fb.Q', found ';'\n"
         "    2 |   fb.Q;\n"
         "      |       ^\n"},
        {"keyword as a name", "PROGRAM P\n  VAR x, END_IF : INT; END_VAR\nEND_PROGRAM\n",
         "t.st:2:10: error: expected a name after ',', found the keyword 'END_IF'\n"
         "    2 |   VAR x, END_IF : INT; END_VAR\n"
         "      |          ^~~~~~\n"},
        {"missing colon in a declaration",
         "PROGRAM P\n  VAR x INT := 1; END_VAR\n  x := 2;\nEND_PROGRAM\n",
         "t.st:2:8: error: expected ':' after the variable's name, found 'INT'\n"
         "    2 |   VAR x INT := 1; END_VAR\n"
         "      |        ^\n"},
        {"'=' for an initial value", "PROGRAM P\n  VAR x : INT = 1; END_VAR\nEND_PROGRAM\n",
         "t.st:2:15: error: expected ':=' before the initial value, found '='\n"
         "    2 |   VAR x : INT = 1; END_VAR\n"
         "      |               ^\n"},
        {"'=' in a FOR", "PROGRAM P\n  FOR i = 1 TO 3 DO x := i; END_FOR;\nEND_PROGRAM\n",
         "t.st:2:9: error: expected ':=' after the FOR variable, found '='\n"
         "    2 |   FOR i = 1 TO 3 DO x := i; END_FOR;\n"
         "      |         ^\n"},
        {"missing type", "PROGRAM P\n  VAR x : ; END_VAR\nEND_PROGRAM\n",
         "t.st:2:11: error: expected a type, found ';'\n"
         "    2 |   VAR x : ; END_VAR\n"
         "      |           ^\n"},
        {"bad array bounds", "PROGRAM P\n  VAR a : ARRAY[1,10] OF INT; END_VAR\nEND_PROGRAM\n",
         "t.st:2:18: error: expected '..' between the bounds of the array, found ','\n"
         "    2 |   VAR a : ARRAY[1,10] OF INT; END_VAR\n"
         "      |                  ^\n"},
        {"unterminated comment", "PROGRAM P\n  x := 1; (* never closed\nEND_PROGRAM\n",
         "t.st:2:11: error: unterminated comment: '(*' has no matching '*)'\n"
         "    2 |   x := 1; (* never closed\n"
         "      |           ^~\n"
         "t.st:1:1: error: expected 'END_PROGRAM' to close this 'PROGRAM', found the end of the "
         "file\n"
         "    1 | PROGRAM P\n"
         "      | ^~~~~~~\n"
         "t.st:4:1: note: 'PROGRAM' still open here\n"},
        {"unterminated string", "PROGRAM P\n  s := 'abc;\n  x := 1;\nEND_PROGRAM\n",
         "t.st:2:8: error: unterminated string literal\n"
         "    2 |   s := 'abc;\n"
         "      |        ^~~~~\n"},
        {"bad literal", "PROGRAM P\n  x := 2#1012 + T#5q;\nEND_PROGRAM\n",
         "t.st:2:13: error: bad digit '2' in a binary literal\n"
         "    2 |   x := 2#1012 + T#5q;\n"
         "      |             ^\n"
         "t.st:2:20: error: unknown duration unit 'q' (d, h, m, s, ms, us or ns)\n"
         "    2 |   x := 2#1012 + T#5q;\n"
         "      |                    ^\n"},
        {"junk at the top level", "x := 1; y := 2;\nPROGRAM P END_PROGRAM\n",
         "t.st:1:1: error: expected TYPE, FUNCTION, FUNCTION_BLOCK, PROGRAM or CONFIGURATION, "
         "found 'x'\n"
         "    1 | x := 1; y := 2;\n"
         "      | ^\n"},
        {"function without a return type", "FUNCTION F\n  F := 1;\nEND_FUNCTION\n",
         "t.st:1:11: error: expected ':' and the return type after the function's name, found 'F'\n"
         "    1 | FUNCTION F\n"
         "      |           ^\n"},
        {"misspelt POU keyword", "PROGRAMM P\nEND_PROGRAM\nPROGRAM Q END_PROGRAM\n",
         "t.st:1:1: error: expected TYPE, FUNCTION, FUNCTION_BLOCK, PROGRAM or CONFIGURATION, "
         "found 'PROGRAMM'; did you mean 'PROGRAM'?\n"
         "    1 | PROGRAMM P\n"
         "      | ^~~~~~~~\n"},
        {"misspelt THEN", "PROGRAM P\n  IF a > 1 THNE x := 1; END_IF;\nEND_PROGRAM\n",
         "t.st:2:11: error: expected 'THEN' after the IF condition, found 'THNE'; did you mean "
         "'THEN'?\n"
         "    2 |   IF a > 1 THNE x := 1; END_IF;\n"
         "      |           ^\n"},
        {"misspelt END_VAR", "PROGRAM P\n  VAR\n    x : INT;\n  END_VRA\n  x := 1;\nEND_PROGRAM\n",
         "t.st:4:3: error: expected a declaration or 'END_VAR', found 'END_VRA'; did you mean "
         "'END_VAR'?\n"
         "    4 |   END_VRA\n"
         "      |   ^~~~~~~\n"},
        {"misspelt END_STRUCT", "TYPE S : STRUCT\n  x : INT;\nEND_STRCT;\nEND_TYPE\n",
         "t.st:3:1: error: expected a declaration or 'END_STRUCT', found 'END_STRCT'; did you "
         "mean 'END_STRUCT'?\n"
         "    3 | END_STRCT;\n"
         "      | ^~~~~~~~~\n"},
        {"ELSIF after ELSE",
         "PROGRAM P\n  IF a THEN x := 1; ELSE x := 2; ELSIF b THEN x := 3; END_IF;\nEND_PROGRAM\n",
         "t.st:2:34: error: 'ELSIF' after 'ELSE': the ELSE branch comes last\n"
         "    2 |   IF a THEN x := 1; ELSE x := 2; ELSIF b THEN x := 3; END_IF;\n"
         "      |                                  ^~~~~\n"},
        {"unknown task property",
         "CONFIGURATION C\n  TASK T(INTERVL := T#10ms);\n  PROGRAM I WITH T : P;\n"
         "END_CONFIGURATION\n",
         "t.st:2:10: error: unknown task property 'INTERVL' (INTERVAL, PRIORITY or SINGLE)\n"
         "    2 |   TASK T(INTERVL := T#10ms);\n"
         "      |          ^~~~~~~\n"},
    };
    for (const auto& c : cases) {
        Parsed p(c.text);
        // Exact equality covers the wording, the quoted source line and the width of the
        // underline, so a change to any of these must be carried into the table.
        EXPECT_EQ(p.diags.render(), c.rendered) << c.name;
    }
}

TEST(Parser, EveryErrorOfARunIsReportedAndTheRestIsKept) {
    Parsed p(R"(PROGRAM P
  VAR
    x : INT;
    y : BOOL
  END_VAR
  x := 1
  IF x > 1 THEN
    y := TRUE;
  ELSIF x = THEN
    y := FALSE;
  END_IF;
  WHILE x < 10 DO
    x := x + * 2;
    x := x + 1;
  END_WHILE;
  FOR i := 1 TO 10 DO
    IF y THEN
      x := 3;
  END_FOR;
END_PROGRAM
FUNCTION_BLOCK Q
  VAR
    a : INT;
  a := 1;
END_FUNCTION_BLOCK
)");
    EXPECT_EQ(p.diags.error_count(), 6u) << p.diags.render();
    std::string lines;
    // Every number is followed by a space, the last one too, which is why the expected string ends
    // in one.
    for (const Diagnostic& d : p.diags.all()) lines += std::to_string(d.loc.line) + " ";
    EXPECT_EQ(lines, "4 6 9 13 17 22 ");
    // What is kept depends on the fault. A statement that lacks its semicolon stays, and blocks
    // left open are closed at END_FOR and before a := 1. An assignment with a broken expression is
    // dropped, and so is the whole ELSIF branch whose condition is broken, with its y := FALSE.
    EXPECT_EQ(p.printed(), R"(PROGRAM P
  VAR
    x : INT;
    y : BOOL;
  END_VAR
  x := 1;
  IF (x > 1) THEN
    y := TRUE;
  END_IF;
  WHILE (x < 10) DO
    x := (x + 1);
  END_WHILE;
  FOR i := 1 TO 10 DO
    IF y THEN
      x := 3;
    END_IF;
  END_FOR;
END
FUNCTION_BLOCK Q
  VAR
    a : INT;
  END_VAR
  a := 1;
END
)");
}

// A keyword forgotten at the end of a line costs one error, not the statement.
TEST(Parser, ForgottenKeywordsKeepTheirStatements) {
    Parsed p(R"(PROGRAM P
  IF a
    x := 1;
  ELSIF b
    x := 2;
  END_IF;
  WHILE c
    x := 3;
  END_WHILE;
  FOR i := 1 TO 2
    x := 4;
  END_FOR;
  CASE x
    1: x := 5;
  END_CASE;
END_PROGRAM
)");
    // One error for each missing word: THEN twice, DO twice and OF once.
    EXPECT_EQ(p.diags.error_count(), 5u) << p.diags.render();
    // The parser goes on as if the word had been there, so conditions, bounds and bodies all
    // survive. This differs from a broken condition, which costs its branch in the test above.
    EXPECT_EQ(p.printed(), R"(PROGRAM P
  IF a THEN
    x := 1;
  ELSIF b THEN
    x := 2;
  END_IF;
  WHILE c DO
    x := 3;
  END_WHILE;
  FOR i := 1 TO 2 DO
    x := 4;
  END_FOR;
  CASE x OF
  1:
    x := 5;
  END_CASE;
END
)");
}

TEST(Parser, LexerAndParserFaultsComeInSourceOrder) {
    Parsed p(
        "PROGRAM P\n  x := 1\n  y := 2;\n  z := 8#9;\n  w := (1;\n  v := 'open\nEND_PROGRAM\n");
    std::string order;
    for (const Diagnostic& d : p.diags.all()) order += std::to_string(d.loc.line) + " ";
    // If the literal faults were all listed ahead of the grammar faults, the string would read "4
    // 6 2 5 ".
    EXPECT_EQ(order, "2 4 5 6 ") << p.diags.render();
}

TEST(Parser, NestingIsLimitedInsteadOfOverflowingTheStack) {
    // Each call parses in a Parsed of its own, so errors from one text cannot count towards
    // another.
    const auto errors = [](const std::string& text) {
        Parsed p(text);
        return p.diags.render();
    };
    // Far more levels than recursive descent could be expected to survive on an ordinary stack, so
    // without a limit the test would be likely to crash rather than fail.
    std::string deep_parens = "PROGRAM P x := " + std::string(100000, '(') + "1" +
                              std::string(100000, ')') + "; END_PROGRAM";
    // The text before the parentheses is 15 characters long, so column 216 is the 201st of them,
    // the first beyond the limit. The message up to "not read" is 95 characters; cutting there
    // leaves out the quoted source line, which is over 200000 characters long.
    EXPECT_EQ(errors(deep_parens).substr(0, 95),
              "t.st:1:216: error: nesting is too deep (more than 200 levels); the rest of the "
              "file is not read");
    std::string deep_ifs = "PROGRAM P\n";
    // Statements nest by a different route from expressions, so they need the limit as well. None
    // of these IFs is closed.
    for (int i = 0; i < 50000; ++i) deep_ifs += "IF a THEN\n";
    EXPECT_NE(errors(deep_ifs).find("nesting is too deep"), std::string::npos);
    // A run of signs nests without any bracket, each minus taking the rest as its operand.
    std::string unary = "PROGRAM P x := " + std::string(100000, '-') + "1; END_PROGRAM";
    EXPECT_NE(errors(unary).find("nesting is too deep"), std::string::npos);
    std::string arrays = "TYPE T : ";
    // The element type of an array may itself be an array, so type declarations can nest without
    // end too.
    for (int i = 0; i < 10000; ++i) arrays += "ARRAY[1..2] OF ";
    EXPECT_NE(errors(arrays + "INT; END_TYPE").find("nesting is too deep"), std::string::npos);
    // A long chain builds a deep left-leaning tree: limited too, generously.
    std::string chain = "PROGRAM P x := 1";
    // Each + 1 takes the whole tree so far as its left operand, so the depth grows with the length
    // although no parenthesis is opened. The message differs from the one for nesting.
    for (int i = 0; i < 100000; ++i) chain += " + 1";
    EXPECT_NE(errors(chain + "; END_PROGRAM").find("expression is too long"), std::string::npos);
    std::string fine = "PROGRAM P x := 1";
    // 900 additions pass, well over the 200 levels allowed for nesting, which shows that the two
    // limits are separate.
    for (int i = 0; i < 900; ++i) fine += " + a";
    EXPECT_EQ(errors(fine + "; END_PROGRAM"), "");
    // One error only, however deep.
    Parsed p(deep_ifs);
    // The parse stops at the limit, so the tens of thousands of IFs without END_IF do not add an
    // error each.
    EXPECT_EQ(p.diags.error_count(), 1u);
}

// Everything the project ships in ST: the standard library and the built-in program.
TEST(Parser, TheShippedSourcesParseClean) {
    // The macro is not defined here, so the build has to supply it as the path of the source
    // tree's root.
    const std::filesystem::path root(TAVORIN_SOURCE_DIR);
    int files = 0;
    for (const char* dir : {"compiler/stdlib", "application"}) {
        // The listing does not go into subdirectories, and it throws if the directory does not
        // exist, so moving either one makes the test fail.
        for (const auto& entry : std::filesystem::directory_iterator(root / dir)) {
            if (entry.path().extension() != ".st") continue;
            std::ifstream in(entry.path());
            std::stringstream text;
            text << in.rdbuf();
            Parsed p(text.str());
            EXPECT_EQ(p.diags.render(), "") << entry.path();
            // A clean parse that yields no unit is refused as well, so a file in these directories
            // that holds nothing but TYPE declarations would fail here.
            EXPECT_FALSE(p.unit.pous.empty()) << entry.path();
            ++files;
        }
    }
    // Without this count the test would pass if no .st file were found; it asks for at least two.
    EXPECT_GT(files, 1);
}

// Size alone must not trip the limits on depth: thousands of declarations and statements stand
// side by side here, and no expression goes beyond one addition.
TEST(Parser, LargeProgramsParse) {
    std::string text = "PROGRAM BIG\nVAR\n";
    for (int i = 0; i < 20000; ++i)
        text += "  V" + std::to_string(i) + " : INT := " + std::to_string(i) + ";\n";
    text += "END_VAR\n";
    // Starts at 1 because each statement reads the variable before its own: the first is V1 := V0
    // + 1. That makes 19999 statements for 20000 variables, the two counts checked below.
    for (int i = 1; i < 20000; ++i) {
        text += "  V" + std::to_string(i) + " := V" + std::to_string(i - 1) + " + 1;\n";
    }
    text += "END_PROGRAM\n";
    Parsed p(text);
    EXPECT_EQ(p.diags.render(), "");
    ASSERT_EQ(p.unit.pous.size(), 1u);
    EXPECT_EQ(p.unit.pous[0].vars[0].decls.size(), 20000u);
    EXPECT_EQ(p.unit.pous[0].body.size(), 19999u);
}

}  // namespace
}  // namespace tavorin::stc
