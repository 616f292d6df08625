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
    std::string listen;    // --modbus ADDR:PORT; empty: no Modbus server
    std::string map_file;  // --modbus-map FILE (absolute); empty: the program's map
    // The map file beside the program's source (<stem>.modbus.json), set by whoever knows the
    // source; empty: looked up beside the module's description (program_map.h).
    std::string beside_map;
    std::vector<std::string> allow;  // --modbus-allow ADDR...; empty: loopback only
    int unit = -1;                   // --modbus-unit ID; -1: any unit id
    bool read_only = false;          // --modbus-read-only
    unsigned max_clients = 32;       // --modbus-max-clients
    double idle_timeout_s = 60;      // --modbus-idle-timeout SECONDS
};

// Registers the flags on `run`. The map file's path is made absolute as it is parsed, since
// the service changes into its state directory before it starts.
void add_modbus_options(CLI::App& run, ModbusOptions& o);

}  // namespace tavorin
