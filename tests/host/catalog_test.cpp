// The variable catalogue: loading the description and naming variables as a user does.
#include "host/module/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "host/errors.h"

namespace tavorin {
namespace {

// The description is loaded on first use and then shared by the tests below; it is handed out as
// const, so no test can change what another sees.
const Catalog& catalog() {
    static const Catalog c = Catalog::load(TAVORIN_DESCRIPTION);
    return c;
}

TEST(CatalogLoad, TheDescriptionListsTheTableInIndexOrder) {
    const auto& vars = catalog().variables();
    // A fatal check, because the lines below index up to 31 and would read past the end of a
    // shorter table.
    ASSERT_EQ(vars.size(), 47u);
    EXPECT_EQ(vars[4].path, "RES0.INSTANCE0.LEVEL_IN");
    EXPECT_EQ(vars[4].type, IecType::UINT);
    EXPECT_EQ(vars[31].type, IecType::TIME);
    EXPECT_EQ(vars[14].type, IecType::SINT);
    // Position and index must agree, since callers use a variable's index to look it up in the
    // table.
    for (std::size_t i = 0; i < vars.size(); ++i) EXPECT_EQ(vars[i].index, static_cast<int>(i));
}

struct Name {
    const char* given;
    int index;
};

class ResolveName : public ::testing::TestWithParam<Name> {};

// Each case compares indexes rather than paths, so different spellings of one variable have to
// meet at the same entry.
TEST_P(ResolveName, PathOrUniqueSuffixCaseInsensitive) {
    EXPECT_EQ(catalog().resolve(GetParam().given).index, GetParam().index);
}

// The cases run from a bare last part to a full path in lower case. TOF2.PT needs its block name
// because PT alone fits three variables, while LEVEL_IN is unique without one.
INSTANTIATE_TEST_SUITE_P(Names, ResolveName,
                         ::testing::Values(Name{"LEVEL_IN", 4}, Name{"level_in", 4},
                                           Name{"TOF2.PT", 31}, Name{"tof2.pt", 31},
                                           Name{"res0.instance0.out_a", 0},
                                           Name{"INSTANCE0.TOF0.Q", 12}, Name{"TMP_9", 46}));

struct Bad {
    const char* given;
    const char* message;
};

class ResolveRefused : public ::testing::TestWithParam<Bad> {};

// Only BadInput is caught, so a refusal by another exception type fails the test too. The expected
// text need only be part of the message.
TEST_P(ResolveRefused, SaysWhyAndListsCandidates) {
    try {
        catalog().resolve(GetParam().given);
        FAIL() << GetParam().given << " resolved";
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().message));
    }
}

// An ambiguous name is answered with the full paths it could mean, and a name with no match is
// repeated as it was given.
INSTANTIATE_TEST_SUITE_P(
    Names, ResolveRefused,
    ::testing::Values(Bad{"PT",
                          "PT is ambiguous: RES0.INSTANCE0.TOF0.PT, RES0.INSTANCE0.TOF1.PT, "
                          "RES0.INSTANCE0.TOF2.PT"},
                      Bad{"NOPE", "unknown variable NOPE"},
                      // a suffix counts only on a '.' boundary
                      Bad{"EVEL_IN", "unknown variable EVEL_IN"}, Bad{"", "unknown variable"},
                      Bad{"TOF3.PT", "unknown variable TOF3.PT"}));

TEST(ShortName, IsTheShortestSuffixThatStillNamesTheVariableAlone) {
    EXPECT_EQ(catalog().short_name(catalog().at(4)), "LEVEL_IN");
    EXPECT_EQ(catalog().short_name(catalog().at(31)), "TOF2.PT");
    // Every listed name must lead back to its own variable; a name shortened too far would be
    // ambiguous and make resolve throw.
    for (const Variable& v : catalog().variables()) {
        EXPECT_EQ(catalog().resolve(v.name).index, v.index) << v.name;
    }
}

// The first of the pair is the whole text of the file, the second a fragment the error must
// contain.
class BrokenDescription : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(BrokenDescription, IsARuntimeFailureNamingTheFile) {
    // One file per process: the three builds' suites run at the same time on one machine.
    const std::string file =
        ::testing::TempDir() + "tavorin_catalog_test_" + std::to_string(getpid()) + ".json";
    // The temporary stream is destroyed at the end of this statement, so the text is flushed and
    // the file closed before load opens it.
    std::ofstream(file) << GetParam().first;
    try {
        Catalog::load(file);
        FAIL() << "loaded";
    } catch (const RuntimeFailure& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(file));
        EXPECT_THAT(e.what(), ::testing::HasSubstr(GetParam().second));
    }
    std::remove(file.c_str());
}

// Each text breaks one rule, such as a UINT of 4 bytes where 2 are expected, or a first entry with
// index 1. The format 3 case also has an empty list, yet must report the format, so that check has
// to come before the one for no variables.
INSTANTIATE_TEST_SUITE_P(
    Files, BrokenDescription,
    ::testing::Values(
        std::pair{"{", "not valid JSON"}, std::pair{"{\"variables\": []}", "no variables"},
        std::pair{R"({"variables":[{"index":0,"path":"A","type":"UINT","type_code":7,"size":4}]})",
                  "expected 2"},
        std::pair{
            R"({"variables":[{"index":0,"path":"A","type":"POINT","type_code":60,"size":4}]})",
            "POINT"},
        std::pair{R"({"variables":[{"index":0,"path":"A","type":"REAL","type_code":1,"size":4}]})",
                  "type code 1"},
        std::pair{R"({"format":3,"variables":[]})", "format 3"},
        std::pair{R"({"variables":[{"index":1,"path":"A","type":"BOOL","type_code":15,"size":1}]})",
                  "out of order"}));

TEST(MissingDescription, IsARuntimeFailureNamingTheFile) {
    EXPECT_THAT([] { Catalog::load("/nonexistent/debug_variables.json"); },
                ::testing::ThrowsMessage<RuntimeFailure>(
                    ::testing::HasSubstr("/nonexistent/debug_variables.json")));
}

}  // namespace
}  // namespace tavorin
