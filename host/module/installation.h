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
// The state directory of the installed service: its unit passes it to run as --state-dir.
inline constexpr const char* kServiceStateDir = "/var/lib/tavorin-plc";
// The state directory of a binary in the build tree, relative to where it is started.
inline constexpr const char* kBuildTreeStateDir = "./plc-state";

// The directory of the running executable.
std::filesystem::path executable_dir();
// The library next to the binary (build tree), else ../lib/ of the binary (installed). The
// installed path is returned even when it does not exist, so the error names it.
std::filesystem::path default_module_path();
// Whether the binary in `exe_dir` is an installed one: no module beside it (the build tree
// has one), the installed module in ../lib/.
bool installed_layout(const std::filesystem::path& exe_dir);
// The state directory the commands that talk to a service or read its files (ctl, token,
// login-url, retain show/restore) use when none is given: the installed service's for an
// installed binary, so that an operator needs no --state-dir, else ./plc-state as run's own
// default. The one place that decides it.
std::string default_service_state_dir(const std::filesystem::path& exe_dir = executable_dir());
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
