/*
 * Defines the command line options for programs in one place, so that commands taking them share
 * the same texts and rules. The strings and lists passed in are bound by reference and must
 * outlive the parsing.
 */
#include "host/program/program_options.h"

#include <CLI/CLI.hpp>
#include <filesystem>

#include "host/util/absolute_path.h"

namespace tavorin {

CLI::Option* add_cxx_option(CLI::App& command, std::string& cxx) {
    return command.add_option("--cxx", cxx,
                              "C++ compiler that builds the program (default: the one the "
                              "runtime was built with, from tavorin_runtime.json)");
}

CLI::Option* add_program_options(CLI::App& command, ProgramOptions& o, CLI::Option* module) {
    CLI::Option* program =
        command
            .add_option("--program", o.programs,
                        "Structured Text sources of the program to build and use instead of a "
                        "built module (FILE.st..., e.g. /etc/tavorin-plc/plant.st; built once "
                        "and cached in the state directory's build/)")
            ->check(CLI::ExistingFile)
            ->transform(absolute_path());
    // Null stands for a command without a --module option; no exclusion is registered then.
    if (module != nullptr) {
        program->excludes(module);
        module->excludes(program);
    }
    // Here --cxx without --program is a parse error; add_cxx_option alone sets no such condition.
    add_cxx_option(command, o.cxx)->needs(program);
    return program;
}

}  // namespace tavorin
