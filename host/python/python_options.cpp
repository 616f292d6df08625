/*
 * Registers --python-init on a command, with the check that the file exists.
 */
#include "host/python/python_options.h"

#include <CLI/CLI.hpp>

namespace tavorin {

// The callback keeps a reference to `o`, so `o` has to live until parsing is done.
void add_python_options(CLI::App& run, PythonOptions& o) {
    run.add_option_function<std::string>(
           "--python-init",
           [&o](const std::string& file) { o.init_file = std::filesystem::absolute(file); },
           "Python file run in the namespace of the module's Python requests before the PLC "
           "starts")
        ->type_name("FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""));
}

}  // namespace tavorin
