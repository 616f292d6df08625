// A program's Modbus map: from its located variables, from the file that travels with it, and
// the file `build` writes beside the module.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/errors.h"
#include "host/modbus/map_file.h"
#include "host/modbus/modbus_map.h"
#include "host/modbus/program_map.h"
#include "host/modbus/register_codec.h"
#include "modbus_fakes.h"
#include "test_variables.h"

namespace tavorin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Checks where a program's Modbus map comes from and how values are laid out in registers.
// Locations such as %QW0 are turned into tables and addresses, or refused with the variable and
// the reason. Values are then encoded to registers and decoded again, high word first. The last
// group works on real files in a scratch directory and follows a map from the source's side,
// through the build's output, to the choice made at run time. The typed catalog, loaded once,
// serves the located cases, and the built-in one stands for a program without locations.
const Catalog& typed() {
    static const Catalog c = Catalog::load(TAVORIN_TEST_DATA "/typed_program.json");
    return c;
}

// The cell expected for one variable of the typed catalog: its first address, the number of bits
// or registers it takes, and whether a client may write it.
struct Placed {
    const char* name;
    ModbusTable table;
    uint16_t address;
    uint16_t width;
    bool writable;
};

class LocatedVariables : public ::testing::TestWithParam<Placed> {};

TEST_P(LocatedVariables, TakeTheCellsTheirLocationNames) {
    const ModbusMap map = ModbusMap::from_locations(typed());
    const Placed& p = GetParam();
    // The entry belongs to the map, so the map is kept in a local variable for as long as the
    // pointer is used.
    const MapEntry* e = map.find(p.table, p.address);
    ASSERT_NE(e, nullptr) << p.name;
    EXPECT_EQ(e->variable.path, typed().resolve(p.name).path);
    EXPECT_EQ(e->address, p.address);
    EXPECT_EQ(e->width, p.width);
    EXPECT_EQ(e->writable, p.writable);
}

INSTANTIATE_TEST_SUITE_P(
    Locations, LocatedVariables,
    ::testing::Values(Placed{"RUN", ModbusTable::coils, 3, 1, true},                     // %QX0.3
                      Placed{"STOP", ModbusTable::discrete_inputs, 15, 1, false},        // %IX1.7
                      Placed{"FLAG", ModbusTable::coils, 8192 + 17, 1, true},            // %MX2.1
                      Placed{"SETPOINT", ModbusTable::holding_registers, 0, 1, true},    // %QW0
                      Placed{"COLOR", ModbusTable::holding_registers, 1, 1, true},       // %QW1
                      Placed{"SPEED", ModbusTable::holding_registers, 2, 2, true},       // %QD1
                      Placed{"PRECISE", ModbusTable::holding_registers, 8, 4, true},     // %QL2
                      Placed{"LEVEL", ModbusTable::input_registers, 5, 1, false},        // %IW5
                      Placed{"TEMP", ModbusTable::input_registers, 6, 2, false},         // %ID3
                      Placed{"COUNTER", ModbusTable::holding_registers, 1024, 2, true},  // %MD0
                      Placed{"TOTAL", ModbusTable::holding_registers, 1028, 4, true}));  // %ML1

TEST(LocatedMap, LeavesOutByteLocationsAndUnlocatedVariables) {
    const ModbusMap map = ModbusMap::from_locations(typed());
    EXPECT_EQ(map.entries().size(), 11u);  // STATUS AT %QB7 and the unlocated ones are not in
    for (const MapEntry& e : map.entries()) EXPECT_FALSE(e.variable.location.empty());
    EXPECT_TRUE(ModbusMap::is_located(typed()));
    EXPECT_FALSE(map.find(ModbusTable::holding_registers, 3) == nullptr);  // SPEED's low word
    // SPEED takes registers 2 and 3, so 4 is the first one free after it.
    EXPECT_EQ(map.find(ModbusTable::holding_registers, 4), nullptr);
}

// Builds a catalog from types and locations alone.
Catalog located(std::vector<std::pair<IecType, std::string>> vars) {
    std::vector<Variable> out;
    for (auto& [type, location] : vars) {
        // Name and index both follow the position in the list, so the first variable is V0, the
        // name the refusal messages are checked for.
        Variable v = test::variable(type, "V" + std::to_string(out.size()), "",
                                    static_cast<int>(out.size()));
        v.location = location;
        out.push_back(std::move(v));
    }
    return Catalog(std::move(out));
}

// One variable's type and location that do not go together, with the part of the message that
// gives the reason.
struct BadLocation {
    IecType type;
    const char* location;
    const char* message;
};

class LocatedRefused : public ::testing::TestWithParam<BadLocation> {};

TEST_P(LocatedRefused, NamesTheVariableItsLocationAndTheReason) {
    try {
        ModbusMap::from_locations(located({{GetParam().type, GetParam().location}}));
        FAIL() << GetParam().location << " was mapped";
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), HasSubstr(std::string("V0 AT ") + GetParam().location));
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

// Bits run from 0 to 7, so %QX0.8 names none, and characters after a complete location are refused
// as well. The range cases fail by one register: %QL16384 starts at 4 * 16384 = 65536, and
// %MW64512 lands on 1024 + 64512 = 65536, while the last address is 65535.
INSTANTIATE_TEST_SUITE_P(
    Locations, LocatedRefused,
    ::testing::Values(BadLocation{IecType::BOOL, "%QX0.8", "not a location"},
                      BadLocation{IecType::BOOL, "%QX0", "not a location"},
                      BadLocation{IecType::INT, "%ZW1", "not a location"},
                      BadLocation{IecType::INT, "%QW1x", "not a location"},
                      BadLocation{IecType::DINT, "%QW1", "it takes 2 registers"},
                      BadLocation{IecType::INT, "%QX0.1", "only a BOOL"},
                      BadLocation{IecType::STRING, "%QW0", "cannot hold it"},
                      BadLocation{IecType::LREAL, "%QL16384", "runs past address 65535"},
                      BadLocation{IecType::INT, "%MW64512", "runs past address 65535"}));

TEST(LocatedMap, OverlapsLeftByTheProgramAreRefusedNotServedTwice) {
    // %QD1 takes registers 2 and 3, and %QW3 asks for 3 again. In the accepted case below, %QW0
    // and %MW0 share a table but lie at 0 and 1024.
    EXPECT_THROW(
        ModbusMap::from_locations(located({{IecType::DINT, "%QD1"}, {IecType::INT, "%QW3"}})),
        BadInput);
    // %I and %Q are separate tables, so the same address in both is no overlap.
    EXPECT_NO_THROW(ModbusMap::from_locations(
        located({{IecType::INT, "%IW0"}, {IecType::INT, "%QW0"}, {IecType::INT, "%MW0"}})));
}

// A value as text and the registers it must give, first register first.
struct Order {
    IecType type;
    const char* text;
    std::vector<uint16_t> registers;
};

class RegisterOrder : public ::testing::TestWithParam<Order> {};

TEST_P(RegisterOrder, PutsTheHighWordFirstAndReadsBackTheSameValue) {
    const Variable v = test::variable(GetParam().type, "X");
    const Value value = parse_value(v, GetParam().text);
    // The encoder fills the buffer it is given, so the buffer must already have the width of the
    // type.
    std::vector<uint16_t> registers(register_width(v.type));
    encode_registers(v, value, registers);
    EXPECT_EQ(registers, GetParam().registers);
    EXPECT_EQ(decode_registers(v, registers), value);
}

// DATE and DT travel as signed seconds from 1970-01-01: 2024-03-01 is 19783 days, or 1709251200 s,
// which is 0x65E11A80, and one second before 1970 is -1, all bits set. The ULINT case is above the
// signed 64-bit range, so it must not pass through a signed value.
INSTANTIATE_TEST_SUITE_P(
    Types, RegisterOrder,
    ::testing::Values(Order{IecType::REAL, "1.5", {0x3FC0, 0x0000}},
                      Order{IecType::REAL, "-2.5E-7", {0xB486, 0x37BD}},
                      Order{IecType::LREAL, "-2.0E-3", {0xBF60, 0x624D, 0xD2F1, 0xA9FC}},
                      Order{
                          IecType::ULINT, "18446744073709551615", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}},
                      Order{IecType::TOD, "TOD#00:01:05.5", {0x0000, 0xFFDC}},  // 65500 ms
                      Order{IecType::DATE, "D#2024-03-01", {0x65E1, 0x1A80}},
                      Order{IecType::DT, "DT#1969-12-31-23:59:59", {0xFFFF, 0xFFFF}}));

TEST(RegisterOrder, RefusesWhatTheTypeCannotHold) {
    const std::vector<uint16_t> infinity{0x7F80, 0x0000}, nan{0x7FC0, 0x0000};
    EXPECT_THROW(decode_registers(test::variable(IecType::REAL, "R"), infinity), BadInput);
    EXPECT_THROW(decode_registers(test::variable(IecType::REAL, "R"), nan), BadInput);
    const std::vector<uint16_t> noon{0x0000, 0xA8C0};  // 43200 s: not a whole day
    EXPECT_THROW(decode_registers(test::variable(IecType::DATE, "D"), noon), BadInput);
    // The allowed values belong to the variable, so COLOR comes from the typed catalog and is not
    // built here. Number 1 is accepted, and 3 is outside its range.
    const Variable& color = typed().resolve("COLOR");
    const std::vector<uint16_t> green{1}, beyond{3};
    EXPECT_EQ(decode_registers(color, green), Value{int64_t{1}});
    EXPECT_THROW(decode_registers(color, beyond), BadInput);
}

// ---- Map files that travel with a program -------------------------------------------------

class ProgramFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's files.
        dir = fs::path(::testing::TempDir()) /
              ("tavorin_program_map_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run with the same id may have left, since a leftover map file
        // would change what the lookups find.
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the next call looks for it.
    void write(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }
    fs::path dir;
};

TEST_F(ProgramFiles, AProgramWithoutLocationsTakesTheMapBesideItsSource) {
    const Catalog& lumorak = test::modbus_catalog();
    write(dir / "plant.st", "PROGRAM P END_PROGRAM\n");
    write(dir / "plant.modbus.json",
          R"({"entries": [{"table": "coils", "address": 4, "variable": "OUT_A",
                          "access": "read_write"}]})");
    // The map's name is the source's name with .st replaced by .modbus.json.
    EXPECT_EQ(map_beside_source(dir / "plant.st"), dir / "plant.modbus.json");
    // Only plant.st has a map beside it, so the search must go on past other.st. The result goes
    // to the output directory under the fixed name modbus_map.json.
    const auto written =
        write_build_map(lumorak, {dir / "other.st", dir / "plant.st"}, dir / "out");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, dir / "out" / "modbus_map.json");
    // A run of the built module finds it beside its description.
    write(dir / "out" / "debug_variables.json", "{}");
    const auto found = map_beside_description(dir / "out" / "debug_variables.json", lumorak);
    ASSERT_TRUE(found);
    // An empty name means that no file was asked for, so the map found beside the description is
    // taken, and its path becomes the origin.
    const ProgramMap chosen = choose_map(lumorak, "", found);
    EXPECT_EQ(chosen.map.find(ModbusTable::coils, 4)->variable.name, "OUT_A");
    EXPECT_EQ(chosen.origin, (dir / "out" / "modbus_map.json").string());
}

TEST_F(ProgramFiles, LocatedVariablesGiveTheBuildsMapAndAGivenFileOverridesIt) {
    // typed.st is never created and has no map beside it, so what is written can only come from
    // the locations.
    const auto written = write_build_map(typed(), {dir / "typed.st"}, dir / "out");
    ASSERT_TRUE(written);
    const ModbusMap back = load_map_file(*written, typed());
    EXPECT_EQ(back.describe(), ModbusMap::from_locations(typed()).describe());
    write(dir / "mine.json",
          R"({"entries": [{"table": "holding_registers", "address": 9, "variable": "PERCENT"}]})");
    const ProgramMap given = choose_map(typed(), (dir / "mine.json").string(), std::nullopt);
    // One entry, where the locations alone give eleven, shows that a given file replaces the
    // located map and is not merged with it.
    EXPECT_EQ(given.map.entries().size(), 1u);
    EXPECT_EQ(choose_map(typed(), "", std::nullopt).origin, "located variables");
}

TEST_F(ProgramFiles, WithoutLocationsOrAFileThereIsNoMapAndTheReasonSaysHowToGiveOne) {
    const Catalog& lumorak = test::modbus_catalog();
    // Stands for the output of an earlier build. If it stayed, the next run would find it beside
    // the description and serve a map that no longer belongs to the program.
    write(dir / "out" / "modbus_map.json", "stale");
    EXPECT_FALSE(write_build_map(lumorak, {dir / "plant.st"}, dir / "out"));
    EXPECT_FALSE(fs::exists(dir / "out" / "modbus_map.json"));  // a stale one goes
    EXPECT_FALSE(map_beside_description(dir / "out" / "debug_variables.json", lumorak));
    try {
        choose_map(lumorak, "", std::nullopt);
        FAIL();
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), HasSubstr("no Modbus map"));
        EXPECT_THAT(e.what(), HasSubstr("--modbus-map FILE"));
    }
}

TEST_F(ProgramFiles, BesideADescriptionTheProgramsNamedFileOrTheOnlyOneIsTaken) {
    const Catalog& lumorak = test::modbus_catalog();  // format 1: no program name
    const fs::path description = dir / "debug_variables.json";
    write(dir / "lumorak.modbus.json", "{}");
    // Without a program name to go by, a single *.modbus.json in the directory is taken. The
    // lookup returns a path and does not mind that the file has no entries.
    EXPECT_EQ(map_beside_description(description, lumorak), dir / "lumorak.modbus.json");
    write(dir / "other.modbus.json", "{}");
    // Two candidates and no name to choose by: the lookup refuses instead of picking one.
    EXPECT_THROW(map_beside_description(description, lumorak), BadInput);
    write(dir / "typed.modbus.json", "{}");
    // Three candidates now, but this catalog's program name settles which one is meant.
    EXPECT_EQ(map_beside_description(description, typed()), dir / "typed.modbus.json");
}

}  // namespace
}  // namespace tavorin
