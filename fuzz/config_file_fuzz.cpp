// The configuration file of `tavorin-plc run --config FILE`, through the service's own command
// line: every option of run registered as the service registers it, the file read by the ops
// room's TOML reader, the command line parsed as main() parses it. Properties: a file is either
// taken or refused with a CLI11 parse error, never anything else; a refusal that the file caused
// is reported with the file's name and a line that exists in it; nothing crashes or trips a
// sanitizer. The PLC is never started: only the parse runs.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/ops/config_file.h"
#include "host/service/run.h"

namespace {

const std::string& file_path() {
    static const std::string path = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tavorin_fuzz_config_XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) std::abort();
        close(fd);
        return pattern;
    }();
    return path;
}

[[noreturn]] void fail(const char* what, const std::string& text, const std::string& detail) {
    std::fprintf(stderr, "%s: %s\n--- file\n%s\n", what, detail.c_str(), text.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out(file_path(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    CLI::App app{"fuzz"};
    app.require_subcommand(1);
    CLI::App* run = app.add_subcommand("run", "run");
    tavorin::RunCommand command;
    command.add_options(*run);
    tavorin::add_config_option(app, *run);
    const char* argv[] = {"tavorin-plc", "run", "--config", file_path().c_str()};
    const int argc = 4;
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const auto where = tavorin::config_file_error(app, *run, e, argc, argv);
        if (!where) return 0;  // reported in CLI11's own words
        const std::string prefix = file_path() + ":";
        if (where->rfind(prefix, 0) != 0) fail("a refusal without the file", text, *where);
        const int line = std::atoi(where->c_str() + prefix.size());
        int lines = 1;
        for (char c : text) lines += c == '\n';
        if (line < 1 || line > lines) fail("a refusal naming a line not in the file", text, *where);
    }
    return 0;
}
