// host/modbus/modbus_map_command.h
// `tavorin-plc modbus-map`: prints the program's Modbus map (program_map.h: its located
// variables or the map file that travels with it, or a map file's after checking it) as a
// table, or as a map file to start from.
#pragma once
#include <string>

#include "host/module/installation.h"
#include "host/program/program_options.h"

namespace CLI {
class App;
}

namespace tavorin {

struct ModbusMapCommand {
    std::string module;
    std::string description;
    std::string map_file;
    ProgramOptions program;
    std::string state_dir = kBuildTreeStateDir;  // where a program's build is cached
    bool json = false;

    void add(CLI::App& command);
    int execute() const;  // throws BadInput / RuntimeFailure
};

}  // namespace tavorin
