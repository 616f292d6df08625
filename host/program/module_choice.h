// host/program/module_choice.h
// The one answer to "which module": a built one (--module, default the installed one) or a
// program built from its sources (--program, through the state directory's build cache).
// Every command that loads or describes the module resolves it here: run, vars, modbus-map,
// retain show.
//
// Main thread, before the PLC starts (a build runs the C++ compiler and blocks until it ends).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/module/installation.h"

namespace tavorin {

struct ModuleChoice {
    std::string module;                 // --module; empty: the default module, or a program
    std::vector<std::string> programs;  // --program FILE.st...
    std::string cxx;                    // --cxx (programs only)
    std::string id;                     // --id; empty: the identity that comes with the module
    std::string description;            // --description; empty: the one beside the module
    std::string state_dir = kBuildTreeStateDir;
};

// --state-dir as every command takes it: absolute and normal. Throws BadInput when empty.
std::filesystem::path state_dir_path(const std::string& dir);

class ResolvedModule {
  public:
    // Throws BadInput for bad options or a program with errors (its diagnostics are on
    // standard error), RuntimeFailure when a build fails.
    explicit ResolvedModule(const ModuleChoice& choice);

    const std::filesystem::path& library() const { return library_; }  // absolute
    // The variable description: --description, else the one beside the library (RuntimeFailure
    // naming both places it looked when there is none). Absolute.
    std::filesystem::path description() const;
    // --id when given, else the identity beside the library. Throws RuntimeFailure naming the
    // file when it is missing, BadInput for a bad --id.
    std::string identity() const;
    const std::filesystem::path& state_dir() const { return state_dir_; }  // absolute
    bool is_program() const { return !build_dir_.empty(); }
    // A program's cache entry, and whether it was there already (empty / false for a module).
    const std::filesystem::path& build_dir() const { return build_dir_; }
    bool reused() const { return reused_; }
    // "plant.st, valves.st (build 3f2a9c01b7e4, cached)" for the banner; the library's path
    // for a built module.
    std::string describe() const;

  private:
    std::string id_;
    std::filesystem::path library_;
    std::filesystem::path description_;  // --description, absolute; empty: the library's
    std::filesystem::path state_dir_;
    std::filesystem::path build_dir_;
    std::vector<std::filesystem::path> sources_;
    bool reused_ = false;
};

}  // namespace tavorin
