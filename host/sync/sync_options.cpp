/*
 * Binds the clock options to the fields of the caller's SyncOptions, which must outlive the parse
 * because CLI11 writes through the references. The other options need --sync-udp, so giving one
 * without it fails the parse.
 */
#include "host/sync/sync_options.h"

#include <CLI/CLI.hpp>

namespace tavorin {

void add_sync_options(CLI::App& run, SyncOptions& o) {
    auto* udp =
        run.add_option("--sync-udp", o.udp,
                       "align the tick to an external clock: every UDP datagram arriving at "
                       "ADDR:PORT is one clock event (ADDR defaults to 127.0.0.1)")
            ->type_name("ADDR:PORT");
    // One use of the option takes one or more addresses, kept here as plain text.
    run.add_option("--sync-allow", o.allow,
                   "sources whose datagrams count as clock events; others are dropped and "
                   "counted (default: the loopback addresses)")
        ->type_name("ADDR")
        ->expected(1, -1)
        ->needs(udp);
    // A whole number in [least, most], its default shown; only with a clock.
    const auto bounded = [udp](CLI::Option* option, const char* type, int least, int most) {
        // The default shown is what the field holds at this call, so later changes to it would not
        // appear in the help.
        option->type_name(type)->check(CLI::Range(least, most))->capture_default_str()->needs(udp);
    };
    bounded(run.add_option("--sync-calibrate", o.calibrate,
                           "number of events that measure the clock's period before the first "
                           "alignment"),
            "N", 1, 1000000);
    // Both ends are allowed. Negative values must stay out, since UdpSync passes -1 to mark a
    // calibration event.
    bounded(run.add_option("--sync-percent", o.percent,
                           "where each event is to fall within the tick period, in percent after "
                           "a tick"),
            "P", 0, 100);
}

}  // namespace tavorin
