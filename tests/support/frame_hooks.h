// Recording stand-ins for the hooks the frame calls (configuration, debugger, Python bridge),
// for tests linked against tavorin_frame_core. Every call is appended to one log; the cycle
// hook also records the tick it received and PLC_shutdown as the cycle saw it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/plc_test.h"

struct HookCycle {
    uint32_t tick;
    int32_t shutdown;
};

// Clears the records and sets the defaults (init_py_ext result 0, tick 20 ms, no wrap).
void hooks_reset(void);
void hooks_set_init_py_ext_result(int result);
std::vector<std::string> hooks_calls(void);
std::vector<HookCycle> hooks_cycles(void);
int hooks_count(const std::string& name);

// The PLC on the test double with these hooks, their records reset before each test.
class FrameTest : public PlcTest {
  protected:
    void SetUp() override {
        PlcTest::SetUp();
        hooks_reset();
    }
};
