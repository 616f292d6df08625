// tests/compiler/sema/warnings_test.cpp
// Warnings: variables of functions and VAR_TEMP never used, statements after RETURN, EXIT or
// CONTINUE in the same list; never for variables of programs or for a block's inputs, outputs
// and internals (HMIs and the debugger read them). Warnings are not errors.
#include <gtest/gtest.h>

#include "check_fixture.h"

namespace tavorin::stc::test {
namespace {

struct Case {
    const char* name;
    const char* source;
    std::vector<std::string> expected;
};

// In the second row, both statements after RETURN are dead, yet only 15:1 is expected: one warning
// for each statement list, at its first unreachable statement.
const Case kCases[] = {
    {"UnusedFunctionVariablesAndTemps",
     R"(FUNCTION F : INT
VAR_INPUT
    A : INT;
    UNUSED_IN : INT;
END_VAR
VAR
    SCRATCH : INT;
END_VAR
F := A;
END_FUNCTION

FUNCTION_BLOCK B
VAR_INPUT
    IN : BOOL;
END_VAR
VAR_OUTPUT
    OUT : BOOL;
END_VAR
VAR
    STATE : INT;
END_VAR
VAR_TEMP
    T : INT;
END_VAR
END_FUNCTION_BLOCK

PROGRAM P
VAR
    NEVER_READ : INT;
    I : INT;
    BLK : B;
END_VAR
I := F(1, 2);
END_PROGRAM
)",
     {"test.st:4:5: warning: variable 'UNUSED_IN' is never used",
      "test.st:7:5: warning: variable 'SCRATCH' is never used",
      "test.st:23:5: warning: variable 'T' is never used"}},
    {"UnreachableAfterReturnExitContinue",
     R"(PROGRAM P
VAR
    I : INT;
END_VAR
WHILE I < 10 DO
    I := I + 1;
    IF I = 5 THEN
        CONTINUE;
        I := 0;
    END_IF;
    EXIT;
    I := 2;
END_WHILE;
RETURN;
I := 3;
I := 4;
END_PROGRAM
)",
     {"test.st:9:9: warning: statement is unreachable",
      "test.st:12:5: warning: statement is unreachable",
      "test.st:15:1: warning: statement is unreachable"}},
    {"NothingForProgramsAndBlockMembers",
     R"(FUNCTION_BLOCK B
VAR_INPUT
    IN : BOOL;
END_VAR
VAR_OUTPUT
    OUT : BOOL;
END_VAR
VAR
    STATE : INT;
END_VAR
END_FUNCTION_BLOCK

PROGRAM P
VAR
    A, B2 : INT;
    X : B;
END_VAR
END_PROGRAM
)",
     {}},
};

class WarningTest : public ::testing::TestWithParam<Case> {};

// An empty expected list is a real check: it fails if the checker warns at all.
TEST_P(WarningTest, WarnsWithoutFailing) {
    const Case& w = GetParam();
    auto c = check_text(w.source);
    EXPECT_FALSE(c->diags->has_errors()) << c->diags->render();
    EXPECT_EQ(c->lines(), w.expected) << c->diags->render();
}

INSTANTIATE_TEST_SUITE_P(Checker, WarningTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& p) { return p.param.name; });

// Runs parse and check by hand so that the option is set before either can report.
TEST(Warnings, WerrorTurnsThemIntoErrors) {
    auto c = std::make_unique<Checked>();
    c->diags = std::make_unique<Diagnostics>(c->sources);
    c->diags->set_werror(true);
    // T is a VAR_TEMP that no statement uses, so this otherwise valid source yields the warning
    // that must count as an error.
    const FileId id = c->sources.add(
        "test.st", "FUNCTION F : INT\nVAR_TEMP T : INT; END_VAR\nF := 1;\nEND_FUNCTION\n");
    c->units.push_back(parse(c->sources, id, *c->diags));
    c->program = sema::check(c->units, c->sources, *c->diags);
    EXPECT_TRUE(c->diags->has_errors()) << c->diags->render();
}

}  // namespace
}  // namespace tavorin::stc::test
