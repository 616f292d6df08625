// host/service/rooms/debug_room.h
// The debug session and its sample hub: the session's reader publishes every sample of the
// traced variables to the hub, which the trace output, the web debugger, Modbus and the audit
// trail read.
#pragma once

#include "host/debug/debug_session.h"
#include "host/debug/sample_hub.h"
#include "host/module/catalog.h"
#include "host/module/module.h"
#include "host/service/rooms/room.h"
#include "host/service/run_mode.h"

namespace tavorin {

class DebugRoom : public Room {
  public:
    DebugRoom(const Module& module, const Catalog& catalog, const RunMode& run_mode)
        : hub_(run_mode.hub_capacity(catalog.variables().size())),
          session_(module, catalog, hub_) {}

    const char* name() const override { return "debug"; }
    void start() override { session_.start_reader(); }
    void stop() override { session_.stop(); }  // later changes are refused
    int join() override {
        session_.join_reader();  // its GetDebugData has returned; closes the hub
        return 0;
    }
    void summary(Summary& summary) const override {
        const DebugSession::Stats stats = session_.stats();
        summary.add(
            "samples received " + std::to_string(stats.received) + ", lost " +
            std::to_string(stats.lost) +
            (stats.mismatched ? " (" + std::to_string(stats.mismatched) + " undecodable)" : ""));
    }

    SampleHub& hub() { return hub_; }
    DebugSession& session() { return session_; }

  private:
    SampleHub hub_;
    DebugSession session_;
};

}  // namespace tavorin
