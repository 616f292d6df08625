// host/modbus/program_map.h
// Where a program's Modbus map comes from, in this order:
//   1. a map file given by the user (--modbus-map FILE);
//   2. the program's located variables (ModbusMap::from_locations), when it has any;
//   3. a map file that travels with the program: beside its source, <source stem>.modbus.json
//      (application/lumorak.modbus.json for the built-in program); beside a built module's
//      description, the modbus_map.json that `build` wrote, else <program>.modbus.json
//      (lower case), else the one *.modbus.json there (the installed built-in program's, in
//      share/tavorin-plc/).
// A program with none of these has no map; serving it over Modbus is refused.
//
// `tavorin-plc build` calls write_build_map() to put the map beside the module it builds, so
// that a later run finds it there (3.) without the sources.
//
// Functions of the main thread (they read files); the maps they give are immutable.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/modbus/modbus_map.h"
#include "host/module/catalog.h"

namespace tavorin {

inline constexpr const char* kBuildMapFileName = "modbus_map.json";

struct ProgramMap {
    ModbusMap map;
    std::string origin;  // "located variables", or the map file's path
};

// <stem>.modbus.json next to a source file ("plant.st" -> "plant.modbus.json"), whether or not
// it exists.
std::filesystem::path map_beside_source(const std::filesystem::path& source);
// The map file that travels with a built module, looked up beside its description (3. above);
// empty when there is none. Throws BadInput when several *.modbus.json leave it open which.
std::optional<std::filesystem::path> map_beside_description(
    const std::filesystem::path& description, const Catalog& catalog);

// The map by the order above. `given`: --modbus-map (empty: none); `beside`: the file that
// travels with the program, if any. Throws BadInput as load_map_file and from_locations do,
// and naming the ways to give one when the program has no map.
ProgramMap choose_map(const Catalog& catalog, const std::string& given,
                      const std::optional<std::filesystem::path>& beside);

// For `build`: the map of the program compiled from `sources` (its located variables, else the
// first <stem>.modbus.json beside one of the sources), checked against its catalogue and
// written in the map file format to DIR/modbus_map.json. Returns the file written, or nothing
// when the program has no map (a stale modbus_map.json in DIR is removed then). Throws
// BadInput for a map that does not fit the program, RuntimeFailure when DIR cannot be written.
std::optional<std::filesystem::path> write_build_map(
    const Catalog& catalog, const std::vector<std::filesystem::path>& sources,
    const std::filesystem::path& dir);

}  // namespace tavorin
