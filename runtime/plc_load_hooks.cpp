// What the module does when the library is loaded and unloaded: set up and tear down the
// critical section behind AtomicCompareExchange64. Nothing else runs at load.
#include "runtime/plc_frame.h"

// Defined here so that whatever uses the critical section also links the hooks that set it up.
TvCriticalSection Atomic64CS;

__attribute__((constructor)) static void tavorin_dll_init(void) {
    tv_platform->cs_init(&Atomic64CS);
}

__attribute__((destructor)) static void tavorin_dll_destroy(void) {
    tv_platform->cs_delete(&Atomic64CS);
}
