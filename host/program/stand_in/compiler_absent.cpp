// The compiler's entry points for a tree whose compiler driver is not built yet: every one
// reports that programs cannot be built. Not compiled once compiler/driver has its sources.
#include "compiler/driver/compiler.h"

namespace tavorin::stc {

namespace {

[[noreturn]] void absent() {
    throw ToolchainError("this build of tavorin-plc has no Structured Text compiler");
}

}  // namespace

std::string compiler_version() {
    return "none";
}

Toolchain Toolchain::read(const std::filesystem::path&, const std::string&) {
    absent();
}

CheckReport check_files(const std::vector<std::filesystem::path>&, bool) {
    absent();
}

BuildReport emit(const std::vector<std::filesystem::path>&, const std::filesystem::path&, bool) {
    absent();
}

BuildReport build(const std::vector<std::filesystem::path>&, const std::filesystem::path&,
                  const Toolchain&, bool) {
    absent();
}

std::string cache_key(const std::vector<std::filesystem::path>&, const Toolchain&) {
    absent();
}

}  // namespace tavorin::stc
