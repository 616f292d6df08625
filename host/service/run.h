// host/service/run.h
// `tavorin-plc run`: loads the module, starts the PLC, traces and forces what the command line
// asks, prints the log, and stops on SIGINT/SIGTERM or after --duration.
//
// Every part of a run is a room (rooms/room.h): it gives `struct <Room>Options` and
// `void add_<room>_options(CLI::App& run, <Room>Options& o)`, and a class in rooms/ that
// implements Room. Add the options as a member below, one line in add_options(), and the room
// to the list in execute(); rooms/room_list.h says in which order a run calls the rooms.
#pragma once
#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "host/audit/audit.h"
#include "host/modbus/modbus_options.h"
#include "host/module/catalog.h"
#include "host/ops/ops_options.h"
#include "host/program/module_choice.h"
#include "host/program/program_options.h"
#include "host/python/python_options.h"
#include "host/service/run_mode.h"
#include "host/sync/sync_options.h"
#include "host/web/web_options.h"

namespace tavorin {

struct RunOptions {
    std::string module;  // default: next to the binary, else the installed one
    std::string state_dir = kBuildTreeStateDir;
    std::string id;                         // default: tavorin_plc.id next to the module
    double duration = 0;                    // seconds; 0: until SIGINT/SIGTERM
    std::vector<std::string> traces;        // NAME
    std::vector<std::string> forces;        // NAME=VALUE
    std::vector<std::string> later_forces;  // SECONDS:NAME=VALUE
    std::string trace_format = "csv";       // csv or jsonl
    bool trace_time = false;                // a wall-time column after tick
};

void add_run_options(CLI::App& run, RunOptions& o);

class RunCommand {
  public:
    void add_options(CLI::App& run);
    // Main thread, before any other thread exists. 0 after a clean stop, 1 when its last
    // retain save failed; throws BadInput (exit 2) or RuntimeFailure (exit 1) with the message
    // for the user.
    int execute();

  private:
    ModuleChoice module_choice() const;

    RunOptions run_;
    ProgramOptions program_;
    RunModeOptions run_mode_;
    OpsOptions ops_;
    PythonOptions python_;
    SyncOptions sync_;
    ModbusOptions modbus_;
    WebOptions web_;
    AuditOptions audit_;
};

}  // namespace tavorin
