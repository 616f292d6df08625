/*
 * Registers the subcommands config, retain show and retain restore beside run, and carries them
 * out. The constructor has to come before parsing; afterwards parsed() tells the caller whether
 * execute() applies, and execute() dispatches to one of the three. Both retain commands first
 * build a Target, which settles each setting by falling back from the subcommand's own option to
 * run's, and then work on the state directory with the retain layout of that module. So run_
 * serves here as a source of values, not as a command. Two helpers put the configuration file's
 * name and line in front of error messages.
 */
#include "host/ops/ops_commands.h"

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "host/errors.h"
#include "host/module/catalog.h"
#include "host/module/installation.h"
#include "host/module/module.h"
#include "host/ops/config_file.h"
#include "host/ops/retain_aside.h"
#include "host/ops/retain_file.h"
#include "host/ops/retain_layout.h"
#include "host/ops/state_dir.h"
#include "host/program/module_choice.h"

namespace tavorin {

namespace fs = std::filesystem;

OpsCommands::OpsCommands(CLI::App& app, CLI::App& run) : app_(app), run_(run) {
    add_config_option(app, run);
    config_ = app.add_subcommand(
        "config", "Print a configuration file for run with every option at its default");

    CLI::App* retain = app.add_subcommand("retain", "Inspect the retained values");
    // Exactly one of show and restore per command line. This is what lets both bind their options
    // to the same members without one overwriting the other's values.
    retain->require_subcommand(1);
    retain_show_ = retain->add_subcommand(
        "show",
        "Print the state of the retain files without starting the PLC: which file the next "
        "warm start restores, whether it is complete, its identity against the module's, and "
        "the retained values by name. Options not given come from --config as for run.");
    module_ = retain_show_->add_option("--module", module_text_,
                                       "PLC module whose retain files to read (default: run's)");
    state_dir_ = retain_show_->add_option("--state-dir", state_dir_text_,
                                          "state directory holding the retain files (default: "
                                          "run's, else " +
                                              default_service_state_dir() + ")");
    id_ = retain_show_->add_option("--id", id_text_,
                                   "build identity to compare with (default: run's)");
    program_ = add_program_options(*retain_show_, program_options_, module_);
    // --cxx exists only once add_program_options has registered it, and get_option throws for a
    // name it does not know, so this has to stay after that call.
    cxx_ = retain_show_->get_option("--cxx");
    retain_restore_ = retain->add_subcommand(
        "restore",
        "Bring back retain files kept aside (a retain-... directory of the state directory, "
        "see retain show) when they are of the module's identity; the current retain files "
        "are kept aside in their place. The service must not be running.");
    retain_restore_->add_option("dir", restore_dir_, "the directory kept aside")->required();
    // The same options as show, read from show's members.
    CLI::Option* restore_module =
        retain_restore_->add_option("--module", module_text_, "PLC module (default: run's)");
    retain_restore_->add_option(
        "--state-dir", state_dir_text_,
        "state directory (default: run's, else " + default_service_state_dir() + ")");
    retain_restore_->add_option("--id", id_text_, "build identity (default: run's)");
    add_program_options(*retain_restore_, program_options_, restore_module);
    // --config belongs to the whole command line.
    retain->fallthrough();
    // An option unknown here climbs one level at a time, so retain and its subcommand both need
    // fallthrough for `retain show --config FILE` to reach the top-level option.
    retain_show_->fallthrough();
    retain_restore_->fallthrough();
}

bool OpsCommands::report_config_error(const CLI::ParseError& error, int argc,
                                      const char* const* argv) const {
    const auto message = config_file_error(app_, run_, error, argc, argv);
    if (!message) return false;
    std::fprintf(stderr, "tavorin-plc: %s\n", printable(*message).c_str());
    return true;
}

// Only BadInput is caught; a RuntimeFailure or any other exception passes through unchanged, as
// does the body's return value.
int OpsCommands::locating(int argc, const char* const* argv,
                          const std::function<int()>& body) const {
    try {
        return body();
    } catch (const BadInput& e) {
        const std::string where = config_value_location(app_, run_, e.what(), argc, argv);
        // The message matched no value from the file, so the original exception goes on as it was.
        if (where.empty()) throw;
        throw BadInput(where + e.what());
    }
}

bool OpsCommands::parsed() const {
    return config_->parsed() || retain_show_->parsed() || retain_restore_->parsed();
}

// Call it only when parsed() is true: show is the remaining case and is not tested for, so without
// that check it would run by default.
int OpsCommands::execute() const {
    if (config_->parsed()) {
        std::fputs(default_config_text(run_).c_str(), stdout);
        return 0;
    }
    if (retain_restore_->parsed()) return restore_retain();
    return show_retain();
}

// Its own option when given (show's or restore's), else run's as the configuration file or
// run's default set it.
std::string OpsCommands::value_of(const CLI::Option* own, const char* run_option) const {
    // `own` is show's option object, and counts are kept per object. For `retain restore DIR --id
    // X` show's count is 0, so the lookup by name below finds restore's --id with count 1 and
    // returns X.
    if (own->count() > 0) return own->as<std::string>();
    if (retain_restore_->parsed()) {
        const CLI::Option* restore = retain_restore_->get_option(own->get_name());
        if (restore->count() > 0) return restore->as<std::string>();
    }
    const CLI::Option* option = run_.get_option(run_option);
    if (option->count() > 0) return option->as<std::string>();
    // The installed service's files, not run's ./plc-state, unless told otherwise.
    if (std::string_view(run_option) == "--state-dir") return default_service_state_dir();
    // Reached only when neither the subcommand nor run was given a value; the text is the default
    // recorded when run's option was registered.
    return option->get_default_str();
}

// Defined here so that the header needs neither Module nor Catalog. The member order matches the
// braced return in target(); change both together.
struct OpsCommands::Target {
    Module module;
    Catalog catalog;
    std::string identity;
    fs::path state_dir;
};

// Show's or restore's own option when given, else run's.
const CLI::Option* OpsCommands::own_option(const CLI::Option* show_option) const {
    if (retain_restore_->parsed()) return retain_restore_->get_option(show_option->get_name());
    return show_option;
}

// Unlike value_of, this does not look for restore's twin option: the caller passes one already
// chosen by own_option. With nothing given anywhere the result is an empty list, not run's default
// text.
std::vector<std::string> OpsCommands::values_of(const CLI::Option* own,
                                                const char* run_option) const {
    if (own->count() > 0) return own->as<std::vector<std::string>>();
    const CLI::Option* option = run_.get_option(run_option);
    if (option->count() > 0) return option->as<std::vector<std::string>>();
    return {};
}

OpsCommands::Target OpsCommands::target() const {
    ModuleChoice choice;
    const CLI::Option* module = own_option(module_);
    const CLI::Option* program = own_option(program_);
    const CLI::Option* cxx = own_option(cxx_);
    // A module or a program given here replaces the other one of run's.
    const bool own_choice = module->count() > 0 || program->count() > 0;
    // Module and programs switch together. If the file sets a module for run and the user types
    // `retain show --program P`, the module text stays as the subcommand left it and only P is
    // taken, so the file's module cannot compete with it.
    choice.module = own_choice ? module_text_ : value_of(module_, "--module");
    choice.programs = own_choice ? program_options_.programs : values_of(program, "--program");
    choice.cxx = cxx->count() > 0 ? program_options_.cxx : value_of(cxx_, "--cxx");
    choice.id = value_of(id_, "--id");
    choice.state_dir = value_of(state_dir_, "--state-dir");
    const fs::path state_dir = state_dir_path(choice.state_dir);
    // The overload with an error code does not throw: a missing or unreadable path yields false
    // and becomes BadInput with the option's name. The check comes before the module is resolved,
    // so a wrong directory is reported first.
    std::error_code ec;
    if (!fs::is_directory(state_dir, ec)) {
        throw BadInput("--state-dir " + state_dir.string() + " is not a directory");
    }
    const ResolvedModule resolved(choice);
    return {Module(resolved.library()), Catalog::load(resolved.description()), resolved.identity(),
            state_dir};
}

int OpsCommands::show_retain() const {
    const Target t = target();
    const RetainLayout layout = retain_layout(t.module, t.catalog);
    // The size and identity a file must have to be restored; the same expectation is applied to
    // the current files and to the directories kept aside, so the two reports agree.
    const RetainExpectation expected{layout.retain_size, identity_bytes(t.identity)};
    const RetainDirectoryState state = inspect_retain_directory(t.state_dir, expected, layout.crc);
    std::fputs(retain_report(t.state_dir, layout, expected, state).c_str(), stdout);
    for (const RetainFileState* file : {&state.current, &state.backup}) {
        // A complete file that cannot be restored belongs to another build; an incomplete one does
        // not count. The break prints the notice once even when both current and backup qualify.
        if (file->complete && !file->restorable()) {
            std::printf(
                "the next start moves the files of another build aside and carries "
                "the values its layout shares with this one\n");
            break;
        }
    }
    std::fputs(aside_report(aside_directories(t.state_dir, expected, layout.crc)).c_str(), stdout);
    return 0;
}

int OpsCommands::restore_retain() const {
    const Target t = target();
    check_state_dir_safe(t.state_dir);
    // Held until the function returns, so it covers every move restore_aside makes. It has to stay
    // a named variable: a temporary would let go of the lock at the end of this statement.
    const StateLock lock(t.state_dir);  // not while a service runs on it
    const RetainLayout layout = retain_layout(t.module, t.catalog);
    for (const std::string& line : restore_aside(t.state_dir, restore_dir_, layout, t.identity)) {
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

}  // namespace tavorin
