/*
 * Puts a Modbus map into a built program's directory, so that there is a map file even when the
 * program brings none. The sources are searched in the order given and the first map found beside
 * one is copied byte for byte, without a check of its contents.
 */
#include "host/program/program_modbus_map.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "host/errors.h"
#include "host/program/program_build.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kEmptyMap = "{\"entries\": [\n]}\n";

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The stream buffers, so a full disk may show only when close flushes; that is why the state
    // is tested after it.
    out << text;
    out.close();
    if (!out) throw RuntimeFailure("cannot write " + file.string());
}

}  // namespace

std::optional<std::string> located_variables_map(const fs::path& description) {
    // The map of located variables comes with the catalogue's knowledge of locations; until
    // the description carries them no program has any.
    (void)description;
    return std::nullopt;
}

void write_program_modbus_map(const fs::path& dir, const fs::path& description,
                              const std::vector<fs::path>& sources) {
    const fs::path target = dir / kModbusMapFileName;
    if (std::optional<std::string> located = located_variables_map(description)) {
        write_file(target, *located);
        return;
    }
    for (const fs::path& source : sources) {
        fs::path beside = source;
        // Replaces the last extension only: line.a.st looks for line.a.modbus.json.
        beside.replace_extension(".modbus.json");
        std::error_code ec;
        if (!fs::is_regular_file(beside, ec)) continue;
        std::ifstream in(beside, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        if (!in) throw RuntimeFailure("cannot read the Modbus map " + beside.string());
        write_file(target, text.str());
        // The first map wins; maps beside later sources are neither read nor merged.
        return;
    }
    write_file(target, kEmptyMap);
}

}  // namespace tavorin
