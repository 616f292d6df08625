/*
 * Reads the environment once, in the constructor; with a tick set, a background thread polls the
 * module each millisecond and then re-arms its timer, so the module must outlive the hook.
 */
#include "host/ops/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <string>

namespace tavorin {

TickHoldHook::TickHoldHook(const Module& module) {
    const char* value = std::getenv("TAVORIN_TEST_HOLD_TICK");
    if (value == nullptr || *value == '\0') return;
    const uint32_t at = static_cast<uint32_t>(std::stoul(value));
    thread_.start([&module, at](StoppableThread& t) {
        while (module.tick() < at)
            if (t.wait_for(std::chrono::milliseconds(1))) return;
        // 3600 * 10^9 = 3.6e12 exceeds 32 bits, hence the LL.
        constexpr int64_t kHour = 3600LL * 1000 * 1000 * 1000;
        module.api().PLC_SetTimer(kHour, static_cast<uint64_t>(kHour));
    });
}

}  // namespace tavorin
