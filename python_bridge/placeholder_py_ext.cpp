// PLACEHOLDER until the Python bridge exists: its hooks, doing only what the frame relies on
// (the clean-up wakes a thread blocked in WaitPythonCommands). The bridge replaces this file.
#include "runtime/plc_frame.h"

int __init_py_ext(intptr_t, intptr_t) { return 0; }
void __cleanup_py_ext(void) { UnBlockPythonCommands(); }
void __retrieve_py_ext(void) {}
void __publish_py_ext(void) {}
