// A PLC started on the platform test double for benchmarks that drive cycles themselves: the
// tick thread waits on the manual timer, which is never fired, so the benchmark's own thread
// is the only one that runs __run or its parts.
#pragma once

#include <cstdint>

#include "debugger/plc_debugger.h"
#include "debugger/variable_table.h"
#include "platform/test/test_platform.h"
#include "runtime/plc_frame.h"

struct ParkedPlc {
    ParkedPlc() {
        tvt_install();
        started = startPLC(0, 0) == 0 && tvt_timer_wait_for_waiter();
    }
    ~ParkedPlc() {
        stopPLC();
        tvt_uninstall();
    }
    ParkedPlc(const ParkedPlc&) = delete;
    ParkedPlc& operator=(const ParkedPlc&) = delete;

    bool started = false;
};

// Every variable of the table traced, debugging enabled.
inline void trace_all_variables() {
    suspendDebug(0);
    ResetDebugVariables();
    for (int i = 0; i < static_cast<int>(dbgvardsc_count); ++i)
        RegisterDebugVariable(i, nullptr);
    resumeDebug();
}

// The host's side of one sample: fetch it (it was signalled, so this does not wait) and hand
// the buffer back. Returns the sample's size.
inline uint32_t take_sample() {
    uint32_t tick = 0, size = 0;
    uint8_t* buffer = nullptr;
    GetDebugData(&tick, &size, &buffer);
    FreeDebugData();
    return size;
}
