// host/program/program_modbus_map.h
// The Modbus map that travels with a built program (modbus_map.json, in the map file format of
// host/modbus/map_file.h). Main thread, while building.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavorin {

// The map of the program's located variables (%IX, %QW, %MD ...) from its variable
// description; nullopt when it has none.
std::optional<std::string> located_variables_map(const std::filesystem::path& description);

// Writes dir/modbus_map.json: the located variables' map; for a program without located
// variables the map file beside its first source that has one (plant.st -> plant.modbus.json),
// copied as it is; else an empty map. Throws RuntimeFailure when the file cannot be written.
void write_program_modbus_map(const std::filesystem::path& dir,
                              const std::filesystem::path& description,
                              const std::vector<std::filesystem::path>& sources);

}  // namespace tavorin
