// The `run` command's Python options.
#pragma once

#include <filesystem>

namespace CLI {
class App;
}

namespace tavorin {

struct PythonOptions {
    // --python-init FILE: statements run in the requests' namespace before the PLC starts.
    // Absolute once parsed, so that the change into the state directory does not affect it.
    std::filesystem::path init_file;
};

void add_python_options(CLI::App& run, PythonOptions& o);

}  // namespace tavorin
