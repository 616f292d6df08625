// What the command line's --trace, --force and --force-after become before the PLC starts:
// resolved to catalogue indices, the last force of a variable winning, the later forces in time
// order, the trace's columns in table order, and every malformed option refused by name.
#include "host/service/trace_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/errors.h"
#include "tests/host/test_variables.h"

namespace tavorin {
namespace {

using test::variable;

// Checks the plan made from option strings against a four-variable catalogue. The enumerators
// serve both as the variables' indices and as their positions in the table, so expected results
// can be written by name. The accepting tests look at the parts of the plan: traced, forced, later
// and the columns merged from them. The last test runs a table of bad options and looks for a
// piece of the error text.
enum : int { kOutA, kLevelIn, kTof2Pt, kSpare1 };

Catalog catalog() {
    // An empty path becomes RES0.INSTANCE0 plus the name; PT gets its own path, which is why the
    // options below call it TOF2.PT.
    return Catalog({variable(IecType::BOOL, "OUT_A", "", kOutA),
                    variable(IecType::UINT, "LEVEL_IN", "", kLevelIn),
                    variable(IecType::TIME, "PT", "RES0.INSTANCE0.TOF2.PT", kTof2Pt),
                    variable(IecType::INT, "SPARE_1", "", kSpare1)});
}

TEST(TracePlan, NamesResolveAndTheLastForceOfAVariableWins) {
    const Catalog c = catalog();
    // LEVEL_IN is forced twice, once by its short name and once by its full path in lower case.
    // Both resolve to index 1, so one entry with 7 is left beside OUT_A.
    const TracePlan plan = plan_traces(
        c, {"spare_1", "OUT_A"}, {"LEVEL_IN=5", "OUT_A=TRUE", "res0.instance0.level_in=7"}, {});
    // The traced list keeps the order given, here index 3 before 0; it is columns() that sorts.
    EXPECT_EQ(plan.traced, (std::vector<int>{kSpare1, kOutA}));
    ASSERT_EQ(plan.forced.size(), 2u);
    EXPECT_EQ(plan.forced[0].first, kOutA);
    EXPECT_EQ(plan.forced[0].second, Value(true));
    EXPECT_EQ(plan.forced[1].first, kLevelIn);
    EXPECT_EQ(plan.forced[1].second, Value(int64_t{7}));
}

TEST(TracePlan, LaterForcesRunInTimeOrderAndKeepTheGivenOrderAtTheSameTime) {
    const TracePlan plan = plan_traces(
        catalog(), {}, {},
        {"2:LEVEL_IN=1", "0.5:OUT_A=TRUE", "2:LEVEL_IN=2", "0:TOF2.PT=T#1s", "1e9:SPARE_1=-3"});
    // Two entries at 2 seconds have the same index and look alike here; their values, checked
    // below, show that 1 still comes before 2. Unlike the forces at start, neither replaces the
    // other.
    std::vector<std::pair<double, int>> order;
    for (const LaterForce& l : plan.later) order.emplace_back(l.after_seconds, l.index);
    EXPECT_EQ(order,
              (std::vector<std::pair<double, int>>{
                  {0, kTof2Pt}, {0.5, kOutA}, {2, kLevelIn}, {2, kLevelIn}, {1e9, kSpare1}}));
    EXPECT_EQ(plan.later[2].value, Value(int64_t{1}));
    EXPECT_EQ(plan.later[3].value, Value(int64_t{2}));
    EXPECT_EQ(plan.later[4].value, Value(int64_t{-3}));
}

TEST(TracePlan, TheColumnsAreEveryNamedVariableOnceInTableOrder) {
    const TracePlan plan = plan_traces(catalog(), {"SPARE_1", "LEVEL_IN", "SPARE_1"},
                                       {"LEVEL_IN=1", "OUT_A=FALSE"}, {"1:TOF2.PT=T#2s"});
    // SPARE_1 is traced twice and LEVEL_IN is both traced and forced, yet each gives one column.
    EXPECT_EQ(plan.columns(), (std::vector<int>{kOutA, kLevelIn, kTof2Pt, kSpare1}));
    EXPECT_TRUE(plan_traces(catalog(), {}, {}, {}).columns().empty());
}

TEST(TracePlan, AMalformedOptionIsRefusedNamingItAndWhatIsWrong) {
    // The bounds sit close to accepted input: 65536 is one above the largest UINT, and 1e10
    // seconds is refused where 1e9 passes above. "1:LEVEL_IN" has a valid time, so the complaint
    // is about the part after the colon.
    struct Case {
        std::vector<std::string> traces, forces, later;
        const char* message;
    } cases[] = {
        {{"NOPE"}, {}, {}, "unknown variable NOPE"},
        {{}, {"LEVEL_IN"}, {}, "--force expects NAME=VALUE, not 'LEVEL_IN'"},
        {{}, {"=5"}, {}, "--force expects NAME=VALUE, not '=5'"},
        {{}, {"NOPE=1"}, {}, "unknown variable NOPE"},
        {{}, {"LEVEL_IN=65536"}, {}, "LEVEL_IN is UINT"},
        {{}, {"OUT_A=2"}, {}, "OUT_A is BOOL"},
        {{}, {}, {"LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE, not 'LEVEL_IN=1'"},
        {{}, {}, {"-1:LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {"soon:LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {"1s:LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {":LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {"nan:LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {"inf:LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {"1e10:LEVEL_IN=1"}, "--force-after expects SECONDS:NAME=VALUE"},
        {{}, {}, {"1:LEVEL_IN"}, "--force-after expects NAME=VALUE, not 'LEVEL_IN'"},
        {{}, {}, {"1:LEVEL_IN=x"}, "LEVEL_IN is UINT"},
    };
    const Catalog c = catalog();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.message);
        try {
            plan_traces(c, k.traces, k.forces, k.later);
            // Does not end the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const BadInput& e) {
            // Searches for a part of the text, since several cases give only the start of the
            // message.
            EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace tavorin
