/*
 * Registers two subcommands, check and build, and runs the one that was parsed. Parsing fills the
 * members, and execute then works from them alone. Paths of built files go to standard output,
 * where a script can read them, while diagnostics and summaries go to standard error.
 */
#include "host/program/program_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>

#include "compiler/driver/compiler.h"
#include "host/errors.h"
#include "host/modbus/program_map.h"
#include "host/program/program_build.h"
#include "host/program/program_options.h"
#include "host/util/plural.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> paths_of(const std::vector<std::string>& files) {
    std::vector<fs::path> paths;
    for (const std::string& f : files) paths.emplace_back(f);  // named as given
    return paths;
}

}  // namespace

// CLI11 keeps references to the members passed here and writes to them while parsing, so this
// object must stay at its address until parsing is over.
ProgramCommands::ProgramCommands(CLI::App& app) {
    check_ = app.add_subcommand("check",
                                "Check a program in Structured Text: its diagnostics on standard "
                                "error; exit 0 without an error (warnings allowed), 2 with one");
    check_->add_option("files", check_files_, "the program's sources, in order")
        ->required()
        ->check(CLI::ExistingFile);
    check_->add_flag("--Werror", check_werror_, "count every warning as an error");

    build_ = app.add_subcommand(
        "build",
        "Build a program in Structured Text into the PLC module: DIR gets libtavorin_plc.so, "
        "tavorin_plc.id, debug_variables.json and, when the program has one, its Modbus map "
        "modbus_map.json");
    build_->add_option("files", build_files_, "the program's sources, in order")
        ->required()
        ->check(CLI::ExistingFile);
    build_->add_option("-o,--output", out_dir_, "directory to build into (created if missing)")
        ->capture_default_str();
    add_cxx_option(*build_, cxx_);
    build_->add_flag("--Werror", build_werror_, "count every warning as an error");
}

bool ProgramCommands::parsed() const {
    return check_->parsed() || build_->parsed();
}

// Call it only when parsed() is true: without a check subcommand it goes straight to build().
int ProgramCommands::execute() const {
    return check_->parsed() ? check() : build();
}

// Needs no toolchain file, unlike build(), because no C++ is compiled.
int ProgramCommands::check() const {
    stc::CheckReport report;
    try {
        report = stc::check_files(paths_of(check_files_), check_werror_);
    } catch (const stc::ToolchainError& e) {
        throw RuntimeFailure(e.what());
    }
    std::fputs(report.diagnostics.c_str(), stderr);
    // A program without findings prints no summary. With both kinds the counts are joined by a
    // comma; with one kind the other is left out rather than shown as zero.
    if (report.errors || report.warnings) {
        std::string counts;
        if (report.errors) counts = plural(report.errors, "error");
        if (report.warnings)
            counts += (counts.empty() ? "" : ", ") + plural(report.warnings, "warning");
        std::fprintf(stderr, "tavorin-plc: %s\n", counts.c_str());
    }
    // A faulty program is a result here and not an exception, unlike in build(), where
    // build_program throws BadInput.
    return report.ok() ? 0 : 2;
}

int ProgramCommands::build() const {
    const stc::Toolchain toolchain = load_toolchain(cxx_);
    // Made absolute first, so that the map's path printed below is absolute as well.
    const fs::path dir = fs::absolute(out_dir_).lexically_normal();
    const stc::BuildOutputs out =
        build_program(paths_of(build_files_), dir, toolchain, build_werror_);
    std::printf("%s\n%s\n%s\n", out.library.string().c_str(), out.plc_id_file.string().c_str(),
                out.debug_variables.string().c_str());
    const fs::path map = dir / kBuildMapFileName;
    std::error_code ec;
    // The map is optional, so its line is printed only when the file is there.
    if (fs::is_regular_file(map, ec)) std::printf("%s\n", map.string().c_str());
    std::fprintf(stderr, "tavorin-plc: built %s, identity %s\n", out.program_name.c_str(),
                 out.plc_id.c_str());
    return 0;
}

}  // namespace tavorin
