#include "host/ops/test_hooks.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/errors.h"

namespace tavorin {

namespace {

bool env_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

}  // namespace

void apply_retain_test_hook(const Module& module) {
    if (!env_set("TAVORIN_TEST_RETAIN_ALL")) return;
    void* handle = dlopen(module.path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    void* instance = handle ? dlsym(handle, "RES0__INSTANCE0") : nullptr;
    auto* init = handle
                     ? reinterpret_cast<void (*)(void*, uint8_t)>(dlsym(handle, "LUMORAK_init__"))
                     : nullptr;
    if (instance == nullptr || init == nullptr) {
        if (handle) dlclose(handle);
        throw RuntimeFailure("TAVORIN_TEST_RETAIN_ALL: the module has no program instance");
    }
    // The program's init with retain TRUE marks every cell RETAIN; the start's own init only
    // adds flags, so the marks stay.
    init(instance, 1);
    dlclose(handle);
}

TickHoldHook::TickHoldHook(const Module& module) {
    const char* value = std::getenv("TAVORIN_TEST_HOLD_TICK");
    if (value == nullptr || *value == '\0') return;
    const uint32_t at = static_cast<uint32_t>(std::stoul(value));
    thread_ = std::thread([this, &module, at] {
        while (!stop_.load() && module.tick() < at) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (stop_.load()) return;
        constexpr int64_t kHour = 3600LL * 1000 * 1000 * 1000;
        module.api().PLC_SetTimer(kHour, static_cast<uint64_t>(kHour));
    });
}

TickHoldHook::~TickHoldHook() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace tavorin
