// The runtime archive as the compiler uses it: a program in the generated form compiled and
// linked into a module with the system's C++ compiler and nothing but what tavorin_runtime.json
// says, loaded with dlopen, started, and its variable traced.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

std::string quoted(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The names the runtime exports whatever the program (the list without the program's own).
std::vector<std::string> runtime_exports() {
    std::ifstream in(TAVORIN_EXPORTS_FILE);
    std::vector<std::string> names;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        names.push_back(line);
    }
    return names;
}

class RuntimeArchive : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(scratch_.ok()); }
    void TearDown() override {
        if (handle_) dlclose(handle_);
    }

    // Compiles and links `source` with the toolchain file's compiler and flags into a module;
    // the compiler's messages go into `log`.
    std::string build(const std::string& source, std::string& log) {
        std::ifstream in(TAVORIN_RUNTIME_JSON);
        const nlohmann::json tc = nlohmann::json::parse(in);
        const std::string module = scratch_.path + "/libtavorin_plc.so";
        std::string cmd = quoted(tc.at("cxx").get<std::string>());
        for (const auto& f : tc.at("cxx_flags")) cmd += " " + quoted(f.get<std::string>());
        for (const auto& d : tc.at("include_dirs")) cmd += " -I" + quoted(d.get<std::string>());
        cmd += " " + quoted(source) + " " + quoted(tc.at("archive").get<std::string>());
        for (const auto& f : tc.at("link_flags")) cmd += " " + quoted(f.get<std::string>());
        cmd += " -o " + quoted(module) + " > cxx.log 2>&1";
        const int rc = std::system(cmd.c_str());
        std::ifstream messages("cxx.log");
        log.assign(std::istreambuf_iterator<char>(messages), {});
        log = cmd + "\n" + log;
        return rc == 0 ? module : std::string();
    }

    template <typename T>
    T* find(const char* name) {
        return reinterpret_cast<T*>(dlsym(handle_, name));
    }

    ScratchDir scratch_{"runtime_archive"};
    void* handle_ = nullptr;
};

TEST_F(RuntimeArchive, AProgramBuiltWithTheToolchainFileRunsAndIsTraced) {
    std::string log;
    const std::string module = build(TAVORIN_COUNTER_PROGRAM, log);
    ASSERT_FALSE(module.empty()) << log;
    handle_ = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();

    // The whole runtime came with the one reference the program makes to it.
    for (const std::string& name : runtime_exports())
        EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
    // The program's table stays inside the module.
    EXPECT_EQ(dlsym(handle_, "dbgvardsc"), nullptr);

    auto* startPLC = find<int(intptr_t, intptr_t)>("startPLC");
    auto* stopPLC = find<void()>("stopPLC");
    auto* suspendDebug = find<int(int)>("suspendDebug");
    auto* resumeDebug = find<void()>("resumeDebug");
    auto* registerVariable = find<void(int, const void*)>("RegisterDebugVariable");
    auto* getDebugData = find<int(uint32_t*, uint32_t*, uint8_t**)>("GetDebugData");
    auto* freeDebugData = find<int()>("FreeDebugData");
    ASSERT_TRUE(startPLC && stopPLC && suspendDebug && resumeDebug && registerVariable &&
                getDebugData && freeDebugData);

    ASSERT_EQ(startPLC(0, 0), 0);
    suspendDebug(0);
    registerVariable(0, nullptr);
    registerVariable(1, nullptr);  // beyond the table: ignored
    resumeDebug();
    std::vector<uint32_t> counts;
    while (counts.size() < 3) {
        uint32_t tick = 0, size = 0;
        uint8_t* buffer = nullptr;
        ASSERT_EQ(getDebugData(&tick, &size, &buffer), 0);
        ASSERT_EQ(size, 4u);
        uint32_t cycles = 0;
        std::memcpy(&cycles, buffer, sizeof cycles);
        // The program counts the cycles, so its variable in a cycle's sample is the tick.
        EXPECT_EQ(cycles, tick);
        counts.push_back(cycles);
        freeDebugData();
    }
    stopPLC();
    EXPECT_LT(counts[0], counts[1]);
    EXPECT_LT(counts[1], counts[2]);
}

}  // namespace
