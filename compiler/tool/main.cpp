// tavorin-stc: the compiler's own command, used by the build to generate the built-in module's
// C++ from application/lumorak.st, and handy to look at what a program turns into.
//
//   tavorin-stc check FILE.st... [--Werror]        diagnostics on stderr; exit 0, or 2 on errors
//   tavorin-stc emit FILE.st... -o DIR [--Werror]  the generated C++, debug_variables.json and
//                                                  tavorin_plc.id in DIR (no C++ compiler run)
// Exit 1 when something outside the program failed (a file that cannot be read or written).
#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>

#include "compiler/driver/compiler.h"

namespace fs = std::filesystem;
using namespace tavorin::stc;

namespace {

int report(const CheckReport& r) {
    std::cerr << r.diagnostics;
    if (r.errors || r.warnings)
        std::cerr << r.errors << " error(s), " << r.warnings << " warning(s)\n";
    return r.ok() ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The Structured Text compiler of the Tavorin PLC"};
    app.require_subcommand(1);
    std::vector<fs::path> files;
    fs::path out;
    bool werror = false;
    CLI::App* check = app.add_subcommand("check", "Check the program and print its diagnostics");
    check->add_option("files", files, "ST source files")->required();
    check->add_flag("--Werror", werror, "Count warnings as errors");
    CLI::App* emit_cmd = app.add_subcommand("emit", "Generate the module's C++ into a directory");
    emit_cmd->add_option("files", files, "ST source files")->required();
    emit_cmd->add_option("-o,--output", out, "Output directory")->required();
    emit_cmd->add_flag("--Werror", werror, "Count warnings as errors");
    app.add_flag_callback("--version", [] {
        std::cout << compiler_version() << "\n";
        std::exit(0);
    });
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e) == 0 ? 0 : 2;
    }
    try {
        if (*check) return report(check_files(files, werror));
        const BuildReport r = emit(files, out, werror);
        return report(r.check);
    } catch (const InternalError& e) {
        std::cerr << "tavorin-stc: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "tavorin-stc: " << e.what() << "\n";
        return 1;
    }
}
