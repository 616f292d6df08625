// A minimal runtime for the code generator's tests: what generated code links against (the log,
// the PLC time) without the tick thread, the debugger or the retain store, so that a test can
// run config_init__ and config_run__ itself. The log keeps its messages for the test to read.
#include <cstdint>
#include <cstring>

#include "cells/iec_types.h"
#include "runtime/export.h"

TV_EXPORT IEC_TIME __CURRENT_TIME __attribute__((aligned(8)));
IEC_TIME __CURRENT_TIME = {0, 0};

namespace {
constexpr uint32_t kMaxMessages = 256;
char messages[kMaxMessages][128];
uint8_t levels[kMaxMessages];
uint32_t count;
}  // namespace

TV_EXPORT int LogMessage(uint8_t level, const char* buf, uint32_t size) {
    if (count < kMaxMessages) {
        const uint32_t n = size < 127 ? size : 127;
        std::memcpy(messages[count], buf, n);
        messages[count][n] = 0;
        levels[count] = level;
    }
    ++count;
    return 1;
}

// Test access: the number of messages logged, and message i (its level in *level).
TV_EXPORT uint32_t tv_stub_log_count(void) {
    return count;
}
TV_EXPORT const char* tv_stub_log_message(uint32_t i, uint8_t* level) {
    if (i >= count || i >= kMaxMessages) return "";
    *level = levels[i];
    return messages[i];
}
