/*
 * Loads the library and fills the export tables by symbol name, so the rest of the service calls
 * plain function pointers. Construction either resolves every required export or throws; optional
 * ones may stay null and must be tested before use. The descriptor listing passes its results
 * through a file-level pointer, because the module's callback carries no context, and a mutex
 * shared by all Module objects guards it.
 */
#include "host/module/module.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>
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

// Lets slots of different pointer types share one table. It relies on function and data pointers
// having the same size, as dlsym itself does.
template <typename T>
Binding bind(const char* name, T& slot) {
    return {name, reinterpret_cast<void**>(&slot)};
}

}  // namespace

Module::Module(const std::filesystem::path& library) : path_(library) {
    // RTLD_NOW makes unresolved symbols fail here and not at a first call in mid-run; RTLD_LOCAL
    // keeps the module's symbols from serving libraries loaded later.
    handle_ = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        // Read once and kept, since dlerror clears the message it returns.
        const char* reason = dlerror();
        throw RuntimeFailure("cannot load module " + library.string() + ": " +
                             (reason ? reason : "unknown reason"));
    }
    const Binding bindings[] = {
        bind("PLC_ID", api_.lifecycle.PLC_ID),
        bind("__tick", api_.lifecycle.tick),
        bind("common_ticktime__", api_.lifecycle.common_ticktime),
        bind("startPLC", api_.lifecycle.startPLC),
        bind("stopPLC", api_.lifecycle.stopPLC),
        bind("PLC_SetTimer", api_.lifecycle.PLC_SetTimer),
        bind("suspendDebug", api_.debug.suspendDebug),
        bind("resumeDebug", api_.debug.resumeDebug),
        bind("RegisterDebugVariable", api_.debug.RegisterDebugVariable),
        bind("ResetDebugVariables", api_.debug.ResetDebugVariables),
        bind("GetDebugData", api_.debug.GetDebugData),
        bind("FreeDebugData", api_.debug.FreeDebugData),
        bind("LogMessage", api_.log.LogMessage),
        bind("GetLogCount", api_.log.GetLogCount),
        bind("GetLogMessage", api_.log.GetLogMessage),
        bind("PythonIterator", api_.python.PythonIterator),
        bind("align_tick", api_.lifecycle.align_tick),
        bind("__for_each_variable_do", api_.debug.for_each_variable_do),
        bind("UnpackVar", api_.debug.UnpackVar),
    };
    // All missing names are gathered first, so one error lists them together.
    std::vector<std::string> missing;
    for (const Binding& b : bindings) {
        *b.slot = dlsym(handle_, b.name);
        if (!*b.slot) missing.emplace_back(b.name);
    }
    if (!missing.empty()) {
        // The destructor does not run when a constructor throws, so the handle must be closed
        // here.
        dlclose(handle_);
        std::string names;
        for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
        throw RuntimeFailure(library.string() + (missing.size() == 1 ? ": export " : ": exports ") +
                             names + " missing");
    }
    const Binding optional[] = {
        bind("align_tick_period", api_.lifecycle.align_tick_period),
        bind("config_init__", api_.retain.config_init),
        bind("GetRetainSize", api_.retain.GetRetainSize),
        bind("GenerateCRC32Sum", api_.retain.GenerateCRC32Sum),
        bind("tavorin_retain_save_result", api_.retain.save_result),
    };
    for (const Binding& b : optional) *b.slot = dlsym(handle_, b.name);
}

Module::~Module() {
    // The handle is null for a module built from given exports.
    if (handle_) dlclose(handle_);
}

uint32_t Module::tick() const {
    // The tick thread stores __tick with one atomic 32-bit store per cycle.
    return std::atomic_ref<uint32_t>(*api_.lifecycle.tick).load(std::memory_order_acquire);
}

namespace {

// The module's iteration takes a plain function without context.
std::mutex iteration;
std::vector<const void*>* collected = nullptr;  // under `iteration`

void collect(const void* desc) {
    collected->push_back(desc);
}

}  // namespace

std::vector<const void*> Module::variable_descriptors() const {
    std::vector<const void*> found;
    // Held for the whole iteration, as collect writes through the shared pointer.
    std::lock_guard lock(iteration);
    collected = &found;
    api_.debug.for_each_variable_do(collect);
    collected = nullptr;
    return found;
}

void* Module::optional_export(const char* name) const {
    return handle_ ? dlsym(handle_, name) : nullptr;
}

uint64_t Module::tick_period_ns() const {
    return std::atomic_ref<uint64_t>(*api_.lifecycle.common_ticktime)
        .load(std::memory_order_relaxed);
}

}  // namespace tavorin
