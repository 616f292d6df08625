// host/ops/config_file.h
// The configuration file of `run`: every option of `tavorin-plc run` can come from a TOML (or
// INI) file given with --config FILE, one key per option, named as the long option without
// its dashes (`rt-priority = 10`, `trace = ["LEVEL_IN", "OUT_A"]`, `cold = true`). The command
// line overrides the file. An unknown key or a bad value is refused with the file, the line and
// the reason.
//
// Main thread, while the command line is set up and parsed.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

namespace tavorin {

// Registers --config FILE on `app` (the whole command line) for the options of its subcommand
// `run`; `run` passes --config on to `app`, so `tavorin-plc run --config FILE` works. Call
// after every option of `run` is registered is not needed: keys are looked up at parse time.
void add_config_option(CLI::App& app, CLI::App& run);

// For a parse error that a value or key of the configuration file caused: the message
// "FILE:LINE: reason". Empty for any other error (it is reported as CLI11 words it).
std::optional<std::string> config_file_error(const CLI::App& app, const CLI::App& run,
                                             const CLI::ParseError& error, int argc,
                                             const char* const* argv);

// For bad input found only after parsing (a variable name in `trace`, a value in `force`):
// "FILE:LINE: " when the message names a value of a key that the command line did not
// override; empty otherwise.
std::string config_value_location(const CLI::App& app, const CLI::App& run,
                                  const std::string& message, int argc, const char* const* argv);

// The text of a configuration file that gives every configurable option of `run` at its
// default, each commented out under its description; the installed default file is made
// from it, so it lists exactly the options the binary has.
std::string default_config_text(const CLI::App& run);

}  // namespace tavorin
