/*
 * Registers the command's options and prints the chosen Modbus map. execute resolves the module,
 * loads the catalogue from its description, lets choose_map pick the map and writes it to stdout
 * as a table or as JSON.
 */
#include "host/modbus/modbus_map_command.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "host/modbus/map_file.h"
#include "host/modbus/modbus_map.h"
#include "host/modbus/program_map.h"
#include "host/module/catalog.h"
#include "host/program/module_choice.h"

namespace tavorin {

// CLI11 keeps references to these members and fills them while parsing, so this object must stay
// in place until then, and execute must run afterwards.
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
    namespace fs = std::filesystem;
    const ResolvedModule resolved(
        {module, program.programs, program.cxx, "", description, state_dir});
    const fs::path description_file = resolved.description();
    const Catalog catalog = Catalog::load(description_file);
    std::optional<fs::path> beside;
    // The file beside the description is looked up only when no map file was given and no variable
    // is located; otherwise beside stays empty.
    if (map_file.empty() && !ModbusMap::is_located(catalog)) {
        beside = map_beside_description(description_file, catalog);
    }
    const ProgramMap chosen = choose_map(catalog, map_file, beside);
    const std::string text = json ? map_to_json(chosen.map) : chosen.map.describe();
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace tavorin
