// CONFIGURATION Config0: the base tick of 20 ms, no tick wrap of its own, and the one
// resource RES0.
#include "bench/reference/lumorak.h"
#include "runtime/plc_frame.h"

uint64_t common_ticktime__ = 20000000;  // ns
uint32_t greatest_tick_count__ = 0;     // no wrap other than the natural one at 2^32

void config_init__(void) {
    RES0_init__();
}

void config_run__(uint32_t tick) {
    RES0_run__(tick);
}
