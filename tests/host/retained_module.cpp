// Linked into a test build of the module: at load it runs the program's init with RETAIN
// TRUE, as an application whose variables are all declared RETAIN would, so that the service
// has retained variables to save. The start's own init does not clear the flag.
#include "plc_program.h"

__attribute__((constructor)) static void retain_every_variable() {
    LUMORAK_init__(&RES0__INSTANCE0, 1);
}
