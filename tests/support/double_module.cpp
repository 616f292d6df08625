// The control of the platform test double, exported from a build of the module linked with it
// (tavorin_plc_double), so that a test that loads the module with dlopen, as the service does,
// can deliver each cycle itself. See tests/support/manual_cycles.h.
#include "platform/test/test_platform.h"

#define TAVORIN_DOUBLE_EXPORT extern "C" __attribute__((visibility("default")))

TAVORIN_DOUBLE_EXPORT void tavorin_double_install() {
    tvt_install();
}

TAVORIN_DOUBLE_EXPORT void tavorin_double_uninstall() {
    tvt_uninstall();
}

TAVORIN_DOUBLE_EXPORT bool tavorin_double_cycle() {
    return tvt_timer_fire_and_wait();
}

TAVORIN_DOUBLE_EXPORT bool tavorin_double_wait_for_waiter() {
    return tvt_timer_wait_for_waiter();
}
