// The `run` command's options for aligning the tick to an external clock.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace tavorin {

struct SyncOptions {
    std::string udp;                 // --sync-udp ADDR:PORT; empty: no alignment
    std::vector<std::string> allow;  // --sync-allow ADDR...; empty: the loopback addresses
    int calibrate = 10;              // --sync-calibrate N: the first N events calibrate
    int percent = 50;                // --sync-percent P: where an event falls after a tick

    bool enabled() const { return !udp.empty(); }
};

// Registers the options; values out of range are refused while parsing, addresses when the
// clock room binds (host/net/endpoint.h).
void add_sync_options(CLI::App& run, SyncOptions& o);

}  // namespace tavorin
