// PLACEHOLDER until the generated configuration exists: the constants and empty hooks the
// frame calls. The application's configuration replaces this file.
#include "runtime/plc_frame.h"

uint64_t common_ticktime__ = 20000000;
uint32_t greatest_tick_count__ = 0;

void config_init__(void) {}
void config_run__(uint32_t) {}
