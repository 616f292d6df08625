// Linked into a test build of the module: at load it runs the program's init with RETAIN
// TRUE, as an application whose variables are all declared RETAIN would, so that the service
// has retained variables to save. The start's own init does not clear the flag.
// Built with RETAIN_ONLY_SOME, only LEVEL_IN and SPARE_1 are retained: a build of the same
// program with another retained layout.
#include "plc_program.h"

__attribute__((constructor)) static void retain_every_variable() {
#ifdef RETAIN_ONLY_SOME
    iec_flags_or(RES0__INSTANCE0.LEVEL_IN, CELL_RETAINED);
    iec_flags_or(RES0__INSTANCE0.SPARE_1, CELL_RETAINED);
#else
    LUMORAK_init__(&RES0__INSTANCE0, 1);
#endif
}
