// The cycle of a large program: the plant of 20 000 variables (scripts/generate_plant.py) as the
// compiler builds it (`tavorin-plc build`, once, in this folder's CMake step), loaded with
// dlopen as the service loads a module. __run with nothing traced (debugging off, as the service
// leaves it then), and with 100 and 1 000 variables traced, spread over the table, a sample
// taken and freed every cycle; the debugger's pass alone beside it.
//
// The module runs on its real platform with a tick period of an hour, so its tick thread stays
// parked in its first timer wait and this thread runs every cycle itself, on virtual time: each
// cycle's PLC time is the previous one's plus the program's own period, as in a run with
// --virtual-time.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/alloc_count.h"
#include "cells/iec_types.h"

namespace {

struct PlantModule {
    void* handle = nullptr;
    uint32_t entries = 0;
    uint64_t period_ns = 0;
    uint64_t* ticktime = nullptr;
    IEC_TIME* now = nullptr;
    int (*startPLC)(intptr_t, intptr_t) = nullptr;
    void (*stopPLC)(void) = nullptr;
    void (*run)(void) = nullptr;
    void (*publish)(void) = nullptr;
    int (*suspendDebug)(int) = nullptr;
    void (*resumeDebug)(void) = nullptr;
    void (*registerVariable)(int, const void*) = nullptr;
    void (*resetVariables)(void) = nullptr;
    int (*getData)(uint32_t*, uint32_t*, uint8_t**) = nullptr;
    int (*freeData)(void) = nullptr;
    std::string error;

    template <typename T>
    void find(const char* name, T& out) {
        out = reinterpret_cast<T>(dlsym(handle, name));
        if (!out && error.empty()) error = std::string("no symbol ") + name;
    }

    PlantModule() {
        const std::string dir = TAVORIN_PLANT_DIR;
        if (access((dir + "/libtavorin_plc.so").c_str(), R_OK) != 0) {
            error = "the plant module is not built (make bench builds it: TAVORIN_BENCH_PLANT)";
            return;
        }
        handle = dlopen((dir + "/libtavorin_plc.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            error = dlerror();
            return;
        }
        std::ifstream in(dir + "/debug_variables.json");
        const auto description = nlohmann::json::parse(in, nullptr, false);
        if (description.is_discarded()) {
            error = "unreadable debug_variables.json";
            return;
        }
        entries = static_cast<uint32_t>(description["variables"].size());
        period_ns = description["tick_ns"];
        find("common_ticktime__", ticktime);
        find("__CURRENT_TIME", now);
        find("startPLC", startPLC);
        find("stopPLC", stopPLC);
        find("__run", run);
        find("__publish_debug", publish);
        find("suspendDebug", suspendDebug);
        find("resumeDebug", resumeDebug);
        find("RegisterDebugVariable", registerVariable);
        find("ResetDebugVariables", resetVariables);
        find("GetDebugData", getData);
        find("FreeDebugData", freeData);
    }
    // Kept loaded for the process: the module's globals outlive every benchmark.
};

PlantModule& plant() {
    static PlantModule module;
    return module;
}

// The module started with its tick thread parked, `traced` variables spread evenly over the
// table registered (debugging off when there are none), and stopped again at the end.
class ParkedPlant {
  public:
    ParkedPlant(PlantModule& m, uint32_t traced) : m_(m) {
        *m_.ticktime = 3600ull * 1000000000ull;
        started = m_.startPLC(0, 0) == 0;
        if (!started) return;
        m_.suspendDebug(0);
        m_.resetVariables();
        for (uint32_t i = 0; i < traced; ++i) {
            m_.registerVariable(static_cast<int>(uint64_t{i} * m_.entries / traced), nullptr);
        }
        m_.resumeDebug();
        if (traced == 0) m_.suspendDebug(1);
        next_ns_ = int64_t{m_.now->tv_sec} * 1000000000 + m_.now->tv_nsec;
    }
    ~ParkedPlant() {
        m_.stopPLC();
        *m_.ticktime = m_.period_ns;
    }
    ParkedPlant(const ParkedPlant&) = delete;
    ParkedPlant& operator=(const ParkedPlant&) = delete;

    // One cycle on virtual time, then the host's side of its sample when one was taken.
    void cycle(bool sampled) {
        next_ns_ += static_cast<int64_t>(m_.period_ns);
        m_.now->tv_sec = static_cast<int32_t>(next_ns_ / 1000000000);
        m_.now->tv_nsec = static_cast<int32_t>(next_ns_ % 1000000000);
        m_.run();
        if (sampled) take_sample();
    }
    uint32_t take_sample() {
        uint32_t tick = 0, size = 0;
        uint8_t* buffer = nullptr;
        m_.getData(&tick, &size, &buffer);
        m_.freeData();
        return size;
    }

    bool started = false;

  private:
    PlantModule& m_;
    int64_t next_ns_ = 0;
};

template <typename Body>
void measure(benchmark::State& state, Body body) {
    const uint64_t before = bench_allocations();
    for (auto _ : state) body();
    state.counters["allocs_per_cycle"] =
        static_cast<double>(bench_allocations() - before) / static_cast<double>(state.iterations());
}

void plant_cycle(benchmark::State& state) {
    PlantModule& m = plant();
    if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    const auto traced = static_cast<uint32_t>(state.range(0));
    ParkedPlant plc(m, traced);
    if (!plc.started) return state.SkipWithError("the plant did not start");
    const bool sampled = traced > 0;
    plc.cycle(sampled);
    measure(state, [&] { plc.cycle(sampled); });
    state.counters["variables"] = m.entries;
}

void plant_publish(benchmark::State& state) {
    PlantModule& m = plant();
    if (!m.error.empty()) return state.SkipWithError(m.error.c_str());
    const auto traced = static_cast<uint32_t>(state.range(0));
    ParkedPlant plc(m, traced);
    if (!plc.started) return state.SkipWithError("the plant did not start");
    measure(state, [&] {
        m.publish();
        if (traced > 0) plc.take_sample();
    });
}

BENCHMARK(plant_cycle)->Name("plant/run/traced")->Arg(0)->Arg(100)->Arg(1000);
BENCHMARK(plant_publish)->Name("plant/publish_debug/traced")->Arg(0)->Arg(100)->Arg(1000);

}  // namespace
