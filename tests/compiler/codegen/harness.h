// Builds ST programs with the compiler's driver into a module, loads it with dlopen and runs
// its configuration cycle by cycle on virtual time: config_init__ once, then per cycle the PLC
// time advances by one period and config_run__ runs. Values are read and forced by path through
// the module's debug_variables.json (instance symbol plus offset).
//
// Builds are cached by the compiler's own cache key in the test's build tree, under a lock, so
// that every test process of a batch reuses one C++ compiler run.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cells/iec_types.h"
#include "compiler/driver/compiler.h"
#include "compiler/syntax/literal.h"

namespace tv_codegen_test {

namespace fs = std::filesystem;
using tavorin::stc::LiteralValue;

// The directory is fixed when the tests are compiled, so every process of a batch shares it.
// Nothing here creates it: a caller makes it before writing into it.
inline fs::path work_dir() {
    return fs::path(TAVORIN_CODEGEN_WORK_DIR);
}

inline tavorin::stc::Toolchain toolchain() {
    return tavorin::stc::Toolchain::read(TAVORIN_CODEGEN_TOOLCHAIN);
}

// Where a variable's cell lies: `offset` bytes past the address of the symbol `instance`. The
// value takes `size` bytes and its flag byte follows directly, so an INT at offset 8 has its value
// in bytes 8 and 9 and its flags in byte 10.
struct Var {
    std::string type;
    uint32_t size = 0;
    uint64_t offset = 0;
    std::string instance;
};

using Sources = std::vector<std::pair<std::string, std::string>>;

// One loaded build and the virtual time it runs on. The order of use is construct, check ok(),
// init(), then run(); after a failed build or load there is no description, so paths are unknown
// and symbol() has no module to search. Values live in the module's own globals: a second Module
// on the same build, made while the first is alive, gets the same image from dlopen and shares
// them.
class Module {
  public:
    // Writes the sources (name, text) and builds them, or reuses an earlier build of the same.
    explicit Module(const std::vector<std::pair<std::string, std::string>>& sources) {
        const fs::path src_dir = work_dir() / "sources";
        fs::create_directories(src_dir);
        std::string all;
        for (const auto& [name, text] : sources) all += name + "\n" + text;
        // The directory is named after a hash of all names and texts, so two tests that both call
        // a source plant.st but differ in its text do not overwrite each other, while equal
        // sources get equal paths.
        const std::string tag = std::to_string(std::hash<std::string>{}(all));
        for (const auto& [name, text] : sources) {
            const fs::path p = src_dir / tag / name;
            fs::create_directories(p.parent_path());
            // Written aside and renamed, so that another test process building the same sources
            // never reads a file this one is rewriting.
            const fs::path aside = p.string() + ".tmp" + std::to_string(::getpid());
            // The stream is a temporary that closes at the end of this statement, so the text is
            // complete on disk before the rename. The process id in the name keeps two processes
            // from writing the same side file.
            std::ofstream(aside, std::ios::trunc) << text;
            fs::rename(aside, p);
            paths_.push_back(p);
        }
        const auto tc = toolchain();
        dir_ = work_dir() / "builds" / tavorin::stc::cache_key(paths_, tc);
        fs::create_directories(dir_);
        // The lock file stands beside the build directory. A second process with the same key
        // waits here until the first has built, then finds the library and skips the build; the
        // existence test must therefore stay inside the lock.
        const int lock = ::open((dir_.string() + ".lock").c_str(), O_CREAT | O_RDWR, 0644);
        ::flock(lock, LOCK_EX);
        if (!fs::exists(dir_ / "libtavorin_plc.so")) {
            report_ = tavorin::stc::build(paths_, dir_, tc);
        } else {
            // No compiler ran for a reused build, so the zero error count is entered by hand for
            // the ok() test below.
            report_.check.errors = 0;
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        if (!report_.ok()) return;
        // RTLD_NOW makes an unresolved function fail here, with its name in error_, instead of in
        // the middle of a cycle. RTLD_LOCAL keeps names that every module defines, such as
        // config_init__, from being resolved across modules.
        handle_ = dlopen((dir_ / "libtavorin_plc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) {
            error_ = dlerror();
            return;
        }
        std::ifstream in(dir_ / "debug_variables.json");
        description_ = nlohmann::json::parse(in);
        for (const auto& v : description_["variables"]) {
            Var var{v["type"], v["size"], v["offset"], v["instance"]};
            vars_[v["path"].get<std::string>()] = var;
            order_.push_back(v["path"]);
        }
        tick_ns_ = description_["tick_ns"];
    }
    ~Module() {
        if (handle_) dlclose(handle_);
    }
    // The destructor closes handle_, so a copy would close it a second time.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    bool ok() const { return report_.ok() && handle_ != nullptr; }
    std::string diagnostics() const { return report_.check.diagnostics + error_; }
    const nlohmann::json& description() const { return description_; }
    const std::vector<std::string>& paths() const { return order_; }
    fs::path dir() const { return dir_; }

    void* symbol(const char* name) const { return dlsym(handle_, name); }

    // config_init__ with the PLC time at start.
    void init(IEC_TIME start = {1000, 0}) {
        // The seconds are widened before the multiplication: 1000 s is already 10^12 ns, far
        // beyond 32 bits. The time is set before config_init__ so that initialisation sees the
        // start time.
        now_ns_ = int64_t{start.tv_sec} * 1000000000 + start.tv_nsec;
        set_time();
        reinterpret_cast<void (*)()>(symbol("config_init__"))();
        cycles_ = 0;
    }
    // n cycles: the PLC time of each is the previous one's plus one period.
    void run(int n) {
        auto run_fn = reinterpret_cast<void (*)(uint32_t)>(symbol("config_run__"));
        for (int i = 0; i < n; ++i) {
            ++cycles_;
            // The first cycle after init() runs at the start time itself, with tick 1. With a 20
            // ms period and a start at 1000 s, cycles 1, 2 and 3 run at 1000.00, 1000.02 and
            // 1000.04 s.
            if (cycles_ > 1) now_ns_ += static_cast<int64_t>(tick_ns_);
            set_time();
            run_fn(cycles_);
        }
    }

    bool has(const std::string& path) const { return vars_.count(path) != 0; }
    const Var& var(const std::string& path) const {
        auto it = vars_.find(path);
        if (it == vars_.end()) throw std::runtime_error("no variable " + path);
        return it->second;
    }
    uint8_t* cell(const std::string& path) const {
        const Var& v = var(path);
        auto* base = static_cast<uint8_t*>(symbol(v.instance.c_str()));
        if (!base) throw std::runtime_error("no symbol " + v.instance);
        return base + v.offset;
    }
    template <typename T>
    T get(const std::string& path) const {
        // T must have the variable's exact size, which is not checked here or in set(): storing an
        // int32_t into an INT would run over the flag byte behind its two value bytes.
        T out;
        std::memcpy(&out, cell(path), sizeof out);
        return out;
    }
    uint8_t flags(const std::string& path) const { return cell(path)[var(path).size]; }
    template <typename T>
    void set(const std::string& path, T value) {
        std::memcpy(cell(path), &value, sizeof value);
    }
    template <typename T>
    void force(const std::string& path, T value) {
        set(path, value);
        // The bits are added, so flags already there, such as CELL_RETAINED, survive.
        cell(path)[var(path).size] |= CELL_FORCED | CELL_TRACED;
    }

    // The value as text in the literal forms (TRUE, -5, 1.5, T#...: seconds,nanoseconds).
    std::string text(const std::string& path) const;

    // Whether the value equals the literal expected, compared in the variable's type.
    ::testing::AssertionResult is(const std::string& path, const std::string& expected) const;

    std::vector<std::string> log() const {
        std::vector<std::string> out;
        auto count = reinterpret_cast<uint32_t (*)()>(symbol("tv_stub_log_count"));
        auto message =
            reinterpret_cast<const char* (*)(uint32_t, uint8_t*)>(symbol("tv_stub_log_message"));
        // A module without the stub's log functions gives an empty log, the same as one that
        // logged nothing.
        if (!count || !message) return out;
        for (uint32_t i = 0; i < count(); ++i) {
            uint8_t level = 0;
            out.push_back(std::to_string(level) + " " + message(i, &level));
            // message() fills `level` inside the expression that also prints it, and the order of
            // the two is not fixed. The first character is therefore rewritten once the level is
            // known, which suits levels 0 to 9.
            out.back()[0] = static_cast<char>('0' + level);
        }
        return out;
    }

  private:
    void set_time() {
        // Absent when nothing in the program reads the PLC time (the runtime stub is an archive).
        auto* t = static_cast<IEC_TIME*>(symbol("__CURRENT_TIME"));
        if (!t) return;
        t->tv_sec = static_cast<int32_t>(now_ns_ / 1000000000);
        t->tv_nsec = static_cast<int32_t>(now_ns_ % 1000000000);
    }

    std::vector<fs::path> paths_;
    fs::path dir_;
    tavorin::stc::BuildReport report_;
    std::string error_;
    void* handle_ = nullptr;
    nlohmann::json description_;
    std::map<std::string, Var> vars_;
    std::vector<std::string> order_;
    uint64_t tick_ns_ = 20000000;
    int64_t now_ns_ = 0;
    uint32_t cycles_ = 0;
};

inline std::string Module::text(const std::string& path) const {
    const Var& v = var(path);
    const std::string& t = v.type;
    char buf[64];
    if (t == "BOOL") return get<uint8_t>(path) ? "TRUE" : "FALSE";
    if (t == "SINT") return std::to_string(get<int8_t>(path));
    if (t == "INT") return std::to_string(get<int16_t>(path));
    if (t == "DINT") return std::to_string(get<int32_t>(path));
    if (t == "LINT") return std::to_string(get<int64_t>(path));
    if (t == "USINT" || t == "BYTE") return std::to_string(get<uint8_t>(path));
    if (t == "UINT" || t == "WORD") return std::to_string(get<uint16_t>(path));
    if (t == "UDINT" || t == "DWORD") return std::to_string(get<uint32_t>(path));
    if (t == "ULINT" || t == "LWORD") return std::to_string(get<uint64_t>(path));
    if (t == "REAL") {
        // Nine significant digits tell any two floats apart, as 17 do for doubles, so comparing
        // the texts is as strict as comparing the values.
        std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(get<float>(path)));
        return buf;
    }
    if (t == "LREAL") {
        std::snprintf(buf, sizeof buf, "%.17g", get<double>(path));
        return buf;
    }
    if (t == "STRING") {
        const uint8_t* c = cell(path);
        // The first byte is the length and the characters follow; the cap of 126 bounds the read
        // whatever the length byte holds.
        return "'" +
               std::string(reinterpret_cast<const char*>(c + 1), std::min<uint8_t>(c[0], 126)) +
               "'";
    }
    // Any type not named above is read as seconds and nanoseconds, which fits the time and date
    // types.
    const IEC_TIME tv = get<IEC_TIME>(path);
    return std::to_string(tv.tv_sec) + "s" + std::to_string(tv.tv_nsec) + "ns";
}

inline ::testing::AssertionResult Module::is(const std::string& path,
                                             const std::string& expected) const {
    if (!has(path)) return ::testing::AssertionFailure() << "no variable " << path;
    const Var& v = var(path);
    std::string want = expected;
    if (v.type == "STRING") {
        // A string expectation is compared as written, so it must carry its quotes, as in 'cycle
        // 4'.
        want = expected;
    } else {
        const auto lit = tavorin::stc::parse_literal(expected);
        if (!lit.value) return ::testing::AssertionFailure() << "bad expectation " << expected;
        const LiteralValue& l = *lit.value;
        switch (l.kind) {
            case LiteralValue::Kind::boolean:
                want = l.magnitude ? "TRUE" : "FALSE";
                break;
            case LiteralValue::Kind::integer:
                if (v.type == "BOOL") {
                    want = l.magnitude ? "TRUE" : "FALSE";
                } else if (v.type == "REAL" || v.type == "LREAL") {
                    const double d = l.negative ? -static_cast<double>(l.magnitude)
                                                : static_cast<double>(l.magnitude);
                    char buf[64];
                    std::snprintf(buf, sizeof buf, v.type == "REAL" ? "%.9g" : "%.17g", d);
                    want = buf;
                } else {
                    // The sign is dropped for zero, since text() never prints -0 for an integer.
                    // The unsigned magnitude covers ULINT's whole range.
                    want = (l.negative && l.magnitude ? "-" : "") + std::to_string(l.magnitude);
                }
                break;
            case LiteralValue::Kind::real: {
                char buf[64];
                // The literal is rounded to float first, as the cell's value was: 0.1 then prints
                // as 0.100000001 on both sides, where the unrounded double would print 0.1 and
                // never match.
                if (v.type == "REAL")
                    std::snprintf(buf, sizeof buf, "%.9g",
                                  static_cast<double>(static_cast<float>(l.real)));
                else
                    std::snprintf(buf, sizeof buf, "%.17g", l.real);
                want = buf;
                break;
            }
            case LiteralValue::Kind::string:
                want = "'" + l.text + "'";
                break;
            default:
                // Same form as the end of text(): T#698ms becomes 0s698000000ns.
                want = std::to_string(static_cast<int32_t>(l.seconds)) + "s" +
                       std::to_string(l.nanoseconds) + "ns";
        }
    }
    const std::string got = text(path);
    if (got == want) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " is " << got << ", expected " << want;
}

}  // namespace tv_codegen_test
