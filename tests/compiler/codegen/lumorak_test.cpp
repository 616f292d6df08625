// LUMORAK from application/lumorak.st: the same 47 table entries as the module's description
// (path, type, code, size, offset), and the behaviour of the hand-written program: the windows,
// the off-delay on virtual time, and forcing that skips exactly the forced step.
#include <fstream>

#include "tests/compiler/codegen/harness.h"

namespace tv_codegen_test {
namespace {

std::string lumorak_source() {
    std::ifstream in(std::string(TAVORIN_SOURCE_DIR) + "/application/lumorak.st");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

TEST(Lumorak, TableMatchesTheModulesDescriptionEntryForEntry) {
    const fs::path out = work_dir() / "lumorak_emit";
    const auto r =
        tavorin::stc::emit({fs::path(TAVORIN_SOURCE_DIR) / "application/lumorak.st"}, out);
    ASSERT_TRUE(r.ok()) << r.check.diagnostics;
    EXPECT_EQ(r.check.warnings, 0u) << r.check.diagnostics;
    std::ifstream gen_in(out / "debug_variables.json");
    std::ifstream ref_in(fs::path(TAVORIN_SOURCE_DIR) / "debugger/debug_variables.json");
    const auto gen = nlohmann::json::parse(gen_in);
    const auto ref = nlohmann::json::parse(ref_in);
    EXPECT_EQ(gen["format"], 2);
    EXPECT_EQ(gen["program"], "LUMORAK");
    EXPECT_EQ(gen["tick_ns"], 20000000);
    ASSERT_EQ(gen["variables"].size(), 47u);
    ASSERT_EQ(gen["variables"].size(), ref["variables"].size());
    for (std::size_t i = 0; i < ref["variables"].size(); ++i) {
        const auto& g = gen["variables"][i];
        const auto& f = ref["variables"][i];
        for (const char* key : {"index", "path", "type", "type_code", "size", "offset"})
            EXPECT_EQ(g[key], f[key]) << "entry " << i << " " << key;
        EXPECT_EQ(g["instance"], "RES0__INSTANCE0");
        EXPECT_EQ(g["retain"], false);
    }
    // Nothing is retained: the identity is the hash of an empty layout.
    EXPECT_EQ(r.outputs.plc_id, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // The same source gives the same bytes.
    const fs::path again = work_dir() / "lumorak_emit_again";
    ASSERT_TRUE(
        tavorin::stc::emit({fs::path(TAVORIN_SOURCE_DIR) / "application/lumorak.st"}, again).ok());
    for (const char* f : {"plc_program.h", "plc_pous_0.cpp", "plc_config.cpp", "plc_table.cpp",
                          "debug_variables.json"}) {
        std::ifstream a(out / f), b(again / f);
        std::stringstream sa, sb;
        sa << a.rdbuf();
        sb << b.rdbuf();
        EXPECT_EQ(sa.str(), sb.str()) << f;
    }
}

class LumorakRun : public ::testing::Test {
  protected:
    Module m{{{"lumorak.st", lumorak_source()}}};
    const std::string p = "RES0.INSTANCE0.";
};

TEST_F(LumorakRun, WindowsAndTheirOffDelay) {
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    EXPECT_EQ(*static_cast<uint8_t*>(m.symbol("TASK0")), 0);
    EXPECT_TRUE(m.is(p + "FLAG_D", "TRUE"));
    EXPECT_TRUE(m.is(p + "TOF2.EN", "TRUE"));
    m.run(1);
    EXPECT_EQ(*static_cast<uint8_t*>(m.symbol("TASK0")), 1);
    EXPECT_TRUE(m.is(p + "OUT_A", "FALSE"));
    // Lower bounds inside, upper bounds outside.
    struct Window {
        uint16_t inside, outside;
        const char* out;
        const char* tmp;
    };
    for (const Window& w : {Window{90, 100, "OUT_A", "TMP_3"}, Window{120, 130, "OUT_B", "TMP_6"},
                            Window{75, 85, "OUT_C", "TMP_9"}}) {
        m.set<uint16_t>(p + "LEVEL_IN", w.inside);
        m.run(1);
        EXPECT_TRUE(m.is(p + w.tmp, "TRUE")) << w.inside;
        EXPECT_TRUE(m.is(p + w.out, "TRUE")) << w.inside;
        m.set<uint16_t>(p + "LEVEL_IN", w.outside);
        m.run(1);
        EXPECT_TRUE(m.is(p + w.tmp, "FALSE")) << w.outside;
        // 50 ms off-delay at 20 ms a cycle: still TRUE 20 and 40 ms after the fall, FALSE at 60.
        EXPECT_TRUE(m.is(p + w.out, "TRUE"));
        m.run(2);
        EXPECT_TRUE(m.is(p + w.out, "TRUE"));
        m.run(1);
        EXPECT_TRUE(m.is(p + w.out, "FALSE"));
        m.set<uint16_t>(p + "LEVEL_IN", 0);
        m.run(1);
    }
}

TEST_F(LumorakRun, ForcingAStepSkipsItAndNothingElse) {
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    m.force<uint8_t>(p + "TMP_3", 1);
    m.run(3);
    // OUT_A held by the forced AND result; TMP_1 and TMP_2 still computed.
    EXPECT_TRUE(m.is(p + "OUT_A", "TRUE"));
    EXPECT_TRUE(m.is(p + "TMP_1", "TRUE"));
    EXPECT_TRUE(m.is(p + "TMP_2", "FALSE"));
    // A forced PT keeps its value against the T#50ms assignment of every scan.
    m.force<IEC_TIME>(p + "TOF1.PT", IEC_TIME{0, 100000000});
    m.set<uint16_t>(p + "LEVEL_IN", 125);
    m.run(1);
    m.set<uint16_t>(p + "LEVEL_IN", 0);
    m.run(5);
    EXPECT_TRUE(m.is(p + "OUT_B", "TRUE"));
    EXPECT_TRUE(m.is(p + "TOF1.PT", "T#100ms"));
    m.run(1);
    EXPECT_TRUE(m.is(p + "OUT_B", "FALSE"));
    // Init stores initial values also into forced cells and keeps the flags.
    m.init();
    EXPECT_TRUE(m.is(p + "TMP_3", "FALSE"));
    EXPECT_EQ(m.flags(p + "TMP_3") & CELL_FORCED, CELL_FORCED);
}

}  // namespace
}  // namespace tv_codegen_test
