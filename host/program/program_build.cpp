/*
 * Turns sources into a module, either straight into a given directory or through a cache keyed on
 * the sources and the toolchain. cached_build computes the key, returns a complete entry at once,
 * and otherwise has build_program fill a directory of this process that is then renamed to the
 * entry's name. Toolchain and internal errors of the compiler library are rethrown as
 * RuntimeFailure, while a faulty program ends in BadInput.
 */
#include "host/program/program_build.h"

#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "host/errors.h"
#include "host/modbus/program_map.h"
#include "host/module/catalog.h"
#include "host/module/installation.h"
#include "host/util/plural.h"

namespace tavorin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBuildingPrefix = ".building-";

std::string source_names(const std::vector<fs::path>& sources) {
    std::string names;
    for (const fs::path& s : sources) names += (names.empty() ? "" : ", ") + s.filename().string();
    return names;
}

// The compiler's diagnostics on standard error; BadInput when there was an error.
void report(const stc::CheckReport& check, const std::vector<fs::path>& sources) {
    // Warnings are printed as well, even when the build goes on; the newline keeps later messages
    // on a line of their own.
    if (!check.diagnostics.empty()) {
        std::fputs(check.diagnostics.c_str(), stderr);
        if (check.diagnostics.back() != '\n') std::fputc('\n', stderr);
    }
    if (!check.ok()) {
        throw BadInput(source_names(sources) + ": " + plural(check.errors, "error") +
                       (check.warnings ? ", " + plural(check.warnings, "warning") : "") +
                       "; the program was not built");
    }
}

// The compiler's own failures as the service reports them.
template <typename F>
auto translated(F&& body) -> decltype(body()) {
    // Exceptions of other types pass through unchanged.
    try {
        return body();
    } catch (const stc::ToolchainError& e) {
        throw RuntimeFailure(e.what());
    } catch (const stc::InternalError& e) {
        throw RuntimeFailure(e.what());
    }
}

// Build directories whose process is gone: an interrupted build (killed, power lost).
void remove_abandoned_builds(const fs::path& cache) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(cache, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(kBuildingPrefix)) continue;
        // The process id follows the last dash: ".building-3f2a9c01b7e4-4711" gives 4711.
        const std::size_t dash = name.rfind('-');
        const long pid = std::strtol(name.c_str() + dash + 1, nullptr, 10);
        // Signal 0 delivers nothing and just tests whether the process exists. EPERM also means
        // that it exists, so only ESRCH counts as gone. Text without digits gives 0, which must
        // not reach kill, where it would stand for the caller's process group.
        if (pid <= 0 || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

// The Modbus map is not asked for, because a program may have none; demanding it would rebuild
// such a program on each run.
bool complete_entry(const fs::path& dir) {
    std::error_code ec;
    return fs::is_regular_file(dir / kModuleFileName, ec) &&
           fs::is_regular_file(dir / kIdentityFileName, ec) &&
           fs::is_regular_file(dir / kDescriptionFileName, ec);
}

}  // namespace

void ensure_private_directory(const fs::path& dir, const char* what) {
    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir, ec)) {
            throw BadInput(std::string(what) + " " + dir.string() + " is not a directory");
        }
        return;
    }
    // The parents get default permissions; just the last directory is made with 0700. A failure
    // here is left to mkdir, whose errno then goes into the message.
    if (!dir.parent_path().empty()) fs::create_directories(dir.parent_path(), ec);
    // EEXIST is accepted because another process may have created the directory since the test
    // above.
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw RuntimeFailure(std::string("cannot create ") + what + " " + dir.string() + ": " +
                             std::strerror(errno));
    }
}

fs::path default_toolchain_file() {
    const fs::path dir = executable_dir();
    const fs::path beside = dir / kToolchainFileName;
    std::error_code ec;
    if (fs::exists(beside, ec)) return beside;
    // With the binary in /usr/bin this gives /usr/lib/tavorin-plc/tavorin_runtime.json.
    return (dir.parent_path() / "lib" / "tavorin-plc" / kToolchainFileName).lexically_normal();
}

stc::Toolchain load_toolchain(const std::string& cxx) {
    const fs::path file = default_toolchain_file();
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        throw RuntimeFailure("the runtime to build programs against is not installed: " +
                             file.string() + " does not exist");
    }
    return translated([&] { return stc::Toolchain::read(file, cxx); });
}

stc::BuildOutputs build_program(const std::vector<fs::path>& sources, const fs::path& dir,
                                const stc::Toolchain& toolchain, bool werror) {
    const stc::BuildReport built =
        translated([&] { return stc::build(sources, dir, toolchain, werror); });
    // Must come before the catalogue is loaded: it throws for a program with errors, which has no
    // usable outputs to read.
    report(built.check, sources);
    // The Modbus map travels with the module, so that a run finds it beside the description.
    write_build_map(Catalog::load(built.outputs.debug_variables), sources, built.outputs.dir);
    return built.outputs;
}

CachedBuild cached_build(const std::vector<fs::path>& sources, const fs::path& state_dir,
                         const std::string& cxx) {
    const stc::Toolchain toolchain = load_toolchain(cxx);
    CachedBuild cached;
    // The key comes before any directory is made, so a failure here leaves the disk untouched.
    cached.key = translated([&] { return stc::cache_key(sources, toolchain); });
    ensure_private_directory(state_dir, "state directory");
    const fs::path cache = state_dir / "build";
    ensure_private_directory(cache, "build cache");
    cached.dir = cache / cached.key;
    if (complete_entry(cached.dir)) {
        cached.reused = true;
        return cached;
    }
    std::error_code ec;
    // rename cannot replace a directory that still has files in it, so the remains of an
    // incomplete entry have to go first.
    fs::remove_all(cached.dir, ec);  // an entry someone has emptied
    remove_abandoned_builds(cache);

    // It lies in the cache itself, so that the rename stays within one file system, and carries
    // the process id, so that two processes building the same key do not write into each other's
    // files.
    const fs::path building =
        cache / (kBuildingPrefix + cached.key.substr(0, 12) + "-" + std::to_string(getpid()));
    fs::remove_all(building, ec);
    std::fprintf(stderr, "tavorin-plc: building %s into %s\n", source_names(sources).c_str(),
                 cached.dir.string().c_str());
    // Under systemd the start is still under way: say why it takes a while.
    sd_notifyf(0, "STATUS=Building %s", source_names(sources).c_str());
    const auto started = std::chrono::steady_clock::now();
    // Removes the build directory when build_program or the rename throws, and also when another
    // process has won the race.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            std::error_code ignored;
            if (!dir.empty()) fs::remove_all(dir, ignored);
        }
    } cleanup{building};
    build_program(sources, building, toolchain, false);
    if (rename(building.c_str(), cached.dir.c_str()) != 0) {
        // Saved at once, since complete_entry makes file system calls that may change errno.
        const int error = errno;
        // Another process of the same state directory built the same entry meanwhile.
        if ((error != EEXIST && error != ENOTEMPTY) || !complete_entry(cached.dir)) {
            throw RuntimeFailure("cannot move the build " + building.string() + " to " +
                                 cached.dir.string() + ": " + std::strerror(error));
        }
    } else {
        // After the rename the old name is gone, so nothing is left for Cleanup to remove.
        cleanup.dir.clear();
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::fprintf(stderr, "tavorin-plc: built in %.1f s\n", seconds);
    return cached;
}

}  // namespace tavorin
