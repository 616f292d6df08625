// host/module/installation.h
// Where the service finds the module and the files that travel with it, in the build tree and
// when installed (bin/tavorin-plc, lib/libtavorin_plc.so, lib/tavorin_plc.id,
// share/tavorin-plc/debug_variables.json). Any thread.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace tavorin {

inline constexpr const char* kModuleFileName = "libtavorin_plc.so";
inline constexpr const char* kIdentityFileName = "tavorin_plc.id";
inline constexpr const char* kDescriptionFileName = "debug_variables.json";

// The directory of the running executable.
std::filesystem::path executable_dir();
// The library next to the binary (build tree), else ../lib/ of the binary (installed). The
// installed path is returned even when it does not exist, so the error names it.
std::filesystem::path default_module_path();
// The variable description for a module: next to it, else ../share/tavorin-plc/ of its
// directory. Throws RuntimeFailure naming both places when neither exists.
std::filesystem::path description_path(const std::filesystem::path& module);
// The build identity stored next to the module. Throws RuntimeFailure naming the file when it
// is missing or holds no valid identity.
std::string read_identity(const std::filesystem::path& module);
// An identity as PLC_ID takes it: a non-empty, even number of hexadecimal digits. Throws
// BadInput naming `what` and the text otherwise.
std::string check_identity(std::string_view text, std::string_view what);

}  // namespace tavorin
