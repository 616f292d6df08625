// host/ops/ops_commands.h
// The parts of the command line that concern running on a machine for real:
//   --config FILE        the options of run from a file (see config_file.h)
//   config               prints the configuration file with every option of run at its default
//   retain show          the state of the retain files, without starting the PLC
//   retain restore DIR   brings back retain files kept aside, when they are of the module
// Main thread: constructed once the subcommand `run` exists, before parsing.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/program/program_options.h"

namespace tavorin {

class OpsCommands {
  public:
    OpsCommands(CLI::App& app, CLI::App& run);

    // A parse error caused by the configuration file: prints "FILE:LINE: reason" and returns
    // true (the caller exits 2); false for any other error.
    bool report_config_error(const CLI::ParseError& error, int argc, const char* const* argv) const;

    // Runs `run`'s body; bad input that a value of the configuration file caused is reported
    // with the file and the line in front of its message.
    int locating(int argc, const char* const* argv, const std::function<int()>& body) const;

    // One of these commands was given.
    bool parsed() const;
    // Runs it: 0 success; throws BadInput or RuntimeFailure.
    int execute() const;

  private:
    int show_retain() const;
    int restore_retain() const;
    // The module, its catalogue and identity, and the state directory, as `retain` reads them.
    struct Target;
    Target target() const;
    std::string value_of(const CLI::Option* own, const char* run_option) const;
    std::vector<std::string> values_of(const CLI::Option* own, const char* run_option) const;
    const CLI::Option* own_option(const CLI::Option* show_option) const;

    CLI::App& app_;
    CLI::App& run_;
    CLI::App* config_ = nullptr;
    CLI::App* retain_show_ = nullptr;
    CLI::App* retain_restore_ = nullptr;
    std::string restore_dir_;
    CLI::Option* module_ = nullptr;
    CLI::Option* state_dir_ = nullptr;
    CLI::Option* id_ = nullptr;
    CLI::Option* program_ = nullptr;
    CLI::Option* cxx_ = nullptr;
    std::string module_text_;
    std::string state_dir_text_;
    std::string id_text_;
    ProgramOptions program_options_;
};

}  // namespace tavorin
