// compiler/driver/compiler.cpp
// The passes in order (sources, lexer and parser, checker, code generator), the files they leave
// in the output directory, and the C++ compiler run as child processes.
#include "compiler/driver/compiler.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "compiler/codegen/codegen.h"
#include "compiler/sema/checker.h"
#include "compiler/source/diagnostics.h"
#include "compiler/stdlib/stdlib.h"
#include "compiler/syntax/parser.h"

// Three entry points share one front half: check_files stops after it, emit adds the generated
// files, and build calls emit, then compiles and links what it wrote. Errors in the user's program
// travel back in the report, while an unreadable file or a compiler that cannot start throws
// ToolchainError, and generated code that the C++ compiler or linker rejects throws InternalError.
// Child processes leave their output in log files. cache_key runs no pass; it hashes the inputs of
// a build into one key.
extern char** environ;

namespace tavorin::stc {

namespace fs = std::filesystem;

// Part of cache_key, so changing this string changes every key.
std::string compiler_version() {
    return "tavorin-stc 1.0 (module format 2)";
}

namespace {

// Binary mode keeps the bytes as they are on disk. An empty file gives an empty string: inserting
// an empty buffer only sets failbit on ss, which str() ignores.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolchainError("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw ToolchainError("cannot write " + path.string() + ": " + std::strerror(errno));
    out << text;
    // Closing flushes the buffer, so a full disk shows in the test below. Left to the destructor,
    // that failure would be lost.
    out.close();
    if (!out) throw ToolchainError("cannot write " + path.string() + ": " + std::strerror(errno));
}

// One compilation's front half: the sources, their trees and the checked program.
struct Compilation {
    // Members are initialised in declaration order, so sources must stay above diags, which is
    // constructed from it.
    SourceManager sources;
    Diagnostics diags{sources};
    std::vector<CompilationUnit> units;
    sema::CheckedProgram program;
    CheckReport report;
};

void compile(Compilation& c, const std::vector<fs::path>& paths, bool werror) {
    c.diags.set_werror(werror);
    std::vector<FileId> files;
    for (const LibraryFile& f : standard_library()) files.push_back(c.sources.add(f.name, f.text));
    for (const fs::path& p : paths) files.push_back(c.sources.add(p.string(), read_file(p)));
    // Every file is parsed even after one has errors, so a single run reports the syntax errors of
    // them all.
    for (FileId f : files) c.units.push_back(parse(c.sources, f, c.diags));
    // After a parse error c.program keeps its default value, so callers must look at the report
    // before they use it.
    if (!c.diags.has_errors()) c.program = sema::check(c.units, c.sources, c.diags);
    c.report.diagnostics = c.diags.render();
    c.report.errors = c.diags.error_count();
    c.report.warnings = c.diags.warning_count();
}

// Runs argv with stdout and stderr appended to log; the exit status, or -1 with errno when it
// could not be started.
int run_process(const std::vector<std::string>& argv, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The log is opened as descriptor 1 first and then duplicated to 2. In the other order stderr
    // would still go to the parent's stream.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    // posix_spawnp takes non-const pointers. They point into argv's strings, which outlive the
    // call, and argv must not be empty because args[0] names the program.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // posix_spawnp returns its error code instead of setting errno, so it is stored here for
        // callers that use strerror(errno).
        errno = rc;
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait, which is then repeated; giving up would leave the child
    // unreaped.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // As in a shell, death by signal 9 gives 137. The value is never negative, so it cannot be
    // confused with the -1 for a failed start.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Runs `cxx --version`, capturing its output.
std::string cxx_version(const Toolchain& tc, const fs::path& scratch) {
    // The process id keeps compilers that share the scratch directory apart. An old file of that
    // name is removed first because run_process appends.
    const fs::path log = scratch / ("tavorin-stc-cxx-version-" + std::to_string(getpid()));
    fs::remove(log);
    const int rc = run_process({tc.cxx, "--version"}, log);
    if (rc < 0) {
        fs::remove(log);
        throw ToolchainError("cannot run the C++ compiler '" + tc.cxx +
                             "': " + std::strerror(errno));
    }
    std::string out;
    try {
        out = read_file(log);
    } catch (...) {
    }
    fs::remove(log);
    return out;
}

// Where the C++ compiler is: its name resolved through PATH.
std::string resolve_in_path(const std::string& name) {
    // A name with a slash is not searched for, only made absolute against the working directory.
    if (name.find('/') != std::string::npos) return fs::absolute(name).string();
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "");
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry means the current directory: "/usr/bin::/opt" tries /usr/bin, then
        // ".", then /opt. When no entry matches, the name comes back unchanged.
        const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return name;
}

}  // namespace

Toolchain Toolchain::read(const fs::path& file, const std::string& cxx_override) {
    Toolchain tc;
    tc.file = fs::absolute(file);
    const std::string text = read_file(tc.file);
    nlohmann::json j;
    try {
        j = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
        throw ToolchainError(tc.file.string() + " is not valid JSON: " + e.what());
    }
    const fs::path base = tc.file.parent_path();
    // Relative paths count from the toolchain file's directory, not the working directory: with
    // /opt/t/tc.json, "../lib/a.a" becomes /opt/lib/a.a. The normalisation is purely textual and
    // does not follow symbolic links.
    auto path_of = [&](const std::string& s) {
        const fs::path p(s);
        return p.is_absolute() ? p : (base / p).lexically_normal();
    };
    try {
        tc.archive = path_of(j.at("archive").get<std::string>());
        for (const auto& d : j.at("include_dirs"))
            tc.include_dirs.push_back(path_of(d.get<std::string>()));
        // Only cxx has a default; at() throws for the other fields when they are absent, even if
        // their list would be empty.
        tc.cxx = j.value("cxx", std::string("g++"));
        for (const auto& f : j.at("cxx_flags")) tc.cxx_flags.push_back(f.get<std::string>());
        for (const auto& f : j.at("link_flags")) tc.link_flags.push_back(f.get<std::string>());
    } catch (const nlohmann::json::exception& e) {
        throw ToolchainError(tc.file.string() + " lacks a field: " + e.what());
    }
    // Applied last so that it wins over the JSON value. Neither goes through path_of, so a bare
    // name is looked up in PATH.
    if (!cxx_override.empty()) tc.cxx = cxx_override;
    return tc;
}

CheckReport check_files(const std::vector<fs::path>& sources, bool werror) {
    Compilation c;
    compile(c, sources, werror);
    return c.report;
}

BuildReport emit(const std::vector<fs::path>& sources, const fs::path& out_dir, bool werror) {
    Compilation c;
    compile(c, sources, werror);
    BuildReport r;
    r.check = c.report;
    // With errors in the program nothing is written, the directory is not created and the outputs
    // stay at their defaults.
    if (!r.check.ok()) return r;
    const codegen::Generated g = codegen::generate(c.program, c.sources);
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    if (ec) throw ToolchainError("cannot create " + out_dir.string() + ": " + ec.message());
    BuildOutputs& o = r.outputs;
    o.dir = fs::absolute(out_dir);
    for (const auto& f : g.files) {
        write_file(o.dir / f.name, f.text);
        // Only .cpp files enter o.generated, the list build compiles; the header is written but
        // reaches the compiler through -I.
        if (f.name.size() > 4 && f.name.substr(f.name.size() - 4) == ".cpp")
            o.generated.push_back(o.dir / f.name);
    }
    o.debug_variables = o.dir / "debug_variables.json";
    write_file(o.debug_variables, g.debug_variables_json);
    o.plc_id_file = o.dir / "tavorin_plc.id";
    write_file(o.plc_id_file, g.plc_id + "\n");
    o.plc_id = g.plc_id;
    o.program_name = g.program_name;
    return r;
}

BuildReport build(const std::vector<fs::path>& sources, const fs::path& out_dir,
                  const Toolchain& tc, bool werror) {
    BuildReport r = emit(sources, out_dir, werror);
    if (!r.ok()) return r;
    BuildOutputs& o = r.outputs;
    const fs::path log = o.dir / "cxx.log";
    fs::remove(log);
    std::vector<std::string> base{tc.cxx};
    for (const auto& f : tc.cxx_flags) base.push_back(f);
    // The output directory comes before include_dirs, so a generated header wins over one of the
    // same name there.
    base.push_back("-I" + o.dir.string());
    for (const auto& d : tc.include_dirs) base.push_back("-I" + d.string());

    // One C++ compiler per generated file, a few at a time.
    std::vector<fs::path> objects;
    for (const fs::path& src : o.generated)
        objects.push_back(fs::path(src).replace_extension(".o"));
    // Sized before the threads start: each worker writes only its own element, so no lock is
    // needed.
    std::vector<int> results(o.generated.size(), 0);
    std::vector<int> errnos(o.generated.size(), 0);
    // hardware_concurrency may return 0, which the max turns into 1; 2 stays 2 and 16 is cut to 4.
    const unsigned parallel = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    std::size_t next = 0;
    while (next < o.generated.size()) {
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < parallel && next < o.generated.size(); ++w, ++next) {
            // i is copied when the thread is created, because next moves on meanwhile. The rest is
            // captured by reference, which holds since the batch is joined before the next one
            // starts: 10 files at 4 a time run as 4, 4 and 2.
            workers.emplace_back([&, i = next] {
                std::vector<std::string> argv = base;
                argv.push_back("-c");
                argv.push_back(o.generated[i].string());
                argv.push_back("-o");
                argv.push_back(objects[i].string());
                const fs::path one = fs::path(objects[i]).replace_extension(".log");
                fs::remove(one);
                results[i] = run_process(argv, one);
                // errno belongs to each thread, so it is saved here for the main thread. It has
                // meaning only where the result is negative.
                errnos[i] = errno;
            });
        }
        for (auto& t : workers) t.join();
    }
    std::string combined;
    // The logs are joined in file order, so cxx.log does not depend on which compiler finished
    // first.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        const fs::path one = fs::path(objects[i]).replace_extension(".log");
        std::error_code ec;
        if (fs::exists(one, ec)) {
            combined += read_file(one);
            fs::remove(one, ec);
        }
    }
    write_file(log, combined);
    // Checked only after the combined log is written, since the error message refers to it. The
    // first failure in file order is the one thrown.
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (results[i] < 0)
            throw ToolchainError("cannot run the C++ compiler '" + tc.cxx +
                                 "': " + std::strerror(errnos[i]));
        if (results[i] != 0)
            throw InternalError(
                "internal compiler error: the C++ compiler rejected the generated " +
                o.generated[i].string() + " (its messages are in " + log.string() +
                "); please report this with the program's sources");
    }
    o.library = o.dir / "libtavorin_plc.so";
    std::vector<std::string> argv{tc.cxx, "-o", o.library.string()};
    // Objects go before the archive because a linker reading left to right takes from an archive
    // only what earlier inputs still need.
    for (const auto& obj : objects) argv.push_back(obj.string());
    argv.push_back(tc.archive.string());
    for (const auto& f : tc.link_flags) argv.push_back(f);
    const int rc = run_process(argv, log);
    if (rc < 0)
        throw ToolchainError("cannot run the C++ compiler '" + tc.cxx +
                             "': " + std::strerror(errno));
    if (rc != 0)
        throw InternalError("internal compiler error: linking " + o.library.string() +
                            " failed (the messages are in " + log.string() + ")");
    // Reached only after a successful link; a failed one leaves the objects in place.
    for (const auto& obj : objects) fs::remove(obj);
    return r;
}

std::string cache_key(const std::vector<fs::path>& sources, const Toolchain& tc) {
    std::string all;
    auto field = [&](const std::string& name, const std::string& value) {
        // The length keeps field boundaries unambiguous: "abc" under source gives "source 3", a
        // newline, "abc" and a newline, so content cannot pass for another field.
        all += name + " " + std::to_string(value.size()) + "\n" + value + "\n";
    };
    // Contents and order count, but paths do not: the same sources in another directory give the
    // same key.
    for (const fs::path& p : sources) field("source", read_file(p));
    field("compiler", compiler_version());
    // The binary the compiler is linked into: any change of the code generator changes it, also
    // one that forgot the version string. Hashed once per process.
    static const std::string self = [] {
        try {
            return codegen::sha256_hex(read_file("/proc/self/exe"));
        } catch (const ToolchainError&) {
            // If the binary cannot be read, the field stays in the key with an empty value.
            return std::string();
        }
    }();
    field("compiler_binary", self);
    field("stdlib", standard_library_text());
    field("archive", codegen::sha256_hex(read_file(tc.archive)));
    field("toolchain", tc.file.empty() ? std::string() : read_file(tc.file));
    field("cxx", resolve_in_path(tc.cxx));
    // Catches a compiler upgraded in place, whose path stays the same.
    field("cxx_version", cxx_version(tc, fs::temp_directory_path()));
    std::string flags;
    for (const auto& f : tc.cxx_flags) flags += f + "\n";
    // The separator makes a flag moved from compiling to linking change the key.
    flags += "--\n";
    for (const auto& f : tc.link_flags) flags += f + "\n";
    field("flags", flags);
    return codegen::sha256_hex(all);
}

}  // namespace tavorin::stc
