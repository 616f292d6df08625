// The filter and page of GET /api/variables over a small catalogue: prefix and match ignore
// case, a glob finds a tail of components, a plain word is a substring, and offset/limit cut a
// page of what passes while the total counts all of it.
#include "host/web/variable_query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/errors.h"

namespace {

using tavorin::BadInput;
using tavorin::Variable;
using tavorin::VariableQuery;

// The paths are near misses of one another: TANK1 against TANK17 and TANKS, LEVEL against
// LEVEL_SP. The index is the position in the list, so the numbers in the table below name these
// rows; a path added in the middle would shift them.
std::vector<Variable> catalogue() {
    std::vector<Variable> vars;
    for (const char* path :
         {"RES0.INSTANCE0.TANK1.LEVEL", "RES0.INSTANCE0.TANK1.LEVEL_SP",
          "RES0.INSTANCE0.TANK17.LEVEL", "RES0.INSTANCE0.TANK17.TEMP", "RES0.INSTANCE0.INT_0[3]",
          "RES0.INSTANCE0.UNIT2.LEVEL", "RES0.INSTANCE0.TANKS", "RES1.INSTANCE0.TANK2.LEVEL"}) {
        Variable v;
        v.index = static_cast<int>(vars.size());
        v.path = path;
        vars.push_back(v);
    }
    return vars;
}

std::vector<int> indices(const tavorin::VariablePage& page) {
    std::vector<int> out;
    for (const Variable* v : page.variables) out.push_back(v->index);
    return out;
}

// page holds the expected indices in catalogue order; total is the number of matches before offset
// and limit cut them.
struct Case {
    const char* what;
    std::map<std::string, std::string> params;
    std::vector<int> page;
    std::size_t total;
};

// Two rows traced: LEVEL with offset 1 and limit 2 matches 0, 1, 2, 5 and 7, skips 0 and keeps 1
// and 2, with total still 5. The glob TANK*.LEVEL leaves out row 1, because a glob has to reach
// the end of the path and _SP would be left over.
TEST(VariableQuery, FiltersAndPagesInCatalogueOrder) {
    const std::vector<Case> cases = {
        {"no arguments: all of it", {}, {0, 1, 2, 3, 4, 5, 6, 7}, 8},
        {"empty arguments are no filter",
         {{"prefix", ""}, {"match", ""}, {"offset", ""}, {"limit", ""}},
         {0, 1, 2, 3, 4, 5, 6, 7},
         8},
        {"prefix ignores case", {{"prefix", "res0.instance0.tank1"}}, {0, 1, 2, 3}, 4},
        {"prefix of a whole path", {{"prefix", "RES1.INSTANCE0.TANK2.LEVEL"}}, {7}, 1},
        {"prefix that nothing has", {{"prefix", "RES0.INSTANCE0.TANK1.LEVEL.X"}}, {}, 0},
        {"glob of components", {{"match", "TANK*.LEVEL"}}, {0, 2, 7}, 3},
        {"glob ignores case", {{"match", "tank1?.level"}}, {2}, 1},
        {"glob with a star at the end", {{"match", "TANK17*"}}, {2, 3}, 2},
        {"glob from the start of the path", {{"match", "RES1*"}}, {7}, 1},
        {"glob over a subscript", {{"match", "INT_?[3]"}}, {4}, 1},
        {"question mark is one character", {{"match", "TANK?.LEVEL"}}, {0, 7}, 2},
        {"plain word is a substring", {{"match", "level"}}, {0, 1, 2, 5, 7}, 5},
        {"plain word within a component", {{"match", "nk17.te"}}, {3}, 1},
        {"prefix and match together", {{"prefix", "RES0."}, {"match", "TANK*.LEVEL"}}, {0, 2}, 2},
        {"offset", {{"match", "LEVEL"}, {"offset", "2"}}, {2, 5, 7}, 5},
        {"offset and limit", {{"match", "LEVEL"}, {"offset", "1"}, {"limit", "2"}}, {1, 2}, 5},
        {"limit 0 counts only", {{"limit", "0"}}, {}, 8},
        {"offset past the end", {{"offset", "8"}}, {}, 8},
        {"huge limit", {{"offset", "7"}, {"limit", "999999999999"}}, {7}, 8},
    };
    const std::vector<Variable> vars = catalogue();
    for (const Case& c : cases) {
        const auto page = tavorin::select_variables(vars, VariableQuery::parse(c.params));
        EXPECT_EQ(indices(page), c.page) << c.what;
        EXPECT_EQ(page.total, c.total) << c.what;
    }
}

TEST(VariableQuery, RefusesOffsetsAndLimitsThatAreNoCount) {
    for (const char* name : {"offset", "limit"}) {
        // Digits alone are not enough: 999999999999, twelve digits, passes as a limit in the table
        // above, while 1000000000000 with thirteen is refused.
        for (const char* text : {"-1", "1.5", "ten", " 3", "0x10", "1000000000000"}) {
            try {
                VariableQuery::parse({{name, text}});
                ADD_FAILURE() << name << "=" << text << " accepted";
            } catch (const BadInput& e) {
                // The message has to carry the parameter and its text with a space between, such
                // as offset -1.
                EXPECT_NE(std::string(e.what()).find(std::string(name) + " " + text),
                          std::string::npos)
                    << e.what();
            }
        }
    }
}

// A star that settles for its first chance fails here. In X.ABABAB the first AB after the star
// leaves ABAB over, so the star has to grow until the last AB ends the path; in X.ABABA a final A
// is left whatever it takes. The question mark needs one character, which the empty path lacks.
TEST(VariableQuery, GlobBacktracksOverRepeatedParts) {
    EXPECT_TRUE(tavorin::path_matches("A.AAB.C", "A*B.C"));
    EXPECT_TRUE(tavorin::path_matches("X.ABABAB", "*AB"));
    EXPECT_FALSE(tavorin::path_matches("X.ABABA", "*AB"));
    EXPECT_TRUE(tavorin::path_matches("X.Y", "**"));
    EXPECT_FALSE(tavorin::path_matches("", "?"));
}

}  // namespace
