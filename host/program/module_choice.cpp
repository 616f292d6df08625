/*
 * Settles on one library path when constructed, either by taking a built module or by running the
 * sources through the build cache, which may compile for a while. The description and the identity
 * are looked up later, when a caller asks, so a command that needs neither does not fail over
 * them.
 */
#include "host/program/module_choice.h"

#include <system_error>

#include "host/errors.h"
#include "host/module/installation.h"
#include "host/program/program_build.h"

namespace tavorin {

namespace fs = std::filesystem;

fs::path state_dir_path(const std::string& dir) {
    if (dir.empty()) throw BadInput("--state-dir must name a directory, not an empty text");
    return fs::absolute(dir).lexically_normal();
}

// The state directory is resolved in the initializer list, so an empty one is reported before the
// options below are compared.
ResolvedModule::ResolvedModule(const ModuleChoice& choice)
    : id_(choice.id), state_dir_(state_dir_path(choice.state_dir)) {
    if (!choice.programs.empty() && !choice.module.empty()) {
        throw BadInput(
            "--program and --module exclude each other: give a built module or "
            "the sources of a program");
    }
    if (choice.programs.empty()) {
        library_ =
            fs::absolute(choice.module.empty() ? default_module_path() : fs::path(choice.module));
    } else {
        for (const std::string& p : choice.programs) {
            sources_.push_back(fs::absolute(p).lexically_normal());
        }
        const CachedBuild built = cached_build(sources_, state_dir_, choice.cxx);
        build_dir_ = built.dir;
        reused_ = built.reused;
        library_ = build_dir_ / kModuleFileName;
    }
    if (!choice.description.empty()) description_ = fs::absolute(choice.description);
}

// The lookup beside the library is repeated on each call; a path from the options is returned
// without checking that it exists.
fs::path ResolvedModule::description() const {
    return description_.empty() ? fs::absolute(description_path(library_)) : description_;
}

std::string ResolvedModule::identity() const {
    return id_.empty() ? read_identity(library_) : check_identity(id_, "--id");
}

// An empty build_dir_ marks a built module. The directory's name is the cache key, cut here to 12
// characters.
std::string ResolvedModule::describe() const {
    if (build_dir_.empty()) return library_.string();
    std::string names;
    for (const fs::path& s : sources_) names += (names.empty() ? "" : ", ") + s.string();
    return names + " (build " + build_dir_.filename().string().substr(0, 12) +
           (reused_ ? ", cached)" : ", built now)");
}

}  // namespace tavorin
