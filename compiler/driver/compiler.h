// compiler/driver/compiler.h
// What the service (and the tavorin-stc tool) calls to turn Structured Text files into the PLC
// module: check, emit the C++, build it with the C++ compiler, and the build-cache key.
//
// A compilation is always the given files, in the order given, plus the standard library
// (compiled into this binary, so an installed compiler needs no extra files).
//
// Two kinds of failure are kept apart:
// - The program's own errors (a missing semicolon, a type mismatch): diagnostics in the
//   CheckReport, never an exception. check_files/emit/build return them and write nothing.
// - Failures of the machine or of the compiler itself: thrown. ToolchainError when something
//   outside the program is missing or broken (a source that cannot be read, the toolchain file,
//   the C++ compiler not found, an output directory that cannot be written); InternalError when
//   the C++ compiler rejects the C++ generated for a program that passed check (a compiler bug:
//   its message names the generated file and where the C++ compiler's output was saved, and
//   never presents that output as an error of the program).
//
// Every function is reentrant (no global state); build and cache_key run the C++ compiler as a
// child process and block until it ends.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavorin::stc {

// Something outside the program is missing or broken (the service reports it as exit 1).
struct ToolchainError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The compiler produced C++ that the C++ compiler refused, for a program that passed check.
struct InternalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// "tavorin-stc 1.0 (format 2)": part of the cache key; changes whenever generated code may.
std::string compiler_version();

// Where the runtime archive and its headers are, and how to compile against them: the
// tavorin_runtime.json that the build writes next to libtavorin_runtime.a.
//   {"archive": "...", "include_dirs": ["..."], "cxx": "g++",
//    "cxx_flags": ["-std=c++20", ...], "link_flags": ["-shared", ...]}
// Relative paths in the file are relative to the file's own directory.
struct Toolchain {
    std::filesystem::path file;  // the tavorin_runtime.json read (absolute)
    std::filesystem::path archive;
    std::vector<std::filesystem::path> include_dirs;
    std::string cxx = "g++";  // a name looked up in PATH, or a path
    std::vector<std::string> cxx_flags;
    std::vector<std::string> link_flags;

    // Reads the file; cxx_override, when not empty, replaces "cxx" (the --cxx option).
    // Throws ToolchainError naming the file when it cannot be read or lacks a field.
    static Toolchain read(const std::filesystem::path& file, const std::string& cxx_override = "");
};

// The diagnostics of one compilation.
struct CheckReport {
    std::string diagnostics;  // rendered: FILE:LINE:COL: error: ..., source line, caret, notes
    std::size_t errors = 0;   // with werror, warnings are counted here
    std::size_t warnings = 0;

    bool ok() const { return errors == 0; }
};

// What emit and build leave in the output directory (absolute paths).
struct BuildOutputs {
    std::filesystem::path dir;
    std::filesystem::path library;          // libtavorin_plc.so (build only; empty after emit)
    std::filesystem::path plc_id_file;      // tavorin_plc.id: the identity, one line
    std::filesystem::path debug_variables;  // debug_variables.json, format 2
    std::vector<std::filesystem::path> generated;  // the generated C++ files, in build order
    std::string plc_id;                            // lower-case hex SHA-256 of the retained layout
    std::string program_name;                      // "LUMORAK", or the configuration's name
};

struct BuildReport {
    CheckReport check;
    BuildOutputs outputs;  // filled only when check.ok()

    bool ok() const { return check.ok(); }
};

// Diagnostics only. Throws ToolchainError when a source cannot be read.
CheckReport check_files(const std::vector<std::filesystem::path>& sources, bool werror = false);

// Checks, then (when there is no error) writes into out_dir (created if needed): the generated
// C++ (plc_*.cpp), debug_variables.json and tavorin_plc.id. Runs no C++ compiler. The output
// is deterministic: the same sources give the same bytes. With errors nothing is written.
// Throws ToolchainError when a source cannot be read or out_dir cannot be written.
BuildReport emit(const std::vector<std::filesystem::path>& sources,
                 const std::filesystem::path& out_dir, bool werror = false);

// emit, then compiles and links the generated C++ against the toolchain's runtime into
// out_dir/libtavorin_plc.so (one C++ compiler process per generated file, run in parallel,
// then one link). The C++ compiler's own messages go to out_dir/cxx.log. Throws ToolchainError
// when the C++ compiler cannot be started, InternalError when it fails on the generated code.
BuildReport build(const std::vector<std::filesystem::path>& sources,
                  const std::filesystem::path& out_dir, const Toolchain& toolchain,
                  bool werror = false);

// The build-cache key, lower-case hex SHA-256 over everything that changes the module: each
// source's content in order, compiler_version(), the standard library's text, the runtime
// archive's content, the toolchain file, the C++ compiler's resolved path and its --version
// output, and the flags. Throws ToolchainError when a source, the archive or the C++ compiler
// cannot be read or run.
std::string cache_key(const std::vector<std::filesystem::path>& sources,
                      const Toolchain& toolchain);

}  // namespace tavorin::stc
