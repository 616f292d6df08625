#include "host/ops/test_hooks.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "host/util/wait_until.h"

namespace tavorin {

TickHoldHook::TickHoldHook(const Module& module) {
    const char* value = std::getenv("TAVORIN_TEST_HOLD_TICK");
    if (value == nullptr || *value == '\0') return;
    const uint32_t at = static_cast<uint32_t>(std::stoul(value));
    thread_ = std::thread([this, &module, at] {
        wait_until(std::chrono::steady_clock::time_point::max(),
                   [&] { return stop_.load() || module.tick() >= at; });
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
