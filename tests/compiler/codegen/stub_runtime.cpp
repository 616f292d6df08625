// A minimal runtime for the code generator's tests: what generated code links against (the log,
// the PLC time) without the tick thread, the debugger or the retain store, so that a test can
// run config_init__ and config_run__ itself. The log keeps its messages for the test to read.
#include <cstdint>
#include <cstring>
#include <string>

#include "cells/iec_types.h"
#include "runtime/export.h"
#include "runtime/task_monitor.h"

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

// The task monitor's hooks: the stub keeps a trace of the calls, "D0 CPU SLOW 60000000 0;" for a
// declaration, "B0;" and "E0;" around a task's programs.
namespace {
std::string task_trace;
}

void tavorin_task_declare(uint32_t index, const char* resource, const char* name,
                          uint64_t interval_ns, int32_t priority) {
    task_trace += "D" + std::to_string(index) + " " + resource + " " + name + " " +
                  std::to_string(interval_ns) + " " + std::to_string(priority) + ";";
}
void tavorin_task_begin(uint32_t index) {
    task_trace += "B" + std::to_string(index) + ";";
}
void tavorin_task_end(uint32_t index) {
    task_trace += "E" + std::to_string(index) + ";";
}
// Test access: the trace so far, cleared by the call.
TV_EXPORT const char* tv_stub_task_trace(void) {
    static std::string taken;
    taken = std::move(task_trace);
    task_trace.clear();
    return taken.c_str();
}
