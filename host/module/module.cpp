#include "host/module/module.h"

#include <dlfcn.h>

#include <atomic>
#include <string>
#include <vector>

#include "host/errors.h"

namespace tavorin {

namespace {

// One export: its name in the module and where its address goes.
struct Binding {
    const char* name;
    void** slot;
};

template <typename T>
Binding bind(const char* name, T& slot) {
    return {name, reinterpret_cast<void**>(&slot)};
}

}  // namespace

Module::Module(const std::filesystem::path& library) : path_(library) {
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        throw RuntimeFailure("cannot load module " + library.string() + ": " +
                             (reason ? reason : "unknown reason"));
    }
    const Binding bindings[] = {
        bind("PLC_ID", api_.PLC_ID),
        bind("__tick", api_.tick),
        bind("common_ticktime__", api_.common_ticktime),
        bind("startPLC", api_.startPLC),
        bind("stopPLC", api_.stopPLC),
        bind("PLC_SetTimer", api_.PLC_SetTimer),
        bind("suspendDebug", api_.suspendDebug),
        bind("resumeDebug", api_.resumeDebug),
        bind("RegisterDebugVariable", api_.RegisterDebugVariable),
        bind("ResetDebugVariables", api_.ResetDebugVariables),
        bind("GetDebugData", api_.GetDebugData),
        bind("FreeDebugData", api_.FreeDebugData),
        bind("LogMessage", api_.LogMessage),
        bind("GetLogCount", api_.GetLogCount),
        bind("GetLogMessage", api_.GetLogMessage),
        bind("PythonIterator", api_.PythonIterator),
        bind("align_tick", api_.align_tick),
        bind("__for_each_variable_do", api_.for_each_variable_do),
        bind("UnpackVar", api_.UnpackVar),
    };
    std::vector<std::string> missing;
    for (const Binding& b : bindings) {
        *b.slot = dlsym(handle_, b.name);
        if (!*b.slot) missing.emplace_back(b.name);
    }
    if (!missing.empty()) {
        dlclose(handle_);
        std::string names;
        for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
        throw RuntimeFailure(library.string() + (missing.size() == 1 ? ": export " : ": exports ") +
                             names + " missing");
    }
    api_.align_tick_period = reinterpret_cast<int64_t (*)()>(dlsym(handle_, "align_tick_period"));
}

Module::~Module() {
    if (handle_) dlclose(handle_);
}

uint32_t Module::tick() const {
    // The tick thread stores __tick with one atomic 32-bit store per cycle.
    return std::atomic_ref<uint32_t>(*api_.tick).load(std::memory_order_acquire);
}

void* Module::optional_export(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

uint64_t Module::tick_period_ns() const {
    return std::atomic_ref<uint64_t>(*api_.common_ticktime).load(std::memory_order_relaxed);
}

}  // namespace tavorin
