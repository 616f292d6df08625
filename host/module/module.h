// host/module/module.h
// The loaded module: dlopen, and every export the service uses resolved once, reached through
// one narrow table per job so that each part of the service sees only the exports it calls.
#pragma once
#include <cstdint>
#include <filesystem>
#include <vector>

namespace tavorin {

// Starting and stopping the PLC, its identity, its cycle counter and timer, and the clock
// alignment UDP sync drives.
struct LifecycleExports {
    char** PLC_ID;
    uint32_t* tick;             // __tick
    uint64_t* common_ticktime;  // common_ticktime__ (ns)
    int (*startPLC)(intptr_t, intptr_t);
    void (*stopPLC)();
    void (*PLC_SetTimer)(int64_t next, uint64_t period);
    void (*align_tick)(int32_t target_percent);
    int64_t (*align_tick_period)();  // optional: null for a module without it
};

// Registrations, samples, and the variable table they index.
struct DebugExports {
    int (*suspendDebug)(int disable);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(int idx, const void* force);
    void (*ResetDebugVariables)();
    int (*GetDebugData)(uint32_t* tick, uint32_t* size, uint8_t** buffer);
    int (*FreeDebugData)();
    void (*for_each_variable_do)(void (*fn)(const void* desc));  // __for_each_variable_do
    void* (*UnpackVar)(const void* desc, void** real_value_p, char* flags);
};

// The module's log rings.
struct LogExports {
    int (*LogMessage)(uint8_t level, const char* buf, uint32_t size);
    uint32_t (*GetLogCount)(uint8_t level);
    uint32_t (*GetLogMessage)(uint8_t level, uint32_t msgidx, char* buf, uint32_t max_size,
                              uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec);
};

// The requests the program's Python blocks post.
struct PythonExports {
    const char* (*PythonIterator)(const char* result, void** id);
};

// What the retain file's layout is learned from; all optional (a stand-in module for tests
// may lack them): complete() tells.
struct RetainExports {
    void (*config_init)();  // config_init__
    uint32_t (*GetRetainSize)();
    uint32_t (*GenerateCRC32Sum)(const uint8_t* data, uint32_t size, uint32_t initial);
    // The latest save's outcome (tavorin_retain_save_result); null when the build has none.
    int32_t (*save_result)(uint32_t* failed_step, uint32_t* failures, int64_t* last_good_ms);
    // The exports the layout is learned from.
    bool complete() const { return config_init && GetRetainSize && GenerateCRC32Sum; }
};

struct Exports {
    LifecycleExports lifecycle{};
    DebugExports debug{};
    LogExports log{};
    PythonExports python{};
    RetainExports retain{};
};

// Loads the module with dlopen and resolves every export above. Throws RuntimeFailure naming
// the library and the missing export ("libx.so: export GetDebugData missing").
class Module {
  public:
    explicit Module(const std::filesystem::path& library);
    // A module whose exports are given rather than loaded (tests of the rooms against the
    // module's code linked in).
    Module(const Exports& api, std::filesystem::path label) : path_(std::move(label)), api_(api) {}
    ~Module();  // dlclose
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    const std::filesystem::path& path() const { return path_; }

    const LifecycleExports& lifecycle() const { return api_.lifecycle; }
    const DebugExports& debug() const { return api_.debug; }
    const LogExports& log() const { return api_.log; }
    const PythonExports& python() const { return api_.python; }
    const RetainExports& retain() const { return api_.retain; }

    // The current cycle counter (__tick), read atomically: any thread.
    uint32_t tick() const;
    // The base tick period (common_ticktime__) in nanoseconds.
    uint64_t tick_period_ns() const;
    // The variable table's entries in catalog order (__for_each_variable_do). Any thread.
    std::vector<const void*> variable_descriptors() const;
    // An export that not every build of the module has (dlsym); null when it is missing or
    // the module was not loaded from a library.
    void* optional_export(const char* name) const;

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    Exports api_{};
};

}  // namespace tavorin
