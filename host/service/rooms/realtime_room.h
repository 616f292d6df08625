// host/service/rooms/realtime_room.h
// Real-time scheduling and locked memory for the tick thread (realtime.h), and the banner's
// report of the policy the tick thread got. Listed right after the module room: see
// room_list.h.
#pragma once

#include "host/ops/ops_options.h"
#include "host/ops/realtime.h"
#include "host/service/rooms/room.h"

namespace tavorin {

class RealtimeRoom : public Room {
  public:
    explicit RealtimeRoom(const OpsOptions& options)
        : realtime_({options.rt_priority, options.lock_memory}) {}

    const char* name() const override { return "realtime"; }
    void before_plc() override { realtime_.before_start(); }
    void plc_failed() override { realtime_.start_failed(); }
    void start() override { realtime_.after_start(); }
    void banner(Banner& banner) const override {
        banner.add("tick thread", realtime_.tick_policy());
    }

  private:
    Realtime realtime_;
};

}  // namespace tavorin
