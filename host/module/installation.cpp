/*
 * Locates the module and its companion files by testing the build-tree place first and the
 * installed one second. The starting point is the executable's directory for the module and the
 * module's own directory for its description and identity. The identity text is checked as
 * hexadecimal before it is handed on.
 */
#include "host/module/installation.h"

#include <cctype>
#include <fstream>
#include <sstream>
#include <system_error>

#include "host/errors.h"

namespace tavorin {

namespace fs = std::filesystem;

fs::path executable_dir() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    // Without a readable /proc/self/exe the working directory stands in.
    if (ec) return fs::current_path();
    return self.parent_path();
}

fs::path default_module_path() {
    const fs::path dir = executable_dir();
    const fs::path beside = dir / kModuleFileName;
    if (fs::exists(beside)) return beside;
    // Normalised so that the path in an error message has no leftover dot parts.
    return (dir.parent_path() / "lib" / kModuleFileName).lexically_normal();
}

bool installed_layout(const fs::path& exe_dir) {
    // With an error code, exists reports false instead of throwing when a path cannot be examined.
    std::error_code ec;
    return !fs::exists(exe_dir / kModuleFileName, ec) &&
           fs::exists(exe_dir.parent_path() / "lib" / kModuleFileName, ec);
}

std::string default_service_state_dir(const fs::path& exe_dir) {
    return installed_layout(exe_dir) ? kServiceStateDir : kBuildTreeStateDir;
}

fs::path description_path(const fs::path& module) {
    const fs::path dir = module.parent_path();
    const fs::path beside = dir / kDescriptionFileName;
    if (fs::exists(beside)) return beside;
    const fs::path shared =
        (dir.parent_path() / "share" / "tavorin-plc" / kDescriptionFileName).lexically_normal();
    if (fs::exists(shared)) return shared;
    throw RuntimeFailure("variable description not found: neither " + beside.string() + " nor " +
                         shared.string() + " exists");
}

std::string check_identity(std::string_view text, std::string_view what) {
    // Two digits make a byte, hence the even count; the cast keeps std::isxdigit defined for bytes
    // from 0x80 up.
    bool hex = !text.empty() && text.size() % 2 == 0;
    for (char c : text) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) {
        throw BadInput(std::string(what) + " must be an even number of hexadecimal digits, not '" +
                       std::string(text) + "'");
    }
    return std::string(text);
}

std::string read_identity(const fs::path& module) {
    const fs::path file = module.parent_path() / kIdentityFileName;
    std::ifstream in(file);
    if (!in) {
        throw RuntimeFailure("build identity " + file.string() +
                             " cannot be read (give one with --id HEX)");
    }
    std::string text;
    in >> text;
    try {
        return check_identity(text, "the build identity in " + file.string());
    } catch (const BadInput& e) {
        // Bad content in the file is no user input, so the error changes its type and keeps its
        // message.
        throw RuntimeFailure(e.what());
    }
}

}  // namespace tavorin
