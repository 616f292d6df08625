/*
 * Defines the hooks the frame calls so that each one mainly logs its name, and lets a test read
 * the log back. One mutex guards the log, the cycle records and the chosen init result, since
 * hooks and test may run on different threads. The getters return copies, so a test can inspect
 * them while cycles go on.
 */
#include "tests/support/frame_hooks.h"

#include <algorithm>
#include <mutex>

#include "runtime/plc_frame.h"

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

namespace {

std::mutex mutex;
std::vector<std::string> calls;
std::vector<HookCycle> cycles;
int init_py_ext_result = 0;

void record(const char* name) {
    std::lock_guard<std::mutex> guard(mutex);
    calls.emplace_back(name);
}

}  // namespace

// Restores the two program globals as well, so a value one test sets does not reach the next.
void hooks_reset(void) {
    std::lock_guard<std::mutex> guard(mutex);
    calls.clear();
    cycles.clear();
    init_py_ext_result = 0;
    common_ticktime__ = 20000000;
    greatest_tick_count__ = 0;
}

void hooks_set_init_py_ext_result(int result) {
    std::lock_guard<std::mutex> guard(mutex);
    init_py_ext_result = result;
}

std::vector<std::string> hooks_calls(void) {
    std::lock_guard<std::mutex> guard(mutex);
    return calls;
}

std::vector<HookCycle> hooks_cycles(void) {
    std::lock_guard<std::mutex> guard(mutex);
    return cycles;
}

int hooks_count(const std::string& name) {
    std::lock_guard<std::mutex> guard(mutex);
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
}

void config_init__(void) {
    record("config_init__");
}

void config_run__(uint32_t tick) {
    // Locks once for both records instead of calling record(), so no reader sees the call without
    // its cycle.
    std::lock_guard<std::mutex> guard(mutex);
    calls.emplace_back("config_run__");
    cycles.push_back(HookCycle{tick, plc_shutdown()});
}

void __init_debug(void) {
    record("__init_debug");
}

// Like the debugger's own clean-up: wakes a reader blocked in WaitDebugData.
void __cleanup_debug(void) {
    record("__cleanup_debug");
    // Comes after record() has released the mutex, so a woken reader can use the log at once.
    InitiateDebugTransfer();
}

void __retrieve_debug(void) {
    record("__retrieve_debug");
}
void __publish_debug(void) {
    record("__publish_debug");
}

int __init_py_ext(intptr_t, intptr_t) {
    record("__init_py_ext");
    // Taken only after record() returns: the mutex is not recursive, and record() locks it too.
    std::lock_guard<std::mutex> guard(mutex);
    return init_py_ext_result;
}

// Like the bridge's own clean-up: wakes a thread blocked in WaitPythonCommands.
void __cleanup_py_ext(void) {
    record("__cleanup_py_ext");
    UnBlockPythonCommands();
}

void __retrieve_py_ext(void) {
    record("__retrieve_py_ext");
}
void __publish_py_ext(void) {
    record("__publish_py_ext");
}
