// host/ops/test_hooks.h
// Two hooks that only the service's tests use, switched on by environment variables so that
// they never appear among the options an operator sees:
//   TAVORIN_TEST_RETAIN_ALL=1   every variable of the program is RETAIN (this program has none,
//                               so without it no retain file would ever exist to test with);
//   TAVORIN_TEST_HOLD_TICK=N    once __tick has reached N the timer is re-armed with a period
//                               of an hour: the PLC stays alive but its cycle no longer runs,
//                               as when a cycle hangs.
// Main thread, before startPLC (retain) and after it (hold).
#pragma once

#include <atomic>
#include <thread>

#include "host/module/module.h"

namespace tavorin {

// Before startPLC (and before reading the retain layout).
void apply_retain_test_hook(const Module& module);

// Holds the tick as TAVORIN_TEST_HOLD_TICK asks; does nothing without it.
class TickHoldHook {
  public:
    explicit TickHoldHook(const Module& module);
    ~TickHoldHook();  // before stopPLC
    TickHoldHook(const TickHoldHook&) = delete;
    TickHoldHook& operator=(const TickHoldHook&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavorin
