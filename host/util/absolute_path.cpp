/*
 * Rewrites a path option in place against the current directory; the empty string returned tells
 * CLI11 the value is valid.
 */
#include "host/util/absolute_path.h"

#include <filesystem>
#include <string>

namespace tavorin {

CLI::Validator absolute_path() {
    return CLI::Validator(
        [](std::string& path) {
            if (!path.empty()) path = std::filesystem::absolute(path).lexically_normal().string();
            return std::string();
        },
        "", "absolute path");
}

}  // namespace tavorin
