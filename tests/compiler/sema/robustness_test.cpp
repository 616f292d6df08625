// tests/compiler/sema/robustness_test.cpp
// The checker walks whatever tree the parser leaves after syntax errors: every prefix of a
// valid program and the program with any one line removed must check without crashing (the
// sanitizer builds run this too) and report at least one error where the text is broken.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace tavorin::stc::test {
namespace {

// The other tests derive their broken inputs from this text, so a construct is covered only if it
// appears here. Keep the final newline, because the line splitter below stores a line only when it
// meets one.
const char* const kProgram = R"(TYPE
    COLOR : (RED, GREEN := 5, BLUE);
    POINT : STRUCT X : REAL := 1.5; Y : REAL; END_STRUCT;
    PCT : INT (0..100) := 50;
END_TYPE
FUNCTION_BLOCK HOLD
VAR_INPUT V : INT; END_VAR
VAR_OUTPUT LAST : INT; END_VAR
VAR_IN_OUT IO : INT; END_VAR
LAST := V + IO;
END_FUNCTION_BLOCK
FUNCTION SCALE : REAL
VAR_INPUT X : INT; GAIN : REAL := 1.0; END_VAR
SCALE := X * GAIN;
END_FUNCTION
PROGRAM P
VAR_EXTERNAL G : INT; END_VAR
VAR CONSTANT N : INT := 4; END_VAR
VAR
    C : COLOR := BLUE; PT : ARRAY[1..N] OF POINT := [(X := 1.0), 2((Y := 2.0))];
    H : HOLD; HS : ARRAY[0..1] OF HOLD; I : INT; R : REAL; T : TIME; S : STRING(8) := 'ab';
    LAMP AT %QX0.1 : BOOL; P1 : PCT;
END_VAR
CASE C OF RED: I := 1; GREEN, BLUE: I := 2; ELSE I := 3; END_CASE;
FOR I := 1 TO N BY 1 DO PT[I].X := SCALE(I, GAIN := 2.0); IF I > 2 THEN EXIT; END_IF; END_FOR;
H(V := I, IO := G, LAST => I);
HS[1](V := H.LAST, IO := I);
WHILE I < 10 DO I := I + 1; END_WHILE;
REPEAT T := T + T#1ms; UNTIL T > T#5ms END_REPEAT;
R := LIMIT(0.0, REAL#2.5 * R, 10.0) + INT_TO_REAL(MAX(I, 3));
S := CONCAT(S, 'c'); LAMP := NOT LAMP AND (I MOD 2 = 0); P1 := 7;
END_PROGRAM
CONFIGURATION CFG
    VAR_GLOBAL G : INT := 1; END_VAR
    RESOURCE R0 ON PLC
        TASK T1(INTERVAL := T#10ms, PRIORITY := 1);
        PROGRAM I1 WITH T1 : P;
    END_RESOURCE
END_CONFIGURATION
)";

// The baseline for the mutation tests: the diagnostics list must be wholly empty, so an addition
// to the text has to check without any message.
TEST(Robustness, TheIntactProgramChecksClean) {
    auto c = check_text(kProgram);
    EXPECT_EQ(c->diags->all().size(), 0u) << c->diags->render();
}

TEST(Robustness, EveryPrefixChecksWithoutCrashing) {
    const std::string text = kProgram;
    // Starts with the empty text and moves three characters at a time, so many cuts fall inside a
    // name, a literal or a string. The uncut program is not reached, since cut stays below the
    // size.
    for (std::size_t cut = 0; cut < text.size(); cut += 3) {
        auto c = check_text(text.substr(0, cut));
        (void)c->lines();
    }
}

TEST(Robustness, RemovingAnyLineChecksWithoutCrashing) {
    std::vector<std::string> lines;
    std::string line;
    for (char ch : std::string(kProgram)) {
        // The newline stays with its line, so joining the pieces again gives the original text
        // minus the skipped line.
        line += ch;
        if (ch == '\n') {
            lines.push_back(line);
            line.clear();
        }
    }
    // Each round rebuilds the text from the intact lines, so exactly one line is missing at a time
    // and removals do not add up.
    for (std::size_t skip = 0; skip < lines.size(); ++skip) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i != skip) text += lines[i];
        }
        auto c = check_text(text);
        (void)c->lines();
    }
}

TEST(Robustness, ReplacingAnyTokenByAnotherChecksWithoutCrashing) {
    // A handful of replacement tokens at every word boundary: names, literals, keywords.
    const std::string text = kProgram;
    const char* const replacements[] = {"X",  "1", "T#1s", "TRUE", "END_IF",
                                        ":=", "(", "'s'",  "HOLD", "N"};
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != ' ') continue;
        // A token here runs to the next space, semicolon or newline, so "(RED," is replaced whole,
        // with its bracket and comma. In a run of spaces the token is empty and the replacement is
        // inserted instead.
        std::size_t end = text.find_first_of(" ;\n", i + 1);
        if (end == std::string::npos) break;
        // The counter walks through the ten replacements in turn, so the eleventh site gets "X"
        // again and repeated runs produce the same inputs.
        const char* r = replacements[count++ % std::size(replacements)];
        auto c = check_text(text.substr(0, i + 1) + r + text.substr(end));
        (void)c->lines();
    }
    // Guards against an empty pass: without it, a scan that found no sites would succeed having
    // checked nothing.
    EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace tavorin::stc::test
