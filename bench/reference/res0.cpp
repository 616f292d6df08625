// RESOURCE RES0: the one task TASK0, running at every base tick, and its one program
// instance RES0__INSTANCE0 of LUMORAK. Both live in zero-filled static storage, so every
// cell's flags byte is 0 at load.
#include "bench/reference/lumorak.h"

LUMORAK RES0__INSTANCE0;
IEC_BOOL TASK0;

void RES0_init__(void) {
    // Relaxed: TASK0 is a plain activation flag that a host may only look at.
    iec_relaxed_store(TASK0, IEC_BOOL{0});
    LUMORAK_init__(&RES0__INSTANCE0, 0);
}

void RES0_run__(uint32_t tick) {
    (void)tick;
    iec_relaxed_store(TASK0, IEC_BOOL{1});
    LUMORAK_body__(&RES0__INSTANCE0);
}
