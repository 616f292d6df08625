// host/service/rooms/room.h
// One part of a run (the module, the debug session, the web debugger, Modbus, ...): what it
// claims before the PLC starts, what it starts once the PLC runs and stops around the PLC's
// stop, and what it tells in the banner, the stop summary and /api/status. The order in which
// a run calls these, and why, is in room_list.h; every hook has a default that does nothing.
//
// Every hook: the thread that runs `run`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/ops/ports_file.h"
#include "host/service/banner.h"

namespace tavorin {

class Room {
  public:
    virtual ~Room() = default;

    // "modbus": the key of its counters in /api/status.
    virtual const char* name() const = 0;
    // Claims its ports and files, and checks what it needs; throws BadInput or RuntimeFailure
    // to refuse the start. The PLC has not started; nothing has been printed.
    virtual void bind() {}
    // Once every room has bound, right before startPLC. Throws to refuse the start.
    virtual void before_plc() {}
    // startPLC failed (the module has been stopped again): undoes what before_plc changed.
    virtual void plc_failed() {}
    // After startPLC returned 0: starts its threads; may throw (the run then stops).
    virtual void start() {}
    // Its lines in the start banner, once started.
    virtual void banner(Banner&) const {}
    // Once the banner is out.
    virtual void running() {}
    // Before stopPLC: no request of its own reaches the PLC from here on.
    virtual void stop() {}
    // After stopPLC: joins what waited on the module. The run's exit status: 0, or 1 for a
    // failure the supervisor must see.
    virtual int join() { return 0; }
    // Its part of the stop summary.
    virtual void summary(Summary&) const {}
    // The sockets it listens on once started, for ports.json.
    virtual std::vector<ListeningPort> listening() const { return {}; }
    // Its counters for /api/status, by name; empty: not listed. Any thread.
    virtual std::map<std::string, uint64_t> counters() const { return {}; }
};

}  // namespace tavorin
