/*
 * Decides which register map a program is served with and, for a build, saves that choice beside
 * the module. choose_map() holds the order of precedence; the two lookup functions only find the
 * file it falls back on. write_build_map() makes the same choice and writes it under the name that
 * map_beside_description() tries first in a later run.
 */
#include "host/modbus/program_map.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "host/errors.h"
#include "host/modbus/map_file.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMapSuffix = ".modbus.json";

std::string lower(std::string s) {
    // std::tolower is undefined for negative values other than EOF, which a signed char can hold,
    // hence the cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_file(const fs::path& p) {
    std::error_code ec;
    // With the error_code overload, a path that cannot be examined counts as no file instead of
    // throwing.
    return fs::is_regular_file(p, ec);
}

}  // namespace

fs::path map_beside_source(const fs::path& source) {
    // stem() drops only the last extension: "line.v2.st" gives "line.v2.modbus.json".
    return source.parent_path() / (source.stem().string() + kMapSuffix);
}

std::optional<fs::path> map_beside_description(const fs::path& description,
                                               const Catalog& catalog) {
    const fs::path dir = description.parent_path();
    if (const fs::path built = dir / kBuildMapFileName; is_file(built)) return built;
    if (!catalog.program().empty()) {
        const fs::path named = dir / (lower(catalog.program()) + kMapSuffix);
        if (is_file(named)) return named;
    }
    std::vector<fs::path> found;
    std::error_code ec;
    // A bare file name has an empty parent path, so "." stands in for it. A directory that cannot
    // be opened yields no entries, and the result is then no map.
    for (const fs::directory_entry& e : fs::directory_iterator(dir.empty() ? "." : dir, ec)) {
        const std::string name = e.path().filename().string();
        // Strictly longer, so a file named just ".modbus.json" does not count.
        if (name.size() > std::string_view(kMapSuffix).size() && name.ends_with(kMapSuffix) &&
            is_file(e.path())) {
            found.push_back(e.path());
        }
    }
    if (found.empty()) return std::nullopt;
    if (found.size() > 1) {
        // Directory order is unspecified; sorting keeps the message the same from run to run.
        std::sort(found.begin(), found.end());
        std::string list;
        for (const fs::path& p : found) list += (list.empty() ? "" : ", ") + p.filename().string();
        throw BadInput("several Modbus maps beside " + description.string() + " (" + list +
                       "): give one with --modbus-map FILE");
    }
    return found.front();
}

ProgramMap choose_map(const Catalog& catalog, const std::string& given,
                      const std::optional<fs::path>& beside) {
    if (!given.empty()) return {load_map_file(given, catalog), given};
    if (ModbusMap::is_located(catalog)) {
        return {ModbusMap::from_locations(catalog), "located variables"};
    }
    if (beside) return {load_map_file(*beside, catalog), beside->string()};
    throw BadInput(
        "the program has no Modbus map: it has no located variables (AT %I, %Q, %M) and no map "
        "file travels with it (<source>.modbus.json); give one with --modbus-map FILE");
}

std::optional<fs::path> write_build_map(const Catalog& catalog,
                                        const std::vector<fs::path>& sources, const fs::path& dir) {
    std::optional<fs::path> beside;
    for (const fs::path& source : sources) {
        if (const fs::path candidate = map_beside_source(source); is_file(candidate)) {
            beside = candidate;
            break;
        }
    }
    const fs::path out = dir / kBuildMapFileName;
    if (!ModbusMap::is_located(catalog) && !beside) {
        std::error_code ec;
        fs::remove(out, ec);
        return std::nullopt;
    }
    const ProgramMap chosen = choose_map(catalog, "", beside);
    // Written under a temporary name in the same directory and then renamed, so a failed write
    // leaves an earlier map untouched. The inner block closes the stream before the rename.
    const fs::path temporary = out.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << map_to_json(chosen.map);
        // Flushed explicitly because the stream's destructor would not report a failed write, such
        // as on a full disk.
        if (!file.flush()) throw RuntimeFailure("cannot write " + temporary.string());
    }
    std::error_code ec;
    fs::rename(temporary, out, ec);
    if (ec) throw RuntimeFailure("cannot write " + out.string() + ": " + ec.message());
    return out;
}

}  // namespace tavorin
