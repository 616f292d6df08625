// host/util/absolute_path.h
// A path option made absolute (and normal) as it is parsed: `run` changes into its state
// directory before it starts, and a relative path given on the command line must still name
// what the user meant. Parse time, on the thread that parses.
#pragma once
#include <CLI/CLI.hpp>

namespace tavorin {

CLI::Validator absolute_path();

}  // namespace tavorin
