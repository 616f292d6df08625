// host/ops/test_hooks.h
// A hook that only the service's tests use, switched on by an environment variable so that it
// never appears among the options an operator sees:
//   TAVORIN_TEST_HOLD_TICK=N    once __tick has reached N the timer is re-armed with a period
//                               of an hour: the PLC stays alive but its cycle no longer runs,
//                               as when a cycle hangs.
// Main thread, after startPLC returned 0; destroyed before stopPLC.
#pragma once

#include "host/module/module.h"
#include "host/util/stoppable_thread.h"

namespace tavorin {

// Holds the tick as TAVORIN_TEST_HOLD_TICK asks; does nothing without it.
class TickHoldHook {
  public:
    explicit TickHoldHook(const Module& module);
    // The destructor (before stopPLC) stops the thread.
    TickHoldHook(const TickHoldHook&) = delete;
    TickHoldHook& operator=(const TickHoldHook&) = delete;

  private:
    StoppableThread thread_;
};

}  // namespace tavorin
