// host/program/program_options.h
// The options that name a program in Structured Text instead of a built module: --program
// FILE.st... and --cxx. Every command that takes --module takes them too (run, vars,
// modbus-map, retain show), and --program excludes --module. Main thread, while the command
// line is set up.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace tavorin {

struct ProgramOptions {
    std::vector<std::string> programs;  // absolute, in the order given
    std::string cxx;                    // empty: the toolchain file's C++ compiler
};

// Registers --program and --cxx on `command`; --program excludes `module` when it is given.
// Paths are made absolute as they are parsed: `run` changes into its state directory later.
// Returns the --program option.
CLI::Option* add_program_options(CLI::App& command, ProgramOptions& o, CLI::Option* module);

// The --cxx option alone (the build command).
CLI::Option* add_cxx_option(CLI::App& command, std::string& cxx);

}  // namespace tavorin
