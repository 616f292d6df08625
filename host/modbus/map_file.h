// host/modbus/map_file.h
// The Modbus map as a JSON file (--modbus-map FILE):
//
//   {"entries": [
//     {"table": "discrete_inputs", "address": 0, "variable": "OUT_A"},
//     {"table": "holding_registers", "address": 0, "variable": "LEVEL_IN", "access": "read_write"},
//     {"table": "input_registers", "address": 0, "variable": "TOF2.ET", "registers": 2}
//   ]}
//
// table: coils, discrete_inputs, holding_registers or input_registers; address: 0..65535;
// variable: a path or unique suffix as everywhere in the service; access: read (default) or
// read_write; registers: optional, checked against what the variable's type takes.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "host/modbus/modbus_map.h"
#include "host/module/catalog.h"

namespace tavorin {

// Throws BadInput naming the file, the line of the offending entry and the reason.
ModbusMap load_map_file(const std::filesystem::path& file, const Catalog& catalog);
// The same for text already read; `source` names it in messages.
ModbusMap parse_map(std::string_view text, const std::string& source, const Catalog& catalog);
// A map in the file format, one entry per line, so that it can be edited into a file.
std::string map_to_json(const ModbusMap& map);

}  // namespace tavorin
