// host/module/module.h
// The loaded module: dlopen, and every export the service uses resolved once.
#pragma once
#include <cstdint>
#include <filesystem>

namespace tavorin {

// Every export of the module that the service uses, resolved once at load. Pointers into the
// loaded library; valid while the Module lives.
struct Exports {
    char** PLC_ID;
    uint32_t* tick;             // __tick
    uint64_t* common_ticktime;  // common_ticktime__ (ns)
    int (*startPLC)(intptr_t, intptr_t);
    void (*stopPLC)();
    void (*PLC_SetTimer)(int64_t next, uint64_t period);
    int (*suspendDebug)(int disable);
    void (*resumeDebug)();
    void (*RegisterDebugVariable)(int idx, const void* force);
    void (*ResetDebugVariables)();
    int (*GetDebugData)(uint32_t* tick, uint32_t* size, uint8_t** buffer);
    int (*FreeDebugData)();
    int (*LogMessage)(uint8_t level, const char* buf, uint32_t size);
    uint32_t (*GetLogCount)(uint8_t level);
    uint32_t (*GetLogMessage)(uint8_t level, uint32_t msgidx, char* buf, uint32_t max_size,
                              uint32_t* tick, uint32_t* tv_sec, uint32_t* tv_nsec);
    const char* (*PythonIterator)(const char* result, void** id);
    void (*align_tick)(int32_t target_percent);
    int64_t (*align_tick_period)();  // optional: null for a module without it
    void (*for_each_variable_do)(void (*fn)(const void* desc));  // __for_each_variable_do
    void* (*UnpackVar)(const void* desc, void** real_value_p, char* flags);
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
    const Exports& api() const { return api_; }
    const std::filesystem::path& path() const { return path_; }

    // The current cycle counter (__tick), read atomically: any thread.
    uint32_t tick() const;
    // The base tick period (common_ticktime__) in nanoseconds.
    uint64_t tick_period_ns() const;
    // An export that not every build of the module has (dlsym); null when it is missing or
    // the module was not loaded from a library.
    void* optional_export(const char* name) const;

  private:
    std::filesystem::path path_;
    void* handle_ = nullptr;
    Exports api_{};
};

}  // namespace tavorin
