// PLACEHOLDER until the debugger exists: its hooks, doing only what the frame relies on
// (the clean-up wakes a reader blocked in WaitDebugData). The debugger replaces this file.
#include "runtime/plc_frame.h"

void __init_debug(void) {}
void __cleanup_debug(void) { InitiateDebugTransfer(); }
void __retrieve_debug(void) {}
void __publish_debug(void) {}
