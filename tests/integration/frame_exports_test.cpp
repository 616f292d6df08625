// The library exports exactly the names of tests/exports.txt and the program's own, with the
// sizes the host relies on, and its load hooks are not among them.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

// Compares the symbol table of the built library, as printed by nm, with lists of names and sizes.
// Commands run through a shell and their output is parsed line by line into a map from name to
// size, which the tests then check. The library's path comes from the environment and the lists
// from files fixed at build time. A pipe that cannot be opened gives an empty string, which later
// shows up as missing symbols.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

std::string library() {
    // An unset variable gives an empty path, which the first test asserts against before it uses
    // any output.
    const char* path = getenv("TAVORIN_LIB");
    return path ? path : "";
}

// The runtime's names and the program's, which its generated code lists.
std::set<std::string> expected_names() {
    std::set<std::string> names;
    for (const char* file : {TAVORIN_EXPORTS_FILE, TAVORIN_PROGRAM_EXPORTS_FILE}) {
        std::ifstream in(file);
        EXPECT_TRUE(in) << file;
        std::string line;
        while (std::getline(in, line)) {
            // Blank lines and those starting with # are skipped; any other line is taken whole as
            // a name, so trailing spaces would count.
            if (line.empty() || line[0] == '#') continue;
            names.insert(line);
        }
    }
    return names;
}

// name -> size in bytes (0 for functions), from the dynamic symbol table.
std::map<std::string, unsigned long> exported() {
    std::map<std::string, unsigned long> symbols;
    std::istringstream lines(run("nm -D -S --defined-only '" + library() + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string a, b, c, d;
        // A sized symbol has four fields, as in "0000000000004010 0000000000000004 B __tick",
        // which stores 4 under __tick. With three fields the last string stays empty and the name
        // is in the third.
        fields >> a >> b >> c >> d;
        if (d.empty()) {  // address, type, name: no size
            symbols[c] = 0;
        } else {
            // nm prints sizes in hexadecimal, so 0000000000000010 means 16 bytes.
            symbols[d] = std::stoul(b, nullptr, 16);
        }
    }
    return symbols;
}

std::string list(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += " " + name;
    return out;
}

}  // namespace

TEST(Exports, DynamicSymbolTableMatchesTheListBothWays) {
    ASSERT_FALSE(library().empty());
    std::set<std::string> expected = expected_names();
    ASSERT_FALSE(expected.empty());
    std::set<std::string> actual;
    for (const auto& [name, size] : exported()) actual.insert(name);
    std::set<std::string> missing, extra;
    for (const std::string& name : expected)
        if (!actual.count(name)) missing.insert(name);
    // AddressSanitizer adds one "__odr_asan.<name>" marker per exported variable; it is the
    // instrumentation's, not ours.
    for (const std::string& name : actual)
        if (!expected.count(name) && name.rfind("__odr_asan", 0) != 0) extra.insert(name);
    // Names missing from the library and names missing from the lists are reported separately, so
    // one run shows both.
    EXPECT_TRUE(missing.empty()) << "not exported:" << list(missing);
    EXPECT_TRUE(extra.empty()) << "exported but not listed:" << list(extra);
}

TEST(Exports, FrameVariablesHaveTheirFixedSizes) {
    std::map<std::string, unsigned long> symbols = exported();
    // The sizes hold for a 64-bit build, where pointers take 8 bytes.
    const std::map<std::string, unsigned long> sizes = {
        {"__tick", 4},
        {"__CURRENT_TIME", 8},
        {"common_ticktime__", 8},
        {"greatest_tick_count__", 4},
        {"__DEBUG", 1},
        {"PLC_shutdown", 4},
        {"timetmp", 12},
        {"PLC_ID", 8},
        {"PLC_timer", 8},
        {"PLC_thread", 8},
        {"debug_sem", 8},
        {"debug_wait_sem", 8},
        {"python_sem", 8},
        {"python_wait_sem", 8},
    };
    for (const auto& [name, size] : sizes) {
        // Asserted before the lookup, because operator[] would insert an absent name with size 0
        // and hide the real cause.
        ASSERT_TRUE(symbols.count(name)) << name;
        EXPECT_EQ(symbols[name], size) << name;
    }
    // The space before the name and the $ after it make grep match this symbol alone, not a longer
    // name that contains it.
    std::string current = run("nm -D --defined-only '" + library() + "' | grep ' __CURRENT_TIME$'");
    ASSERT_GE(current.size(), 16u);
    // The first 16 characters are the address in hexadecimal. It is relative to the load base,
    // which is page-aligned, so a multiple of 8 here is also one in memory.
    EXPECT_EQ(std::stoul(current.substr(0, 16), nullptr, 16) % 8, 0u) << "__CURRENT_TIME alignment";
}

TEST(Exports, LoadHooksAreInTheLibraryButNotExported) {
    // Local symbols of the full table: type 't', possibly C++-mangled.
    std::istringstream lines(run("nm '" + library() + "'"));
    std::string line;
    std::set<std::string> local_hooks;
    while (std::getline(lines, line)) {
        for (const char* hook : {"tavorin_dll_init", "tavorin_dll_destroy"}) {
            // Searching for the hook as a substring also finds it inside a mangled name. The
            // lower-case t marks a local symbol in the code section; an exported one would show a
            // capital T.
            if (line.find(hook) != std::string::npos && line.find(" t ") != std::string::npos)
                local_hooks.insert(hook);
        }
    }
    // Both hooks must be found here first; otherwise the check below would also pass for a library
    // that lacks them.
    EXPECT_EQ(local_hooks.size(), 2u);
    std::map<std::string, unsigned long> symbols = exported();
    for (const auto& [name, size] : symbols) EXPECT_EQ(name.find("tavorin_dll"), std::string::npos);
}
