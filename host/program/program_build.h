// host/program/program_build.h
// Building a program in Structured Text into the PLC module: the toolchain the service ships,
// the build into a directory of the user's (`tavorin-plc build`), and the build cache of a
// state directory (`run --program` and every other command that takes --program).
//
// A cache entry is STATE_DIR/build/<cache key>/ with libtavorin_plc.so, tavorin_plc.id,
// debug_variables.json, the Modbus map modbus_map.json when the program has one (and the
// generated C++ and the C++ compiler's log).
// It is built in a directory of its own beside it and renamed into place once complete, so an
// entry that exists is whole: an interrupted build leaves at most its build directory, which
// the next build removes once the process that made it is gone.
//
// Main thread; the builds run the C++ compiler as child processes and block until it ends.
// The compiler's diagnostics go to standard error.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "compiler/driver/compiler.h"

namespace tavorin {

inline constexpr const char* kToolchainFileName = "tavorin_runtime.json";

// tavorin_runtime.json next to the binary (build tree), else lib/tavorin-plc/ of the binary's
// parent directory (installed). The installed path is returned even when it does not exist,
// so that the error names it.
std::filesystem::path default_toolchain_file();

// The toolchain of default_toolchain_file(), `cxx` replacing its C++ compiler when not empty.
// Throws RuntimeFailure naming the file.
stc::Toolchain load_toolchain(const std::string& cxx);

// Checks, builds into `dir` and writes the program's Modbus map there (its located variables,
// else the map file beside its first source that has one; none without either). Throws BadInput
// when the program has errors (its diagnostics are on standard error then and nothing is written),
// RuntimeFailure when the toolchain or the C++ compiler fails.
stc::BuildOutputs build_program(const std::vector<std::filesystem::path>& sources,
                                const std::filesystem::path& dir, const stc::Toolchain& toolchain,
                                bool werror);

struct CachedBuild {
    std::filesystem::path dir;  // STATE_DIR/build/<key>
    std::string key;
    bool reused = false;  // the entry was there already: nothing was built
};

// The cache entry of the sources in `state_dir` (created with mode 0700 when missing, as
// build/ in it), built when it is not there yet. Throws as build_program does.
CachedBuild cached_build(const std::vector<std::filesystem::path>& sources,
                         const std::filesystem::path& state_dir, const std::string& cxx);

// A directory made with mode 0700 when missing (its parents as needed); an existing one is
// left as it is. Throws BadInput when the path is something else, RuntimeFailure when it
// cannot be made.
void ensure_private_directory(const std::filesystem::path& dir, const char* what);

}  // namespace tavorin
