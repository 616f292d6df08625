// A configuration of its own: globals of the configuration and the resource, two tasks of
// different intervals and priorities sharing a global, RETAIN and a located variable, and what
// they give: the schedule, the paths, the retain flags and the identity of the retained layout.
#include "compiler/codegen/codegen.h"
#include "tests/compiler/codegen/harness.h"

namespace tv_codegen_test {
namespace {

const char* kPlant = R"(
CONFIGURATION PLANT
    VAR_GLOBAL
        SHARED : DINT;
        LAMP AT %QX0.3 : BOOL;
    END_VAR
    RESOURCE CPU ON PLC
        VAR_GLOBAL RETAIN
            COUNT : UDINT;
        END_VAR
        TASK FAST (INTERVAL := T#20ms, PRIORITY := 2);
        TASK SLOW (INTERVAL := T#60ms, PRIORITY := 1);
        PROGRAM F WITH FAST : FASTP;
        PROGRAM S WITH SLOW : SLOWP;
    END_RESOURCE
END_CONFIGURATION

PROGRAM FASTP
    VAR_EXTERNAL
        SHARED : DINT;
        LAMP : BOOL;
        COUNT : UDINT;
    END_VAR
    VAR
        N : INT;
        SEEN : DINT;
    END_VAR
    VAR RETAIN
        KEEP : INT := 3;
    END_VAR
    N := N + 1;
    SEEN := SHARED;
    LAMP := N MOD 2 = 1;
    COUNT := COUNT + 1;
END_PROGRAM

PROGRAM SLOWP
    VAR_EXTERNAL
        SHARED : DINT;
    END_VAR
    VAR
        M : INT;
    END_VAR
    M := M + 1;
    SHARED := SHARED + 100;
END_PROGRAM
)";

TEST(CodegenConfiguration, TasksRunByIntervalAndPriorityAndShareGlobals) {
    Module m(Sources{{"plant.st", kPlant}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    const auto& d = m.description();
    EXPECT_EQ(d["program"], "PLANT");
    EXPECT_EQ(d["tick_ns"], 20000000);
    // Tasks in the order they run in a cycle: priority first.
    ASSERT_EQ(d["resources"][0]["tasks"].size(), 2u);
    EXPECT_EQ(d["resources"][0]["tasks"][0]["name"], "SLOW");
    EXPECT_EQ(d["resources"][0]["tasks"][0]["interval_ns"], 60000000);
    EXPECT_EQ(d["resources"][0]["tasks"][1]["programs"][0], "F");
    auto task_trace = reinterpret_cast<const char* (*)()>(m.symbol("tv_stub_task_trace"));
    ASSERT_NE(task_trace, nullptr);
    task_trace();
    m.init();
    // The task monitor learns the tasks in run order, and each run of a task is bracketed.
    EXPECT_STREQ(task_trace(), "D0 CPU SLOW 60000000 1;D1 CPU FAST 20000000 2;");
    m.run(1);
    EXPECT_STREQ(task_trace(), "B0;E0;B1;E1;");
    // SLOW runs first in the first cycle, so FAST sees its write at once.
    EXPECT_TRUE(m.is("CPU.F.SEEN", "100"));
    EXPECT_EQ(*static_cast<uint8_t*>(m.symbol("SLOW")), 1);
    m.run(1);
    EXPECT_STREQ(task_trace(), "B1;E1;");  // SLOW waits for its third tick
    EXPECT_EQ(*static_cast<uint8_t*>(m.symbol("SLOW")), 0);
    EXPECT_EQ(*static_cast<uint8_t*>(m.symbol("FAST")), 1);
    m.run(2);
    EXPECT_TRUE(m.is("CPU.F.N", "4"));
    EXPECT_TRUE(m.is("CPU.S.M", "2"));
    EXPECT_TRUE(m.is("PLANT.SHARED", "200"));
    EXPECT_TRUE(m.is("CPU.F.SEEN", "200"));
    EXPECT_TRUE(m.is("CPU.COUNT", "4"));
    EXPECT_TRUE(m.is("PLANT.LAMP", "FALSE"));
}

// Program instances connected to the configuration's globals: two instances of one program,
// in tasks of different intervals.
const char* kConnected = R"(
CONFIGURATION LINE
    VAR_GLOBAL
        SETPOINT : INT := 40;
        LEVEL : DINT;
        ALARM, BUSY : BOOL;
        FLAGS : WORD;
        LAST : INT;
    END_VAR
    RESOURCE CPU ON PLC
        TASK FAST (INTERVAL := T#20ms, PRIORITY := 1);
        TASK SLOW (INTERVAL := T#40ms, PRIORITY := 2);
        PROGRAM A WITH FAST : SCALE(IN := SETPOINT, GAIN := 3, OUT => LEVEL, HIGH => ALARM,
                                    NOT LOW => BUSY);
        PROGRAM B WITH SLOW : SCALE(IN := LAST, GAIN := 200, COUNT => LAST, HIGH => FLAGS.2);
    END_RESOURCE
END_CONFIGURATION

PROGRAM SCALE
    VAR_INPUT IN : INT; GAIN : INT := 1; END_VAR
    VAR_OUTPUT OUT : INT; HIGH, LOW : BOOL; COUNT : INT; END_VAR
    COUNT := COUNT + 1;
    OUT := IN * GAIN;
    HIGH := OUT > 100;
    LOW := NOT HIGH;
END_PROGRAM
)";

TEST(CodegenConfiguration, ConnectionsAreAssignedBeforeTheInstanceRunsAndCopiedAfter) {
    Module m(Sources{{"line.st", kConnected}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    m.run(1);
    EXPECT_TRUE(m.is("CPU.A.IN", "40"));
    EXPECT_TRUE(m.is("CPU.A.OUT", "120"));
    EXPECT_TRUE(m.is("LINE.LEVEL", "120"));
    EXPECT_TRUE(m.is("LINE.ALARM", "TRUE"));
    EXPECT_TRUE(m.is("LINE.BUSY", "TRUE"));
    // B reads LAST before it runs and writes its COUNT into it after, in its own task only.
    EXPECT_TRUE(m.is("CPU.B.IN", "0"));
    EXPECT_TRUE(m.is("LINE.LAST", "1"));
    EXPECT_TRUE(m.is("LINE.FLAGS", "0"));
    m.run(2);
    EXPECT_TRUE(m.is("CPU.B.IN", "1"));
    EXPECT_TRUE(m.is("LINE.LAST", "2"));
    EXPECT_TRUE(m.is("LINE.FLAGS", "4"));
    // A changed global reaches the input in the next run; a forced target keeps its value.
    m.set<int16_t>("LINE.SETPOINT", 10);
    m.force<uint8_t>("LINE.ALARM", 1);
    m.force<int16_t>("CPU.B.IN", -5);
    m.run(2);
    EXPECT_TRUE(m.is("LINE.LEVEL", "30"));
    EXPECT_TRUE(m.is("CPU.A.HIGH", "FALSE"));
    EXPECT_TRUE(m.is("LINE.ALARM", "TRUE"));
    EXPECT_TRUE(m.is("LINE.BUSY", "FALSE"));
    EXPECT_TRUE(m.is("LINE.FLAGS", "0"));
    EXPECT_TRUE(m.is("CPU.B.IN", "-5"));
    EXPECT_TRUE(m.is("LINE.LAST", "3"));
}

TEST(CodegenConfiguration, RetainedVariablesAreFlaggedAndMakeTheIdentity) {
    Module m(Sources{{"plant.st", kPlant}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    std::map<std::string, nlohmann::json> by_path;
    for (const auto& v : m.description()["variables"]) by_path[v["path"]] = v;
    EXPECT_EQ(by_path["PLANT.LAMP"]["location"], "%QX0.3");
    EXPECT_EQ(by_path["CPU.COUNT"]["retain"], true);
    EXPECT_EQ(by_path["CPU.F.KEEP"]["retain"], true);
    EXPECT_EQ(by_path["CPU.F.N"]["retain"], false);
    EXPECT_EQ(m.flags("CPU.COUNT") & CELL_RETAINED, CELL_RETAINED);
    EXPECT_EQ(m.flags("CPU.F.KEEP") & CELL_RETAINED, CELL_RETAINED);
    EXPECT_EQ(m.flags("CPU.F.N") & CELL_RETAINED, 0);
    EXPECT_TRUE(m.is("CPU.F.KEEP", "3"));
    std::ifstream id(m.dir() / "tavorin_plc.id");
    std::string text;
    std::getline(id, text);
    EXPECT_EQ(text, tavorin::stc::codegen::sha256_hex("CPU.COUNT UDINT 4\nCPU.F.KEEP INT 2\n"));
}

TEST(CodegenConfiguration, AnEditThatKeepsTheRetainedLayoutKeepsTheIdentity) {
    const fs::path a = work_dir() / "identity_a", b = work_dir() / "identity_b";
    const fs::path src_a = work_dir() / "identity_a.st", src_b = work_dir() / "identity_b.st";
    // The test may be its process's first, before any build has made the work directory.
    fs::create_directories(work_dir());
    std::string edited = kPlant;
    edited.replace(edited.find("M := M + 1;"), 11, "M := M + 2;");
    std::ofstream(src_a) << kPlant;
    std::ofstream(src_b) << edited;
    const auto ra = tavorin::stc::emit({src_a}, a);
    const auto rb = tavorin::stc::emit({src_b}, b);
    ASSERT_TRUE(ra.ok() && rb.ok()) << ra.check.diagnostics << rb.check.diagnostics;
    EXPECT_EQ(ra.outputs.plc_id, rb.outputs.plc_id);
    std::string renamed = kPlant;
    renamed.replace(renamed.find("KEEP : INT := 3;"), 16, "KEPT : INT := 3;");
    std::ofstream(src_b) << renamed;
    const auto rc = tavorin::stc::emit({src_b}, b);
    ASSERT_TRUE(rc.ok()) << rc.check.diagnostics;
    EXPECT_NE(ra.outputs.plc_id, rc.outputs.plc_id);
}

}  // namespace
}  // namespace tv_codegen_test

namespace tv_codegen_test {
namespace {

// An instance of many variables is held in sub-structs; the offsets of the description must
// still be where the cells are (the generated static_asserts check them against the C++ layout
// too), and every variable keeps its place in the table.
TEST(CodegenLargeInstance, ManyVariablesKeepTheirOrderAndOffsets) {
    const char* types[] = {"BOOL", "LREAL", "SINT", "TIME", "INT"};
    std::string src = "PROGRAM WIDE\nVAR\n";
    const int n = 700;
    for (int i = 0; i < n; ++i) src += "    V" + std::to_string(i) + " : " + types[i % 5] + ";\n";
    src += "END_VAR\n";
    for (int i = 0; i < n; ++i) {
        const std::string v = "V" + std::to_string(i);
        switch (i % 5) {
            case 0:
                src += v + " := TRUE;\n";
                break;
            case 1:
                src += v + " := " + std::to_string(i) + ".5;\n";
                break;
            case 2:
                src += v + " := " + std::to_string(i % 100) + ";\n";
                break;
            case 3:
                src += v + " := T#" + std::to_string(i) + "ms;\n";
                break;
            default:
                src += v + " := " + std::to_string(i) + ";\n";
                break;
        }
    }
    src += "END_PROGRAM\n";
    Module m(Sources{{"wide.st", src}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    ASSERT_EQ(m.paths().size(), static_cast<std::size_t>(n));
    m.init();
    m.run(1);
    for (int i = 0; i < n; ++i) {
        const std::string path = "RES0.INSTANCE0.V" + std::to_string(i);
        ASSERT_EQ(m.paths()[static_cast<std::size_t>(i)], path);
        const std::string want = i % 5 == 0   ? "TRUE"
                                 : i % 5 == 1 ? std::to_string(i) + ".5"
                                 : i % 5 == 2 ? std::to_string(i % 100)
                                 : i % 5 == 3 ? "T#" + std::to_string(i) + "ms"
                                              : std::to_string(i);
        EXPECT_TRUE(m.is(path, want));
    }
}

}  // namespace
}  // namespace tv_codegen_test

namespace tv_codegen_test {
namespace {

// The native library blocks are usable from a user's program: their structs come from the
// module's headers, their bodies from the runtime archive.
TEST(CodegenNativeBlocks, LoggerLogsOnTheRisingEdgeOfItsRequest) {
    const char* src = R"(
PROGRAM USES_LOGGER
    VAR
        LOG : LOGGER;
        N : INT;
    END_VAR
    N := N + 1;
    LOG(REQ := N >= 2, MESSAGE := CONCAT('cycle ', INT_TO_STRING(N)), LEVEL := 3);
END_PROGRAM
)";
    Module m(Sources{{"logger.st", src}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    EXPECT_TRUE(m.is("RES0.INSTANCE0.LOG.LEVEL", "3") || m.is("RES0.INSTANCE0.LOG.LEVEL", "2"));
    m.run(4);
    EXPECT_EQ(m.log(), std::vector<std::string>{"3 cycle 2"});
    EXPECT_TRUE(m.is("RES0.INSTANCE0.LOG.REQ_PREV", "TRUE"));
    EXPECT_TRUE(m.is("RES0.INSTANCE0.LOG.MESSAGE", "'cycle 4'"));
}

}  // namespace
}  // namespace tv_codegen_test

namespace tv_codegen_test {
namespace {

// Nested blocks, arrays of arrays and structs holding them as globals of a configuration, a FOR
// up to ULINT's maximum, loops left by EXIT from inside a CASE and by CONTINUE in a REPEAT.
const char* kMixed = R"(TYPE
  COLOR : (RED, GREEN, BLUE);
  ROW : ARRAY[0..2] OF INT;
  GRID : ARRAY[1..2] OF ROW;
  REC : STRUCT A : ARRAY[1..3] OF BOOL := [TRUE, FALSE, TRUE]; C : COLOR := GREEN; G : GRID; END_STRUCT;
  SMALL : USINT (1..10) := 5;
END_TYPE
FUNCTION TWICE : LINT
  VAR_INPUT X : LINT; Y : LINT := 0; END_VAR
  TWICE := X * 2 + Y;
END_FUNCTION
FUNCTION_BLOCK INNER
  VAR_INPUT GO : BOOL; END_VAR
  VAR_OUTPUT Q : BOOL; END_VAR
  VAR E : R_TRIG; END_VAR
  E(CLK := GO);
  Q := E.Q;
END_FUNCTION_BLOCK
FUNCTION_BLOCK OUTER
  VAR_OUTPUT HITS : INT; END_VAR
  VAR I1 : INNER; N : INT; END_VAR
  N := N + 1;
  I1(GO := N MOD 2 = 0);
  IF I1.Q THEN HITS := HITS + 1; END_IF;
END_FUNCTION_BLOCK
CONFIGURATION C1
  VAR_GLOBAL GR : GRID; R : REC; END_VAR
  RESOURCE R1 ON PLC
    VAR_GLOBAL CNT : ULINT; END_VAR
    TASK T1 (INTERVAL := T#10ms, PRIORITY := 0);
    PROGRAM P1 WITH T1 : PROG;
  END_RESOURCE
END_CONFIGURATION
PROGRAM PROG
  VAR_EXTERNAL GR : GRID; R : REC; CNT : ULINT; END_VAR
  VAR
    O : OUTER; K : LINT; U : ULINT; S : SMALL; C : COLOR; W : WORD := 16#00FF; B : BOOL;
    STR : STRING := 'abc'; D : DT := DT#2024-01-01-00:00:00; L : LINT; X : INT;
  END_VAR
  O();
  FOR K := 10 TO -10 BY -5 DO L := L + TWICE(K); END_FOR;
  FOR U := 18446744073709551610 TO 18446744073709551615 DO CNT := CNT + 1; END_FOR;
  GR[2][1] := 7; GR[1] := GR[2];
  R.G[1][2] := 3;
  C := COLOR#BLUE;
  CASE C OF RED: X := 1; GREEN, BLUE: X := 2; END_CASE;
  W := NOT W XOR 16#0F0F;
  B := TRUE & NOT FALSE;
  IF STR = 'abc' AND STR < 'abd' THEN X := X + 10; END_IF;
  D := D + T#1d;
  S := 7;
  WHILE X < 100 DO
    CASE X OF 50..60: EXIT; END_CASE;
    X := X + 5;
  END_WHILE;
  REPEAT X := X + 1; IF X < 70 THEN CONTINUE; END_IF; UNTIL X >= 70 END_REPEAT;
  L := L + TWICE(1, 2) + TWICE(Y := 1, X := 3);
END_PROGRAM
)";

TEST(CodegenMixed, NestedTypesGlobalsAndLoops) {
    Module m(Sources{{"mixed.st", kMixed}});
    ASSERT_TRUE(m.ok()) << m.diagnostics();
    m.init();
    EXPECT_TRUE(m.is("C1.R.A[1]", "TRUE"));
    EXPECT_TRUE(m.is("C1.R.A[2]", "FALSE"));
    EXPECT_TRUE(m.is("C1.R.C", "1"));
    EXPECT_TRUE(m.is("R1.P1.S", "5"));
    m.run(1);
    EXPECT_TRUE(m.is("R1.P1.X", "70"));
    EXPECT_TRUE(m.is("R1.P1.L", "11"));
    EXPECT_TRUE(m.is("R1.CNT", "6"));
    EXPECT_TRUE(m.is("C1.GR[1][1]", "7"));
    EXPECT_TRUE(m.is("C1.GR[2][1]", "7"));
    EXPECT_TRUE(m.is("C1.R.G[1][2]", "3"));
    EXPECT_TRUE(m.is("R1.P1.C", "2"));
    EXPECT_TRUE(m.is("R1.P1.W", "61455"));
    EXPECT_TRUE(m.is("R1.P1.B", "TRUE"));
    EXPECT_TRUE(m.is("R1.P1.S", "7"));
    EXPECT_TRUE(m.is("R1.P1.D", "DT#2024-01-02-00:00:00"));
    m.run(3);
    EXPECT_TRUE(m.is("R1.P1.O.HITS", "2"));
    EXPECT_TRUE(m.is("R1.P1.O.I1.E.M", "TRUE"));
    EXPECT_TRUE(m.is("R1.CNT", "24"));
    EXPECT_EQ(m.description()["tick_ns"], 10000000);
}

}  // namespace
}  // namespace tv_codegen_test
