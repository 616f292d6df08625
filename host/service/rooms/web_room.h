// host/service/rooms/web_room.h
// The web debugger and its API (web_server.h): binds its port before the start, serves once
// the PLC runs, and shows every room's counters in /api/status.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/debug/debug_session.h"
#include "host/log/log_reader.h"
#include "host/module/module.h"
#include "host/module/task_figures.h"
#include "host/service/rooms/audit_room.h"
#include "host/service/rooms/retain_room.h"
#include "host/service/rooms/room.h"
#include "host/service/rooms/room_list.h"
#include "host/web/web_server.h"

namespace tavorin {

class WebRoom : public Room {
  public:
    // What the web debugger shows, all of it outliving the room.
    struct Shown {
        const Catalog& catalog;
        const Module& module;
        const std::string& identity;
        DebugSession& session;
        const SampleHub& hub;
        const LogReader& log;
        const RetainRoom& retain;
        AuditRoom& audit;
    };

    WebRoom(const WebOptions& options, std::filesystem::path state_dir, Shown shown)
        : options_(options),
          state_dir_(std::move(state_dir)),
          shown_(shown),
          task_figures_(shown.module) {}

    // The rooms whose counters /api/status shows; before start().
    void show_counters_of(const RoomList& rooms) { rooms_ = &rooms; }

    const char* name() const override { return "web"; }
    void bind() override {
        if (!options_.enabled) return;
        web_.emplace(options_, shown_.catalog, state_dir_);
        // Here, before the command line room primes the session in its before_plc.
        web_->subscribe_small(shown_.session);
    }
    void start() override {
        if (!web_) return;
        // Only once the PLC runs: a start that fails keeps the token.
        if (options_.rotate_token) web_->rotate_token();
        const RoomList* rooms = rooms_;
        web_->start({shown_.catalog, shown_.session, shown_.hub, shown_.log, shown_.identity,
                     shown_.module.tick_period_ns(),
                     [rooms] {
                         return rooms ? rooms->counters()
                                      : std::map<std::string, std::map<std::string, uint64_t>>();
                     },
                     [this] { return shown_.retain.state(); },
                     [this] { return task_figures_.read(); }, &shown_.audit.audit()});
    }
    void banner(Banner& banner) const override {
        banner.add("web debugger", web_ ? web_->url() : "off");
        if (web_) banner.add("web login", web_->login_text());
    }
    std::vector<ListeningPort> listening() const override {
        if (!web_) return {};
        return {{"web", web_->endpoint(), web_->url()}};
    }
    void stop() override {
        if (web_) web_->stop();  // no request reaches the session once it stops
    }

  private:
    const WebOptions& options_;
    const std::filesystem::path state_dir_;
    const Shown shown_;
    const TaskFigures task_figures_;
    const RoomList* rooms_ = nullptr;
    std::optional<WebServer> web_;
};

}  // namespace tavorin
