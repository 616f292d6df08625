// host/service/rooms/sync_room.h
// UDP clock sync: aligns the tick to the events a master sends (udp_sync.h). Off unless asked.
#pragma once

#include <optional>
#include <string>

#include "host/module/module.h"
#include "host/service/rooms/room.h"
#include "host/sync/udp_sync.h"

namespace tavorin {

// Runs the UDP clock sync for as long as the PLC does, handing it the module's two tick alignment
// functions. Whether sync_ holds a value is the on/off switch: bind fills it only when the options
// enable sync, and the other hooks do nothing without it. It is not emptied on stop, so the
// summary can still read its statistics.
class SyncRoom : public Room {
  public:
    SyncRoom(const SyncOptions& options, const Module& module)
        : options_(options), module_(module) {}

    const char* name() const override { return "sync"; }
    void bind() override {
        if (options_.enabled())
            sync_.emplace(options_, module_.lifecycle().align_tick,
                          module_.lifecycle().align_tick_period);
    }
    void start() override {
        if (sync_) sync_->start();
    }
    void banner(Banner& banner) const override {
        if (!sync_) return;
        std::string from;
        // Joins the allowed senders with commas; an empty list is shown as "loopback".
        for (const std::string& a : options_.allow) from += (from.empty() ? "" : ", ") + a;
        banner.add("clock sync", "UDP " + sync_->address().to_string() + ", from " +
                                     (from.empty() ? std::string("loopback") : from) + "; " +
                                     std::to_string(options_.calibrate) +
                                     " events calibrate, then each aligns at " +
                                     std::to_string(options_.percent) + "%");
    }
    std::vector<ListeningPort> listening() const override {
        if (!sync_) return {};
        return {{"udp_sync", sync_->address().to_string()}};
    }
    // RoomList calls this before stopPLC, while the module whose functions sync_ was given still
    // runs.
    void stop() override {
        if (sync_) sync_->stop();
    }
    void summary(Summary& summary) const override {
        if (!sync_) return;
        const UdpSync::Stats s = sync_->stats();
        // The total is calibration plus alignment: 10 and 90 print as 100. Dropped and too soon
        // are listed beside it, not added in.
        summary.add("sync events " + std::to_string(s.calibration + s.alignment) +
                    " (calibration " + std::to_string(s.calibration) + ", alignment " +
                    std::to_string(s.alignment) + "), dropped " + std::to_string(s.dropped) +
                    ", too soon " + std::to_string(s.too_soon));
    }

  private:
    const SyncOptions& options_;
    const Module& module_;
    std::optional<UdpSync> sync_;
};

}  // namespace tavorin
