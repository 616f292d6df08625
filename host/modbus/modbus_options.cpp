/*
 * Binds the Modbus flags to the fields of a ModbusOptions, which CLI11 fills while parsing, so the
 * struct must outlive the parse. The flags other than --modbus go through one helper that ties
 * them to it.
 */
#include "host/modbus/modbus_options.h"

#include <CLI/CLI.hpp>

#include "host/util/absolute_path.h"

namespace tavorin {

void add_modbus_options(CLI::App& run, ModbusOptions& o) {
    CLI::Option* listen =
        run.add_option("--modbus", o.listen,
                       "Serve the program's variables over Modbus TCP on ADDR:PORT "
                       "(e.g. 127.0.0.1:5020)")
            ->group("Modbus");
    // Every other Modbus option only means something with a server.
    const auto with_server = [listen](CLI::Option* option) {
        // needs makes parsing fail when the option is given without --modbus. The option is
        // returned so that checks and defaults can be chained on.
        return option->needs(listen)->group("Modbus");
    };
    with_server(run.add_option("--modbus-map", o.map_file,
                               "Modbus address map (JSON); default: the program's located "
                               "variables, else the map file that travels with it (see "
                               "modbus-map)"))
        ->check(CLI::ExistingFile)
        ->transform(absolute_path());
    with_server(run.add_option("--modbus-allow", o.allow,
                               "Addresses that may connect (default: loopback only)"));
    // The check applies to a given value, so the default of -1, any unit, is kept by leaving the
    // flag out.
    with_server(run.add_option("--modbus-unit", o.unit,
                               "Answer only this unit id, others with exception 0B (default: "
                               "any)"))
        ->check(CLI::Range(0, 255));
    with_server(run.add_flag("--modbus-read-only", o.read_only, "Refuse every Modbus write"));
    // capture_default_str takes the value o holds now, so a different default must be set before
    // this call.
    with_server(run.add_option("--modbus-max-clients", o.max_clients,
                               "Clients served at once; a new one beyond closes the longest idle"))
        ->check(CLI::Range(1u, 1000u))
        ->capture_default_str();
    with_server(run.add_option("--modbus-idle-timeout", o.idle_timeout_s,
                               "Close a connection that sent nothing for this many seconds"))
        ->check(CLI::Range(0.05, 86400.0))
        ->capture_default_str();
}

}  // namespace tavorin
