// A library that looks like the module. Built twice: without GetDebugData, which the service
// must refuse naming the missing export, and with every export (STAND_IN_COMPLETE) but a
// start that fails the way the module's does, printing its reason to standard output.
#include <cstdint>
#include <cstdio>

#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) char* PLC_ID = nullptr;
__attribute__((visibility("default"))) uint32_t __tick = 0;
__attribute__((visibility("default"))) uint64_t common_ticktime__ = 20000000;
}
EXPORT int startPLC(intptr_t, intptr_t) {
    std::printf("startPLC CreateSemaphore python_sem error: %d\n", 24);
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
#ifdef STAND_IN_COMPLETE
EXPORT int GetDebugData(uint32_t*, uint32_t*, uint8_t**) {
    return 1;
}
#endif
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
