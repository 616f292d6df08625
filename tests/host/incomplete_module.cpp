// A library that looks like the module but lacks GetDebugData: the service must refuse it,
// naming the missing export.
#include <cstdint>

// Defines entry points as stubs: their bodies are empty or return a constant, and none writes
// through its pointer arguments. The macro gives each function an unmangled name and default
// visibility, so it can be looked up by name even when the build hides symbols.
#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
// Inside the braces these are plain definitions with initial values, so the variables need no
// EXPORT.
__attribute__((visibility("default"))) char* PLC_ID = nullptr;
__attribute__((visibility("default"))) uint32_t __tick = 0;
__attribute__((visibility("default"))) uint64_t common_ticktime__ = 20000000;
}
EXPORT int startPLC(intptr_t, intptr_t) {
    return 1;
}
EXPORT void stopPLC() {}
EXPORT void PLC_SetTimer(int64_t, uint64_t) {}
EXPORT int suspendDebug(int) {
    return 0;
}
EXPORT void resumeDebug() {}
EXPORT void RegisterDebugVariable(int, const void*) {}
EXPORT void ResetDebugVariables() {}
EXPORT int FreeDebugData() {
    return 0;
}
EXPORT int LogMessage(uint8_t, const char*, uint32_t) {
    return 0;
}
EXPORT uint32_t GetLogCount(uint8_t) {
    return 0;
}
EXPORT uint32_t GetLogMessage(uint8_t, uint32_t, char*, uint32_t, uint32_t*, uint32_t*, uint32_t*) {
    return 0;
}
EXPORT const char* PythonIterator(const char*, void**) {
    return nullptr;
}
EXPORT void align_tick(int32_t) {}
EXPORT void __for_each_variable_do(void (*)(const void*)) {}
EXPORT void* UnpackVar(const void*, void**, char*) {
    return nullptr;
}
