// What the module does when the library is loaded and unloaded: set up and tear down the
// exported critical section Atomic64CS. Nothing else runs at load. AtomicCompareExchange64 is
// a native lock-free exchange and no longer enters it; the section stays for hosts that
// expect the export and its lifecycle.
#include "runtime/plc_frame.h"

// Defined here so that whatever uses the critical section also links the hooks that set it up.
TvCriticalSection Atomic64CS;

__attribute__((constructor)) static void tavorin_dll_init(void) {
    tv_platform->cs_init(&Atomic64CS);
}

__attribute__((destructor)) static void tavorin_dll_destroy(void) {
    tv_platform->cs_delete(&Atomic64CS);
}
