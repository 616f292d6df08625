#include "host/modbus/modbus_map_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>

#include "host/modbus/map_file.h"
#include "host/modbus/modbus_map.h"
#include "host/module/catalog.h"
#include "host/program/module_choice.h"

namespace tavorin {

void ModbusMapCommand::add(CLI::App& command) {
    CLI::Option* module_option =
        command.add_option("--module", module, "PLC module whose variables the map names");
    add_program_options(command, program, module_option);
    command
        .add_option("--state-dir", state_dir, "state directory whose build cache --program uses")
        ->capture_default_str();
    command.add_option("--description", description,
                       "variable description to read (default: the one installed with the module)");
    command.add_option("--modbus-map", map_file, "map file to check and print")
        ->check(CLI::ExistingFile);
    command.add_flag("--json", json, "print the map in the map file format");
}

int ModbusMapCommand::execute() const {
    const ResolvedModule resolved(
        {module, program.programs, program.cxx, "", description, state_dir});
    const Catalog catalog = Catalog::load(resolved.description());
    const std::filesystem::path file =
        map_file.empty() ? resolved.modbus_map() : std::filesystem::path(map_file);
    const ModbusMap map =
        file.empty() ? ModbusMap::built_in(catalog) : load_map_file(file, catalog);
    const std::string text = json ? map_to_json(map) : map.describe();
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace tavorin
