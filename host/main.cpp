// tavorin-plc: the PLC service. Subcommands: run, check, build, vars, modbus-map, config,
// retain show, ctl, token, version.
// Exit status: 0 success, 1 a runtime failure, 2 bad usage or bad input.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <functional>
#include <string>

#include "host/errors.h"
#include "host/modbus/modbus_map_command.h"
#include "host/module/catalog.h"
#include "host/ops/ops_commands.h"
#include "host/program/module_choice.h"
#include "host/program/program_commands.h"
#include "host/program/program_options.h"
#include "host/service/command_words.h"
#include "host/service/run.h"
#include "host/web/ctl_command.h"

namespace {

// Shared by the --version flag, which prints it bare, and the version subcommand, which puts the
// program's name in front.
constexpr const char* kVersion = "0.1.0";

// `vars`: the debuggable variables from the description that travels with the module.
struct VarsCommand {
    std::string module;
    std::string description;
    tavorin::ProgramOptions program;
    std::string state_dir = tavorin::kBuildTreeStateDir;

    // CLI11 keeps references to these members and writes them during parse, so the object must
    // stay in place until then. Values set beforehand, such as state_dir, serve as the defaults.
    void add(CLI::App& app) {
        CLI::Option* module_option =
            app.add_option("--module", module, "PLC module whose variables to list")
                ->capture_default_str();
        app.add_option("--description", description,
                       "variable description to read (default: the one installed with the module)");
        tavorin::add_program_options(app, program, module_option);
        app.add_option("--state-dir", state_dir, "state directory whose build cache --program uses")
            ->capture_default_str();
    }
    // Takes the description path from the resolved module and prints a row for each variable, in
    // the catalog's order. Failures leave as exceptions for guarded to report.
    int execute() const {
        const tavorin::ResolvedModule resolved(
            {module, program.programs, program.cxx, "", description, state_dir});
        const tavorin::Catalog catalog = tavorin::Catalog::load(resolved.description());
        std::printf("%-5s %-32s %-6s %s\n", "index", "path", "type", "size");
        for (const tavorin::Variable& v : catalog.variables()) {
            std::printf("%-5d %-32s %-6s %zu\n", v.index, v.path.c_str(), v.type_name.c_str(),
                        v.size);
        }
        return 0;
    }
};

// Runs a subcommand and turns what it throws into an exit status: 2 for BadInput, 1 for anything
// else derived from std::exception, so a library's own exception also ends in a prefixed message.
// The BadInput handler has to stay ahead of the std::exception one, which would match it too and
// return 1.
int guarded(const std::function<int()>& body) {
    try {
        return body();
    } catch (const tavorin::BadInput& e) {
        std::fprintf(stderr, "tavorin-plc: %s\n", e.what());
        return 2;
    } catch (const tavorin::RuntimeFailure& e) {
        std::fprintf(stderr, "tavorin-plc: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavorin-plc: %s\n", e.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Tavorin PLC service: loads the PLC module, runs it, traces and forces its "
        "variables and prints its log."};
    // Exactly one subcommand must be given. The dispatch at the end relies on this: when none of
    // the others was parsed, it was version.
    app.require_subcommand(1);
    app.set_version_flag("--version", kVersion);

    CLI::App* run = app.add_subcommand("run", "Run the PLC until SIGINT/SIGTERM or --duration");
    // This and the other command objects live in main's scope because parse fills them and the
    // dispatch afterwards reads them.
    tavorin::RunCommand run_command;
    run_command.add_options(*run);

    CLI::App* vars = app.add_subcommand("vars",
                                        "List the debuggable variables: index, path, "
                                        "IEC type, size");
    VarsCommand vars_command;
    vars_command.add(*vars);

    CLI::App* modbus_map = app.add_subcommand(
        "modbus-map",
        "Print the Modbus address map: the built-in one, or a map file's after checking it");
    tavorin::ModbusMapCommand modbus_map_command;
    modbus_map_command.add(*modbus_map);

    tavorin::ProgramCommands program_commands(app);  // check, build
    app.add_subcommand("version", "Print the service's version");
    tavorin::OpsCommands ops_commands(app, *run);  // --config, config, retain show
    tavorin::CtlCommand ctl_command;
    ctl_command.add(app);
    tavorin::TokenCommand token_command;
    token_command.add(app);
    tavorin::LoginUrlCommand login_url_command;
    login_url_command.add(app);

    // Requests for help or the version also arrive as exceptions. Their types derive from
    // ParseError, so they are caught first, and app.exit prints the text and returns 0. The
    // ParseError handler would report them as errors with status 2.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // When this returns true, nothing more is printed here.
        if (ops_commands.report_config_error(e, argc, argv)) return 2;
        // Every message of the command line carries the same prefix as the service's own.
        if (const auto unknown = tavorin::unknown_command_message(app, argc, argv)) {
            std::fprintf(stderr, "tavorin-plc: %s\n", unknown->c_str());
        } else {
            std::fprintf(stderr, "tavorin-plc: %s (see --help)\n", e.what());
        }
        return 2;
    }

    if (run->parsed()) {
        // locating receives the command line together with the run itself. It is called inside
        // guarded, so an exception that leaves it still becomes an exit status.
        return guarded([&] {
            return ops_commands.locating(argc, argv, [&] { return run_command.execute(); });
        });
    }
    if (program_commands.parsed()) return guarded([&] { return program_commands.execute(); });
    if (vars->parsed()) return guarded([&] { return vars_command.execute(); });
    if (modbus_map->parsed()) return guarded([&] { return modbus_map_command.execute(); });
    if (ops_commands.parsed()) return guarded([&] { return ops_commands.execute(); });
    if (ctl_command.parsed()) return guarded([&] { return ctl_command.execute(); });
    if (token_command.parsed()) return guarded([&] { return token_command.execute(); });
    if (login_url_command.parsed()) return guarded([&] { return login_url_command.execute(); });
    // Reached for version, the one subcommand without a branch above.
    std::printf("tavorin-plc %s\n", kVersion);
    return 0;
}
