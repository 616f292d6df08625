// The Modbus address map: the built-in map of this program, and map files refused with the
// line and the reason.
#include "host/modbus/modbus_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/errors.h"
#include "host/modbus/map_file.h"
#include "modbus_fakes.h"

namespace tavorin {
namespace {

using test::modbus_catalog;
using ::testing::HasSubstr;

// Checks that a Modbus address map puts variables at the right addresses, prints and re-reads
// itself unchanged, and refuses faulty map files with a message that names the cause. Maps come
// from the built-in file or from JSON text parsed in place, with names resolved against the shared
// catalog. Lookups go through a helper that turns a missing entry into "-", so an expected list
// can also state where a table ends. The refusals run from a table of texts and the message part
// each must produce.
std::string variable_at(const ModbusMap& map, ModbusTable t, uint16_t address) {
    const MapEntry* e = map.find(t, address);
    return e ? e->variable.name : "-";
}

TEST(BuiltInMap, PlacesTheProgramsVariables) {
    const ModbusMap map = test::lumorak_map();
    const std::vector<std::string> bits = {"OUT_A", "OUT_B", "OUT_C", "FLAG_D", "-"};
    const std::vector<std::string> levels = {"LEVEL_IN", "SPARE_1", "SPARE_2", "SPARE_3", "-"};
    // A TIME fills two registers, so its name is expected at both: TOF2.ET at 0 and 1, TOF1.ET at
    // 2 and 3, TOF0.ET at 4 and 5. The "-" shows that 6 is free.
    const std::vector<std::string> times = {"TOF2.ET", "TOF2.ET", "TOF1.ET", "TOF1.ET",
                                            "TOF0.ET", "TOF0.ET", "-"};
    // One index runs through both lists, so bits and levels must stay the same length; a cell
    // added to one needs a partner in the other.
    for (uint16_t a = 0; a < bits.size(); ++a) {
        EXPECT_EQ(variable_at(map, ModbusTable::discrete_inputs, a), bits[a]) << a;
        EXPECT_EQ(variable_at(map, ModbusTable::holding_registers, a), levels[a]) << a;
    }
    for (uint16_t a = 0; a < times.size(); ++a) {
        EXPECT_EQ(variable_at(map, ModbusTable::input_registers, a), times[a]) << a;
    }
    EXPECT_EQ(map.extent(ModbusTable::coils), 0u);
    EXPECT_TRUE(map.find(ModbusTable::holding_registers, 0)->writable);
    EXPECT_FALSE(map.find(ModbusTable::discrete_inputs, 0)->writable);
    // Eleven indices for eleven entries: four bits, four levels and three times. A time counts
    // once although two registers lead to it.
    EXPECT_EQ(map.variable_indices(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 13, 23, 33}));
}

TEST(BuiltInMap, PrintsOneRowPerEntryWithItsEncoding) {
    const std::string text = test::lumorak_map().describe();
    // The runs of spaces are part of the expected text, so a change of a column's width in
    // describe() fails here too.
    EXPECT_THAT(text, HasSubstr("discrete input     0           OUT_A"));
    EXPECT_THAT(text,
                HasSubstr("holding register   0           LEVEL_IN                 UINT       "
                          "read/write  -         unsigned"));
    EXPECT_THAT(text,
                HasSubstr("input register     4..5        TOF0.ET                  TIME       "
                          "read        -         ms, signed 32-bit, high word first"));
}

TEST(MapFile, ReadsEveryTableAndAccess) {
    const ModbusMap map = parse_map(R"({"entries": [
        {"table": "coils", "address": 7, "variable": "FLAG_D", "access": "read_write"},
        {"table": "holding_registers", "address": 10, "variable": "tof1.pt", "registers": 2},
        {"table": "holding_registers", "address": 12, "variable": "TOF1.PHASE", "access": "read"},
        {"table": "input_registers", "address": 65534, "variable": "TOF0.ET"}
    ]})",
                                    "test", modbus_catalog());
    // Stops the test on a wrong count, because entries()[1] is read below.
    ASSERT_EQ(map.entries().size(), 4u);
    EXPECT_EQ(variable_at(map, ModbusTable::coils, 7), "FLAG_D");
    EXPECT_TRUE(map.find(ModbusTable::coils, 7)->writable);
    // Register 11 is the second word of the entry placed at 10, so find() must match the range an
    // entry covers and not just its first address. The file says tof1.pt and the entry carries the
    // catalog's spelling TOF1.PT, so names match without regard to case.
    EXPECT_EQ(map.find(ModbusTable::holding_registers, 11)->variable.name, "TOF1.PT");
    // The entry gives no access, which means read only, even in a table that can be written.
    EXPECT_FALSE(map.find(ModbusTable::holding_registers, 11)->writable);
    EXPECT_EQ(map.entries()[1].line, 3);
    // The extent is one past the last mapped address: a TIME at 65534 also takes 65535, which
    // gives 65536. That no longer fits in 16 bits, so the extent needs a wider type than the
    // addresses.
    EXPECT_EQ(map.extent(ModbusTable::input_registers), 65536u);
}

TEST(MapFile, TheJsonFormOfAMapReadsBackTheSame) {
    const ModbusMap map = test::lumorak_map();
    const ModbusMap again = parse_map(map_to_json(map), "printed", modbus_catalog());
    // The maps are compared by their printed rows, so only what describe() shows is held equal
    // here.
    EXPECT_EQ(again.describe(), map.describe());
}

// The name becomes the suffix of the test's name, so it must be unique and made of letters and
// digits. The message is the part of the error text that must appear, not the whole of it.
struct BadMap {
    const char* name;
    const char* text;
    const char* message;
};

class RefusedMap : public ::testing::TestWithParam<BadMap> {};

TEST_P(RefusedMap, NamesTheLineAndTheReason) {
    try {
        // plant.json is only the label used in messages; the text is parsed directly and no such
        // file is opened.
        parse_map(GetParam().text, "plant.json", modbus_catalog());
        // Reached only when the map was accepted. An exception other than BadInput passes the
        // handler below and fails the test as well.
        FAIL() << "accepted";
    } catch (const BadInput& e) {
        EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedMap,
    ::testing::Values(
        BadMap{
            "UnknownVariable",
            "{\"entries\": [\n {\"table\": \"coils\", \"address\": 0, \"variable\": \"OUT_A\"},\n"
            " {\"table\": \"coils\", \"address\": 1, \"variable\": \"LEVEL_INN\"}\n]}",
            "Modbus map plant.json, line 3: unknown variable LEVEL_INN"},
        BadMap{"AmbiguousVariable",
               "{\"entries\": [\n {\"table\": \"coils\", \"address\": 0, \"variable\": \"Q\"}]}",
               "line 2: Q is ambiguous"},
        BadMap{"Overlap",
               "{\"entries\": [\n"
               " {\"table\": \"input_registers\", \"address\": 0, \"variable\": \"TOF2.ET\"},\n"
               "\n"
               " {\"table\": \"input_registers\", \"address\": 1, \"variable\": \"LEVEL_IN\"}]}",
               "line 4: input register 1 of LEVEL_IN is already mapped to TOF2.ET (line 2)"},
        BadMap{"TimeInACoil",
               "{\"entries\": [{\"table\": \"coils\", \"address\": 0, \"variable\": \"TOF2.PT\"}]}",
               "line 1: TOF2.PT is TIME: a coil cannot hold it (only a BOOL)"},
        BadMap{"TimeInOneRegister",
               "{\"entries\": [{\"table\": \"holding_registers\", \"address\": 0, "
               "\"variable\": \"TOF2.PT\", \"registers\": 1}]}",
               "TOF2.PT is TIME: it takes 2 registers (ms, signed 32-bit, high word first), not 1"},
        BadMap{"TimeAtTheLastRegister",
               "{\"entries\": [{\"table\": \"input_registers\", \"address\": 65535, "
               "\"variable\": \"TOF2.ET\"}]}",
               "TOF2.ET at input register 65535 runs past address 65535"},
        BadMap{"WritableInputRegister",
               "{\"entries\": [{\"table\": \"input_registers\", \"address\": 0, "
               "\"variable\": \"LEVEL_IN\", \"access\": \"read_write\"}]}",
               "input registers are read only: LEVEL_IN cannot be written there"},
        BadMap{
            "UnknownTable",
            "{\"entries\": [{\"table\": \"holding\", \"address\": 0, \"variable\": \"LEVEL_IN\"}]}",
            "unknown table holding"},
        BadMap{"MisspelledKey",
               "{\"entries\": [{\"table\": \"coils\", \"adress\": 0, \"variable\": \"OUT_A\"}]}",
               "unknown key \"adress\""},
        BadMap{"MissingAddress", "{\"entries\": [{\"table\": \"coils\", \"variable\": \"OUT_A\"}]}",
               "the entry has no address"},
        BadMap{
            "AddressOutOfRange",
            "{\"entries\": [{\"table\": \"coils\", \"address\": 65536, \"variable\": \"OUT_A\"}]}",
            "address must be an integer 0..65535, not 65536"},
        BadMap{"BadAccess",
               "{\"entries\": [{\"table\": \"coils\", \"address\": 0, \"variable\": \"OUT_A\", "
               "\"access\": \"write\"}]}",
               "access must be \"read\" or \"read_write\""},
        BadMap{"EntryNotAnObject",
               "{\"entries\": [{\"table\": \"holding_registers\", \"address\": 0, "
               "\"variable\": \"LEVEL_IN\"}, 5]}",
               "entry 2: an entry must be an object"},
        BadMap{"NotJson", "{\"entries\": [\n  {\"table\": \"coils\",,}\n]}",
               "Modbus map plant.json, line 2: not valid JSON"},
        BadMap{"NoEntries", "[]", "expected an object with a list \"entries\""}),
    [](const ::testing::TestParamInfo<BadMap>& p) { return std::string(p.param.name); });

TEST(MapFile, AMissingFileIsNamed) {
    EXPECT_THROW(
        {
            try {
                // The handler checks the text and then throws again, so that EXPECT_THROW outside
                // can check the type. Without the second throw the statement would end normally
                // and the test would fail.
                load_map_file("/nonexistent/map.json", modbus_catalog());
            } catch (const BadInput& e) {
                EXPECT_THAT(e.what(), HasSubstr("/nonexistent/map.json"));
                throw;
            }
        },
        BadInput);
}

}  // namespace
}  // namespace tavorin
