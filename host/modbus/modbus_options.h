// host/modbus/modbus_options.h
// The run command's Modbus flags.
#pragma once
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tavorin {

struct ModbusOptions {
    std::string listen;              // --modbus ADDR:PORT; empty: no Modbus server
    std::string map_file;            // --modbus-map FILE (absolute); empty: the built-in map
    std::vector<std::string> allow;  // --modbus-allow ADDR...; empty: loopback only
    int unit = -1;                   // --modbus-unit ID; -1: any unit id
    bool read_only = false;          // --modbus-read-only
    unsigned max_clients = 32;       // --modbus-max-clients
};

// Registers the flags on `run`. The map file's path is made absolute as it is parsed, since
// the service changes into its state directory before it starts.
void add_modbus_options(CLI::App& run, ModbusOptions& o);

}  // namespace tavorin
